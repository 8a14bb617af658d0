// The conditions of the WHERE clause placed on the join walk of a query of
// several tables.
//
// Each top-level term of the WHERE condition (an AND is split into its
// terms) is tested on the rows of the table where the walk first has every
// row it reads: a combination that fails it is never extended by the rows
// of the later tables. The WHERE condition is True exactly when every term
// is True, so the rows are those of a test on every whole combination.
// Terms stay at the end of the walk when the table where they would be
// tested is the inner side of an outer join (a row they reject would give
// way to the join's NULL row) or when they read what may differ between
// two evaluations or have effects of its own (a volatile or user-defined
// function, a call of a SQL routine). A term tested on a later table reads
// an outer-joined table's NULL row as the whole combination would.
//
// When every join is a comma join (no ON condition left, no outer join),
// the order of the walk is chosen too: first the table with the fewest rows
// (after its own filters), then, one after another, a table joined to those
// before it by an equality term (preferring an equality an index of the
// table serves, then the smaller table), else the smallest left. Such an
// equality becomes the join filter of its table, as the ON condition of an
// inner join would: the rows come from the index, or from the probe of the
// column's values (vxljoinprobe.h), per outer row. Otherwise the comma
// tables that end the walk (after an outer join, say) are ordered so after
// the tables before them, and a comma table elsewhere keeps its place but
// takes an equality with the tables before it as its join filter.
//
// The ON condition of a join that calls a routine is no join filter, whose
// build would run the call once per row of the tables before the join and
// keep or drop all the joined table's rows alike: its terms are tested on
// the joined table's rows as the walk reaches them, once per combination
// (an outer join's table with no row passing them stands on its NULL row,
// as with a filter).
#include <algorithm>
#include <vector>

#include "local/execution/vxlcursorvalue.h"
#include "local/execution/vxljoinprobe.h"
#include "local/execution/vxlquerymgr.h"
#include "local/storage/vxllocalcursor.h"
#include "sql/vxltoken.h"
#include "sql/vxltokencodes.h"
#include "sql/vxltreealgebra.h"

namespace vxl {

namespace {

bool IsAndLink(const TVXLExprToken* T) {
  return T && T->Kind == TokenKind::BinaryOperator && T->Code == OperatorCode::And && T->Left && T->Right;
}

void SplitAnd(TVXLExprToken* T, std::vector<TVXLExprToken*>& Terms) {
  if (!T) return;
  if (!IsAndLink(T)) {
    Terms.push_back(T);
    return;
  }
  // A chain of ANDs down its left spine in a loop; its terms in order.
  std::vector<TVXLExprToken*> Spine;
  for (; IsAndLink(T); T = T->Left.get()) Spine.push_back(T);
  SplitAnd(T, Terms);
  for (auto It = Spine.rbegin(); It != Spine.rend(); ++It) SplitAnd((*It)->Right.get(), Terms);
}

// What a term reads: the positions (in Refs) of the query's tables, at any
// depth (sub-queries' references to them included); Volatile when it calls
// a function whose value may differ between two calls, or a SQL routine
// (whose body may write and read anything): such a term runs once per
// whole combination, never per partial one.
struct TTermReads {
  std::vector<bool> Tables;
  bool Volatile = false;
};

void CollectReads(const TVXLExprToken* T, const std::vector<const TVXLExprToken*>& Refs, TTermReads& Reads) {
  for (; T; T = T->Left.get()) {  // down a left spine in a loop
    if (IsVolatileCall(T)) Reads.Volatile = true;
    if (T->TableRef())
      for (size_t I = 0; I < Refs.size(); ++I)
        if (Refs[I] == T->TableRef()) Reads.Tables[I] = true;
    CollectReads(T->Right.get(), Refs, Reads);
    for (const auto& A : T->Args()) CollectReads(A.get(), Refs, Reads);
  }
}

bool IsColumnOf(const TVXLExprToken* T, const TVXLExprToken* Ref) {
  return T && (T->Kind == TokenKind::ColumnReference || T->Kind == TokenKind::OuterColumnReference) &&
         T->TableRef() == Ref;
}

bool HoldsQuery(const TVXLExprToken* T) {
  for (; T; T = T->Left.get()) {  // down a left spine in a loop
    if (T->Kind == TokenKind::Query || HoldsQuery(T->Right.get())) return true;
    for (const auto& A : T->Args())
      if (HoldsQuery(A.get())) return true;
  }
  return false;
}

}  // namespace

TVXLCursorValue* TVXLQueryManager::WalkDriver() const {
  if (WalkDriver_) return WalkDriver_;
  return Tables_.empty() ? nullptr : Tables_.front().Value;
}

void TVXLQueryManager::ClearPlacement() {
  for (TTableRef& T : Tables_)
    if (T.Value) {
      T.Value->ClearPlan();
      T.Value->RebuildJoinFilter = false;
    }
  WalkDriver_ = nullptr;
  ConditionsPlaced_ = false;
  FinalConditions_.clear();
}

void TVXLQueryManager::TestJoinConditionInWalk(TVXLCursorValue& Joined, TVXLExprToken* Condition, bool Plan,
                                               bool WithCosts) {
  std::vector<TVXLExprToken*> Terms;
  SplitAnd(Condition, Terms);
  // The terms are tested in turn, each on the combinations the ones before
  // it passed: a call runs only where the rest of the condition holds, as
  // in WHERE, where such terms are tested last.
  std::stable_partition(Terms.begin(), Terms.end(), [](const TVXLExprToken* T) { return !ContainsRoutineCall(T); });
  Joined.WalkConditions.insert(Joined.WalkConditions.end(), Terms.begin(), Terms.end());
  if (Plan) {
    AddPlanLine("The following join condition was tested on each row of the " +
                TableDisplayName(Joined.TableReference()) + " table as the walk reached it:");
    AddPlanLine("");
    AddPlanLine(BuildPlanSQL(Condition, WithCosts));
    AddPlanLine("");
  }
}

std::unique_ptr<TVXLJoinProbe> TVXLQueryManager::JoinProbe(TVXLCursorValue& Joined, TVXLExprToken* Condition,
                                                          const TVXLExprToken* JoinedRef) {
  std::unique_ptr<TVXLJoinProbe> Probe = TVXLJoinProbe::For(Evaluator_, *Joined.Cursor(), Condition, JoinedRef);
  if (!Probe) return nullptr;
  // The table's own filters stand for the whole run: a range among them
  // bounds the rows the probe lists.
  for (const TTableRef& T : Tables_)
    if (T.Value == &Joined)
      for (TVXLQueryFilter* F : T.Filters)
        if (F->Active && F->OptimizeLevel > 0) {
          Probe->ReadWithin(F);
          return Probe;
        }
  return Probe;
}

void TVXLQueryManager::PlaceConditions(bool Plan, bool WithCosts) {
  TVXLExprToken* Q = Query();
  const size_t N = Tables_.size();
  std::vector<const TVXLExprToken*> Refs;
  for (const TTableRef& T : Tables_) Refs.push_back(T.Token);
  auto Position = [&](const TVXLExprToken* Ref) {
    for (size_t I = 0; I < N; ++I)
      if (Refs[I] == Ref) return static_cast<int32_t>(I);
    return -1;
  };

  // The walk as the join lists give it: each table's parent (the table
  // whose list joins it), whether an outer join lies on its way from the
  // driver, and the order in which the walk reaches the tables.
  std::vector<int32_t> Parent(N, -1);
  std::vector<bool> UnderOuter(N, false);
  // Walked within the group of an outer join of a whole item
  // (IsGroupJoin): every row there may be its NULL row, and no order of
  // the walk's own goes into the group.
  std::vector<bool> InGroup(N, false);
  std::vector<bool> ByComma(N, false);
  std::vector<int32_t> JoinCount(N, 0);
  std::vector<int32_t> Order;
  bool AllComma = true;
  {
    std::vector<bool> Seen(N, false);
    std::vector<int32_t> Stack = {0};
    Seen[0] = true;
    while (!Stack.empty()) {
      const int32_t I = Stack.back();
      Stack.pop_back();
      Order.push_back(I);
      const TVXLExprToken* Joins = Refs[static_cast<size_t>(I)]->Arg(TableRefArg::Joins);
      std::vector<int32_t> Children;
      for (int32_t K = 0; Joins && K < Joins->ArgCount(); ++K) {
        const TVXLExprToken* J = Joins->Arg(K);
        if (!J || J->Kind != TokenKind::Join) continue;
        const int32_t C = Position(J->JoinedTableRef());
        if (C < 0 || Seen[static_cast<size_t>(C)]) return;
        Seen[static_cast<size_t>(C)] = true;
        Parent[static_cast<size_t>(C)] = I;
        // Only the table an outer join brings in stands on a NULL row: the
        // tables joined below it are walked under that row like any other.
        InGroup[static_cast<size_t>(C)] = InGroup[static_cast<size_t>(I)] || IsGroupJoin(J);
        UnderOuter[static_cast<size_t>(C)] = J->Code == JoinCode::LeftOuter || InGroup[static_cast<size_t>(C)];
        ByComma[static_cast<size_t>(C)] = J->Code == JoinCode::Comma;
        ++JoinCount[static_cast<size_t>(I)];
        if (J->Code != JoinCode::Comma) AllComma = false;
        Children.push_back(C);
      }
      // Depth first, the first join of a list first.
      for (auto It = Children.rbegin(); It != Children.rend(); ++It) Stack.push_back(*It);
    }
    // A table the walk does not reach: the lists are not understood.
    if (Order.size() != N) return;
  }

  std::vector<TVXLExprToken*> Terms;
  TVXLExprToken* W = Q->Arg(QueryArg::Where);
  SplitAnd(W && W->Kind == TokenKind::Clause ? W->Arg(0) : W, Terms);
  std::vector<TTermReads> Reads(Terms.size());
  for (size_t I = 0; I < Terms.size(); ++I) {
    Reads[I].Tables.assign(N, false);
    CollectReads(Terms[I], Refs, Reads[I]);
  }

  // The order of the walk: the lists' own, or a chain chosen by the terms
  // when one of them is an equality of columns of two tables (without one
  // the declared order stays, and with it the order of the rows).
  std::vector<bool> Used(Terms.size(), false);
  std::vector<TVXLQueryFilter*> Filters(N, nullptr);
  bool Equalities = false;
  for (size_t Term = 0; Term < Terms.size() && !Equalities; ++Term) {
    const TVXLExprToken* T = Terms[Term];
    if (T->Kind != TokenKind::BinaryOperator || T->Code != OperatorCode::Equal) continue;
    for (size_t A = 0; A < N && !Equalities; ++A)
      for (size_t B = 0; B < N && !Equalities; ++B)
        if (A != B && IsColumnOf(T->Left.get(), Refs[A]) && IsColumnOf(T->Right.get(), Refs[B])) Equalities = true;
  }
  // The tables whose order the walk chooses: every table when every join
  // is a comma join; else the comma joins that end the walk (a chain of
  // tables each joined by a comma to the one before it, nothing else joined
  // below them), walked after the tables before them, which keep their
  // order: a product with more tables commutes with the joins before it.
  size_t Start = N;
  if (Equalities && AllComma) {
    Start = 0;
  } else if (Equalities) {
    Start = N;
    while (Start > 1) {
      const auto T = static_cast<size_t>(Order[Start - 1]);
      if (!ByComma[T] || InGroup[T] || Parent[T] != Order[Start - 2] || JoinCount[T] != (Start == N ? 0 : 1)) break;
      --Start;
    }
  }
  if (Equalities) {
    std::vector<int32_t> Rows(N);
    for (size_t I = 0; I < N; ++I) Rows[I] = Tables_[I].Value->Cursor()->GetRowCount();
    std::vector<bool> Placed(N, false);
    // An equality term that joins table U to the tables placed: one side a
    // column of U, the other reading only placed tables, no sub-query.
    // What does not change as tables are placed (the term's form, and U's
    // column on one side only) is worked out once per term and table: the
    // choice asks again for every step and every table left.
    std::vector<int8_t> Shape(Terms.size() * N, -1);
    auto JoinsTable = [&](size_t Term, size_t U) {
      const TVXLExprToken* T = Terms[Term];
      if (Reads[Term].Volatile) return false;
      if (T->Kind != TokenKind::BinaryOperator || T->Code != OperatorCode::Equal || !T->Left || !T->Right) return false;
      if (HoldsQuery(T)) return false;
      const TVXLExprToken* Own = IsColumnOf(T->Left.get(), Refs[U]) ? T->Left.get() : T->Right.get();
      const TVXLExprToken* Far = Own == T->Left.get() ? T->Right.get() : T->Left.get();
      if (!IsColumnOf(Own, Refs[U])) return false;
      TTermReads FarReads;
      FarReads.Tables.assign(N, false);
      CollectReads(Far, Refs, FarReads);
      return !FarReads.Tables[U];
    };
    auto Joining = [&](size_t Term, size_t U) {
      if (Used[Term] || !Reads[Term].Tables[U]) return false;
      int8_t& Known = Shape[Term * N + U];
      if (Known < 0) Known = JoinsTable(Term, U) ? 1 : 0;
      if (Known == 0) return false;
      bool Other = false;
      for (size_t K = 0; K < N; ++K) {
        if (K == U || !Reads[Term].Tables[K]) continue;
        if (!Placed[K]) return false;
        Other = true;
      }
      return Other;
    };
    // Whether an index of U serves Term depends on the term and U's
    // indexes alone, not on the tables placed: learnt once per term and
    // table (-1 not yet), so that the choice below, which asks at every
    // step for every table left, makes (and drops) a filter to learn it
    // only once.
    std::vector<int8_t> Indexed(Terms.size() * N, -1);
    // The join filter of Term on U's cursor; nil (and nothing left on the
    // cursor) when neither an index nor a probe serves it.
    auto JoinFilterFor = [&](size_t Term, size_t U, bool IndexOnly) -> TVXLQueryFilter* {
      int8_t& Serves = Indexed[Term * N + U];
      if (IndexOnly && Serves == 0) return nullptr;
      TVXLCursorValue* V = Tables_[U].Value;
      TVXLLocalCursor* C = V->Cursor();
      TVXLQueryFilter* F = C->AddQueryFilter(Terms[Term], false, Refs[U], false, WithCosts, false);
      Serves = F->OptimizeLevel > 0 ? 1 : 0;
      if (F->OptimizeLevel > 0) return F;
      if (!IndexOnly)
        if (auto Probe = JoinProbe(*V, Terms[Term], Refs[U])) {
          F->Probe = std::move(Probe);
          return F;
        }
      C->DropFilter(F);
      return nullptr;
    };
    // A comma-joined table before the chosen ones keeps its place; an
    // equality with the tables before it still becomes its join filter.
    for (size_t I = 0; I < Start; ++I) {
      const auto U = static_cast<size_t>(Order[I]);
      for (int32_t Pass = 0; Pass < 2 && !Filters[U] && I > 0 && ByComma[U] && !InGroup[U]; ++Pass)
        for (size_t Term = 0; Term < Terms.size() && !Filters[U]; ++Term)
          if (Joining(Term, U))
            if (TVXLQueryFilter* F = JoinFilterFor(Term, U, Pass == 0)) {
              Filters[U] = F;
              Used[Term] = true;
              // Found again whenever the table restarts, when it reads a
              // table beside the one that joins it.
              for (size_t K = 0; K < N; ++K)
                if (Reads[Term].Tables[K] && K != U && static_cast<int32_t>(K) != Parent[U])
                  Tables_[U].Value->RebuildJoinFilter = true;
            }
      Placed[U] = true;
    }
    std::vector<int32_t> Chain;
    for (size_t Step = Start; Step < N; ++Step) {
      int32_t Best = -1;
      int32_t BestClass = -1;  // 2 an indexed equality, 1 another equality, 0 none
      for (size_t U = 0; U < N; ++U) {
        if (Placed[U]) continue;
        int32_t Class = 0;
        for (size_t Term = 0; Step > 0 && Term < Terms.size() && Class < 2; ++Term) {
          if (!Joining(Term, U)) continue;
          Class = 1;
          const int8_t Serves = Indexed[Term * N + U];
          if (Serves == 1) {
            Class = 2;
          } else if (Serves < 0) {
            if (TVXLQueryFilter* F = JoinFilterFor(Term, U, true)) {
              Tables_[U].Value->Cursor()->DropFilter(F);
              Class = 2;
            }
          }
        }
        if (Best < 0 || Class > BestClass ||
            (Class == BestClass && Rows[U] < Rows[static_cast<size_t>(Best)])) {
          Best = static_cast<int32_t>(U);
          BestClass = Class;
        }
      }
      const auto B = static_cast<size_t>(Best);
      // Its join filter: an indexed equality first, else one a probe serves.
      for (int32_t Pass = 0; Pass < 2 && !Filters[B] && Step > 0; ++Pass)
        for (size_t Term = 0; Term < Terms.size() && !Filters[B]; ++Term)
          if (Joining(Term, B))
            if (TVXLQueryFilter* F = JoinFilterFor(Term, B, Pass == 0)) {
              Filters[B] = F;
              Used[Term] = true;
            }
      Placed[B] = true;
      Chain.push_back(Best);
    }
    for (size_t I = 0; I < Chain.size(); ++I) {
      const int32_t Next = I + 1 < Chain.size() ? Chain[I + 1] : -1;
      std::vector<TVXLCursorValue*> Joined;
      if (Next >= 0) Joined.push_back(Tables_[static_cast<size_t>(Next)].Value);
      Tables_[static_cast<size_t>(Chain[I])].Value->PlanJoins(Joined);
      if (I > 0) Parent[static_cast<size_t>(Chain[I])] = Chain[I - 1];
    }
    if (Start == 0) {
      Parent[static_cast<size_t>(Chain[0])] = -1;
      WalkDriver_ = Tables_[static_cast<size_t>(Chain[0])].Value;
    } else if (Start < N) {
      // The table before the chain joins its first table instead.
      const auto Anchor = static_cast<size_t>(Order[Start - 1]);
      Tables_[Anchor].Value->PlanJoinInstead(Tables_[static_cast<size_t>(Order[Start])].Value,
                                             Tables_[static_cast<size_t>(Chain[0])].Value);
      Parent[static_cast<size_t>(Chain[0])] = static_cast<int32_t>(Anchor);
    }
    Order.resize(Start);
    Order.insert(Order.end(), Chain.begin(), Chain.end());
    for (size_t I = 0; I < N; ++I)
      if (TVXLQueryFilter* F = Filters[I]) {
        Tables_[I].Value->JoinFilter = F;
        Tables_[I].Value->ForgetJoinRows();
      }
    if (Plan) {
      std::string Names;
      for (const int32_t I : Chain)
        Names += (Names.empty() ? "" : ", ") + TableDisplayName(Refs[static_cast<size_t>(I)]);
      if (Chain.size() > 1) {
        AddPlanLine("The optimizer walked the tables joined by commas in this order: " + Names);
        AddPlanLine("");
      }
      for (const int32_t I : Order)
        if (TVXLQueryFilter* F = Filters[static_cast<size_t>(I)]) {
          AddPlanLine("The following join condition was applied to the " + TableDisplayName(Refs[static_cast<size_t>(I)]) +
                      " table:");
          AddPlanLine("");
          AddPlanLine(F->Expr().GetPlanText());
          AddPlanLine("");
        }
    }
  }

  // Every other term goes to the table where the walk first has every row
  // it reads.
  std::vector<int32_t> Rank(N, 0);
  for (size_t I = 0; I < Order.size(); ++I) Rank[static_cast<size_t>(Order[I])] = static_cast<int32_t>(I);
  for (size_t Term = 0; Term < Terms.size(); ++Term) {
    if (Used[Term]) continue;
    int32_t At = Order.front();
    for (size_t K = 0; K < N; ++K)
      if (Reads[Term].Tables[K] && Rank[K] > Rank[static_cast<size_t>(At)]) At = static_cast<int32_t>(K);
    const auto A = static_cast<size_t>(At);
    // A term read on the table of an outer join would reject rows the
    // join then replaces by its NULL row; on a later table it reads that
    // row as the whole combination would.
    if (Reads[Term].Volatile || UnderOuter[A]) {
      FinalConditions_.push_back(Terms[Term]);
      continue;
    }
    TVXLCursorValue* V = Tables_[A].Value;
    V->WalkConditions.push_back(Terms[Term]);
    // A table of a join list that finds no row for a term reading another
    // table of the list than its holder lets that table move on (see
    // FillJoins), rather than giving up the holder's row.
    for (size_t K = 0; K < N; ++K)
      if (Reads[Term].Tables[K] && K != A && static_cast<int32_t>(K) != Parent[A]) V->RebuildJoinFilter = true;
    if (Plan) {
      AddPlanLine("The following condition was tested on each row of the " + TableDisplayName(Refs[A]) +
                  " table as the walk reached it:");
      AddPlanLine("");
      AddPlanLine(BuildPlanSQL(Terms[Term], WithCosts));
      AddPlanLine("");
    }
  }
  ConditionsPlaced_ = true;
}

}  // namespace vxl
