// Row generation of an insensitive result: source tables, filters, join
// filters, join re-ordering and the walk of the driver table.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "local/execution/vxlcursorvalue.h"
#include "local/execution/vxljoinprobe.h"
#include "local/execution/vxlquerymgr.h"
#include "local/execution/vxlviewmgr.h"
#include "local/management/vxllocaldbmgr.h"
#include "local/management/vxllocalsessionmgr.h"
#include "local/storage/vxllocalcursor.h"
#include "local/storage/vxltablemgr.h"
#include "model/vxlcolumn.h"
#include "model/vxlindex.h"
#include "model/vxlrow.h"
#include "model/vxltable.h"
#include "sql/vxlevalutil.h"
#include "sql/vxltoken.h"
#include "sql/vxltokencodes.h"
#include "sql/vxltreealgebra.h"

namespace vxl {

namespace {

const TVXLExprToken* JoinList(const TVXLExprToken* Ref) { return Ref->Arg(TableRefArg::Joins); }

const char* JoinWords(uint8_t Code) {
  switch (Code) {
    case JoinCode::LeftOuter: return "left outer join";
    case JoinCode::RightOuter: return "right outer join";
    default: return "inner join";
  }
}

bool HasOption(const TVXLExprToken* Query, uint8_t Code) {
  for (int32_t I = QueryArg::Options; I < Query->ArgCount(); ++I)
    if (const TVXLExprToken* O = Query->Arg(I); O && O->Code == Code) return true;
  return false;
}

// Whether the condition under Root reads a column of a table reference
// other than A and B, in its sub-queries too (their own tables aside).
bool ReadsOtherTable(const TVXLExprToken* Condition, const TVXLExprToken* Root, const TVXLExprToken* A,
                     const TVXLExprToken* B) {
  for (; Condition; Condition = Condition->Left.get()) {  // down a left spine in a loop
    if ((Condition->Kind == TokenKind::ColumnReference || Condition->Kind == TokenKind::OuterColumnReference) &&
        Condition->TableRef() && Condition->TableRef()->Kind == TokenKind::TableReference &&
        Condition->TableRef() != A && Condition->TableRef() != B && !IsWithin(Condition->TableRef(), Root))
      return true;
    if (ReadsOtherTable(Condition->Right.get(), Root, A, B)) return true;
    for (const auto& Arg : Condition->Args())
      if (ReadsOtherTable(Arg.get(), Root, A, B)) return true;
  }
  return false;
}

// Whether the way up from Ref that MakeDrivingTable turns around (the
// inner join that brings in each table, else its comma join) meets a table
// an outer join brings in. Such a table cannot lead the walk: the rows
// after an outer join are joined to its whole result, NULL rows included,
// and a comma on the way up does not end that.
bool DrivenThroughOuterJoin(const TVXLExprToken* Q, const TVXLExprToken* Ref) {
  const TVXLExprToken* From = Q->Arg(QueryArg::From);
  // A well-formed chain visits each table once; the bound stops a damaged
  // tree whose joins form a cycle.
  int32_t Steps = From ? From->ArgCount() + 1 : 0;
  for (const TVXLExprToken* Current = Ref; Current && Steps-- > 0;) {
    if (FindJoiningTableRef(Q, JoinCode::LeftOuter, Current)) return true;
    const TVXLExprToken* Owner = FindJoiningTableRef(Q, JoinCode::Inner, Current);
    Current = Owner ? Owner : FindJoiningTableRef(Q, JoinCode::Comma, Current);
  }
  return false;
}

// The join tree of a query as it stands: the FROM order, each table's join
// list, the table each join brings in. Restore puts it back exactly (a
// turn the other way round may place joins elsewhere in their lists), the
// comparisons of a join that brings in another table again mirrored back.
class TJoinTreeState {
 public:
  explicit TJoinTreeState(TVXLExprToken* Query) : Query_(Query) {
    TVXLExprToken* From = Query->Arg(QueryArg::From);
    for (int32_t I = 0; I < From->ArgCount(); ++I) {
      TVXLExprToken* T = From->Arg(I);
      From_.push_back(T);
      TVXLExprToken* Joins = T ? T->Arg(TableRefArg::Joins) : nullptr;
      for (int32_t K = 0; Joins && K < Joins->ArgCount(); ++K)
        if (TVXLExprToken* J = Joins->Arg(K)) Places_.push_back({Joins, J, J->JoinedTableRef()});
    }
  }

  void Restore() {
    TVXLExprToken* From = Query_->Arg(QueryArg::From);
    std::vector<std::unique_ptr<TVXLExprToken>> Taken;
    for (int32_t I = 0; I < From->ArgCount(); ++I) {
      TVXLExprToken* Joins = From->Arg(I) ? From->Arg(I)->Arg(TableRefArg::Joins) : nullptr;
      while (Joins && Joins->ArgCount() > 0) Taken.push_back(Joins->DeleteArg(Joins->ArgCount() - 1));
    }
    for (const TPlace& P : Places_) {
      auto It = std::find_if(Taken.begin(), Taken.end(), [&](const auto& U) { return U.get() == P.Join; });
      if (It == Taken.end()) continue;
      std::unique_ptr<TVXLExprToken> J = std::move(*It);
      if (J->JoinedTableRef() != P.Joined) {
        J->SetJoinedTableRef(P.Joined);
        for (const auto& Condition : J->Args()) MirrorComparisons(Condition.get());
      }
      J->Parent = P.List;
      P.List->AddArg(std::move(J));
    }
    std::vector<std::unique_ptr<TVXLExprToken>> Entries;
    for (int32_t I = 0; I < From->ArgCount(); ++I) Entries.push_back(std::move(From->ArgSlot(I)));
    for (size_t K = 0; K < From_.size(); ++K)
      for (auto& E : Entries)
        if (E && E.get() == From_[K]) From->ArgSlot(static_cast<int32_t>(K)) = std::move(E);
    NumberFromTables(Query_);
  }

 private:
  struct TPlace {
    TVXLExprToken* List;
    TVXLExprToken* Join;
    TVXLExprToken* Joined;
  };
  TVXLExprToken* Query_;
  std::vector<TVXLExprToken*> From_;
  std::vector<TPlace> Places_;
};

// Puts the FROM list in the order the walk reaches its tables (depth first
// through the join lists from the driver, each list in order), so that a
// table's position says which tables have their rows when its join is
// tested. False when the walk does not reach every table exactly once (the
// list is left as it was).
bool PutInWalkOrder(TVXLExprToken* Query) {
  TVXLExprToken* From = Query->Arg(QueryArg::From);
  const int32_t N = From->ArgCount();
  std::vector<TVXLExprToken*> Order;
  std::vector<TVXLExprToken*> Stack{From->Arg(0)};
  while (!Stack.empty()) {
    TVXLExprToken* T = Stack.back();
    Stack.pop_back();
    if (!T || T->Parent != From || std::find(Order.begin(), Order.end(), T) != Order.end()) return false;
    Order.push_back(T);
    if (static_cast<int32_t>(Order.size()) > N) return false;
    const TVXLExprToken* Joins = T->Arg(TableRefArg::Joins);
    for (int32_t K = Joins ? Joins->ArgCount() - 1 : -1; K >= 0; --K)
      if (const TVXLExprToken* J = Joins->Arg(K)) Stack.push_back(J->JoinedTableRef());
  }
  if (static_cast<int32_t>(Order.size()) != N) return false;
  std::vector<std::unique_ptr<TVXLExprToken>> Entries;
  for (int32_t I = 0; I < N; ++I) Entries.push_back(std::move(From->ArgSlot(I)));
  for (int32_t K = 0; K < N; ++K)
    for (auto& E : Entries)
      if (E && E.get() == Order[static_cast<size_t>(K)]) From->ArgSlot(K) = std::move(E);
  NumberFromTables(Query);
  return true;
}

// The condition of a WHERE clause node (or the node itself).
TVXLExprToken* WhereCondition(TVXLExprToken* Query) {
  TVXLExprToken* W = Query->Arg(QueryArg::Where);
  if (W && W->Kind == TokenKind::Clause) return W->Arg(0);
  return W;
}

// Whether the tree under T holds a sub-query or a routine call, which the
// analysis of a filter of it may run.
bool RunsQueryOrCall(const TVXLExprToken* T) {
  for (; T; T = T->Left.get()) {  // down a left spine in a loop
    if (T->Kind == TokenKind::Query || IsRoutineCall(T)) return true;
    if (RunsQueryOrCall(T->Right.get())) return true;
    for (const auto& A : T->Args())
      if (RunsQueryOrCall(A.get())) return true;
  }
  return false;
}

// The row set of a run that stops at its first row, when the table's one
// filter decides alone which rows the run takes and holds a range on an
// indexed column: the first row of the range that passes it
// (TVXLExprFilter::VisitRangeRows), not every row of the range, which the
// run would never read. A list only: a bitmap is the generic build's.
class TFirstRangeRow : public TVXLFilterProbe {
 public:
  bool Build(TVXLExprFilter&, TVXLBitmap&, uint8_t) override { return false; }
  bool Collect(TVXLExprFilter& Filter, std::vector<int32_t>& Rows) override {
    Rows.clear();
    if (Filter.VisitRangeRows([&](int32_t RowNo) {
          Rows.push_back(RowNo);
          return true;
        }))
      return true;
    Rows.clear();
    return false;
  }
};

// The row set of a run that takes the first rows of its range in the
// order the range's index walk gives them (an ORDER BY or a MIN or MAX of
// the range's column, LeadingRowsDecidedBy): the first *Limit rows the walk
// passes (one without a limit), not every row of the range. Listed in row
// order, as a list of the filter is; none past a limit not set (RANGE with
// no end), which leaves the rows to the generic build.
class TLeadingRangeRows : public TVXLFilterProbe {
 public:
  explicit TLeadingRangeRows(const int32_t* Limit) : Limit_(Limit) {}
  bool Build(TVXLExprFilter&, TVXLBitmap&, uint8_t) override { return false; }
  bool Collect(TVXLExprFilter& Filter, std::vector<int32_t>& Rows) override {
    Rows.clear();
    if (Limit_ && *Limit_ < 0) return false;
    const size_t Want = Limit_ ? static_cast<size_t>(std::max(*Limit_, 1)) : 1;
    if (Filter.VisitRangeRows([&](int32_t RowNo) {
          Rows.push_back(RowNo);
          return Rows.size() >= Want;
        })) {
      std::sort(Rows.begin(), Rows.end());
      return true;
    }
    Rows.clear();
    return false;
  }

 private:
  const int32_t* Limit_;
};

// Whether the tree under T holds an aggregate whose value follows the
// order of the rows it adds up (LIST, RUNSUM).
bool HoldsOrderedAggregate(const TVXLExprToken* T) {
  for (; T; T = T->Left.get()) {  // down a left spine in a loop
    if (T->Kind == TokenKind::Function && (T->Code == FunctionCode::List || T->Code == FunctionCode::RunSum))
      return true;
    if (HoldsOrderedAggregate(T->Right.get())) return true;
    for (const auto& A : T->Args())
      if (HoldsOrderedAggregate(A.get())) return true;
  }
  return false;
}

}  // namespace

std::string TVXLQueryManager::TableDisplayName(const TVXLExprToken* Ref) const {
  return PlanDisplayName(Ref->Name, Ref->Alias());
}

void TVXLQueryManager::DropFilters() {
  ClearPlacement();
  for (TTableRef& T : Tables_) {
    TVXLLocalCursor* C = T.Value->Cursor();
    C->DropFilters(std::vector<TVXLFilter*>(T.Filters.begin(), T.Filters.end()));
    T.Filters.clear();
    if (T.Value->JoinFilter) {
      C->DropFilter(T.Value->JoinFilter);
      T.Value->JoinFilter = nullptr;
      T.Value->ForgetJoinRows();
      T.Value->RebuildJoinFilter = false;
    }
  }
}

void TVXLQueryManager::PlanJoinLines() {
  TVXLExprToken* From = Query()->Arg(QueryArg::From);
  AddPlanLine("The driver table was the " + TableDisplayName(From->Arg(0)) + " table");
  for (int32_t I = 0; I < From->ArgCount(); ++I) {
    const TVXLExprToken* Ref = From->Arg(I);
    const TVXLExprToken* Joins = JoinList(Ref);
    for (int32_t K = 0; Joins && K < Joins->ArgCount(); ++K) {
      const TVXLExprToken* J = Joins->Arg(K);
      if (!J || J->Code == JoinCode::Comma || !J->JoinedTableRef()) continue;
      AddPlanLine("");
      AddPlanLine("The " + TableDisplayName(Ref) + " table was joined to the " + TableDisplayName(J->JoinedTableRef()) +
                  " table with the " + JoinWords(J->Code) + " expression:");
      AddPlanLine("");
      AddPlanLine(BuildPlanSQL(J->Arg(0), false));
    }
  }
}

int32_t TVXLQueryManager::RateJoinOptimization() {
  int32_t Rating = 2;
  TVXLExprToken* From = Query()->Arg(QueryArg::From);
  for (int32_t I = 0; I < From->ArgCount(); ++I) {
    const TVXLExprToken* Joins = JoinList(From->Arg(I));
    for (int32_t K = 0; Joins && K < Joins->ArgCount(); ++K) {
      TVXLExprToken* J = Joins->Arg(K);
      if (!J || J->Code == JoinCode::Comma || !J->Arg(0)) continue;
      TVXLCursorValue* W = TVXLCursorValue::Of(J->JoinedTableRef());
      if (!W) continue;
      // A condition with a routine call never becomes a filter (see
      // TestJoinConditionInWalk): no index serves it, and making one here
      // could run the call.
      int32_t Level = 0;
      if (!ContainsRoutineCall(J->Arg(0))) {
        TVXLLocalCursor* C = W->Cursor();
        TVXLQueryFilter* F = C->AddQueryFilter(J->Arg(0), false, J->JoinedTableRef(), false, false, false);
        Level = F->OptimizeLevel;
        C->DropFilter(F);
      }
      if (Rating == 2 && Level == 2)
        Rating = 2;
      else if (Rating > 0 || Level > 0)
        Rating = 1;
      else
        Rating = 0;
    }
  }
  return Rating;
}

bool TVXLQueryManager::ReorderJoins() {
  TVXLExprToken* Q = Query();
  TVXLExprToken* From = Q->Arg(QueryArg::From);
  if (!From || From->ArgCount() < 2) return false;
  auto Rows = [](TVXLExprToken* Ref) {
    TVXLCursorValue* V = TVXLCursorValue::Of(Ref);
    return V ? V->Cursor()->GetRowCount() : 0;
  };
  auto AllJoinsUsePriorTables = [&] {
    for (int32_t I = 0; I < From->ArgCount(); ++I) {
      const TVXLExprToken* Joins = JoinList(From->Arg(I));
      for (int32_t K = 0; Joins && K < Joins->ArgCount(); ++K) {
        const TVXLExprToken* J = Joins->Arg(K);
        if (J && J->Arg(0) && J->JoinedTableRef() && !ConditionUsesPriorTables(J->JoinedTableRef(), J->Arg(0)))
          return false;
      }
    }
    return true;
  };
  bool Result = false;
  TVXLExprToken* Candidate = nullptr;
  for (int32_t I = 1; I < From->ArgCount(); ++I) {
    TVXLExprToken* Ref = From->Arg(I);
    if (HasInnerJoinTo(Q, Ref) && !DrivenThroughOuterJoin(Q, Ref))
      if (!Candidate || Rows(Ref) < Rows(Candidate)) Candidate = Ref;
    TVXLExprToken* Driver = From->Arg(0);
    if (Candidate && Candidate != Driver && Rows(Candidate) < Rows(Driver)) {
      const int32_t R1 = RateJoinOptimization();
      TJoinTreeState Before(Q);
      MakeDrivingTable(Q, JoinCode::Inner, Candidate);
      // The walk must reach every table once, and each join may read only
      // the tables the walk has reached before the table it brings in.
      const bool Walkable = PutInWalkOrder(Q);
      const int32_t R2 = RateJoinOptimization();
      if (Walkable && !(R1 == 2 && R2 < 2) && !(R1 == 1 && R2 == 0) && AllJoinsUsePriorTables()) {
        Result = true;
      } else {
        Before.Restore();
        Candidate = nullptr;
      }
    }
  }
  if (Result) {
    // The FROM order and the join lists changed.
    std::vector<TTableRef> Old = std::move(Tables_);
    Tables_.clear();
    for (int32_t I = 0; I < From->ArgCount(); ++I)
      for (TTableRef& T : Old)
        if (T.Token == From->Arg(I)) Tables_.push_back(std::move(T));
    for (TTableRef& T : Tables_) T.Value->JoinsChanged();
  }
  return Result;
}

void TVXLQueryManager::ExecuteInsensitive(bool Plan, bool TestInWalk) {
  const bool P = Plan && PlanRequested_;
  TVXLExprToken* Q = Query();
  EncryptedSource_ = false;
  for (TTableRef& T : Tables_) {
    // Every walk starts with First: the filters set up below place no row.
    T.Value->Open(false);
    T.Value->RowOrderAllowed = false;
    if (T.Value->Cursor()->Manager.GetEncrypted()) EncryptedSource_ = true;
  }
  const bool WithCosts = HasOption(Q, ClauseCode::JoinOptimizeCosts);
  // Filters of an earlier execution go before the row counts are taken,
  // but for those kept for this scope of outer rows, left inactive to be
  // built anew from the outer row as it is now. Whatever a run's build
  // decides from the outer values (lists, probes, bitmaps) is decided
  // again below.
  const bool Reuse = !P && KeptFiltersServe();
  if (Reuse) {
    TTableRef& T = Tables_.front();
    T.Value->Cursor()->DeactivateFilters(std::vector<TVXLFilter*>(T.Filters.begin(), T.Filters.end()));
    for (TVXLQueryFilter* F : T.Filters) F->Probe.reset();
  } else {
    KeptFiltersScope_ = 0;
    KeptFiltersCursor_ = nullptr;
    DropFilters();
  }
  RowFilters_.clear();
  // What is left on a live view's cursor are the view's filters. Those that
  // read sub-queries are built again: the cursor watches only its own table.
  // Those the view left inactive when the statement was prepared (they
  // call routines) are built now.
  for (TTableRef& T : Tables_)
    if (const TVXLViewManager* View = T.Value->ViewManager())
      if (const TVXLViewQueryManager* VQ = View->QueryManager(); VQ && VQ->LiveFiltersVolatile()) {
        TVXLLocalCursor* C = T.Value->Cursor();
        for (int32_t I = 0; I < C->FilterCount(); ++I)
          if (TVXLLocalFilter* F = C->Filter(I); dynamic_cast<TVXLQueryFilter*>(F)) C->ActivateFilter(F);
      }
  if (P)
    for (TTableRef& T : Tables_)
      AddPlanLine(PlanTableLine(T.Token->Name, T.Token->Alias(), T.Value->Cursor()->GetRowCount()));
  if (P) {
    AddPlanLine("");
    AddPlanSection("Result Set");
    AddPlanLine("The result set was insensitive and read-only");
    AddPlanLine(OnlyAggregates_ ? "The result set consisted of one row" : "The result set consisted of zero or more rows");
    AddPlanLine("");
  }
  TVXLExprToken* Where = WhereCondition(Q);
  const bool Several = Tables_.size() > 1;
  bool Conditions = false;
  bool Pushed = false;
  for (TTableRef& T : Tables_)
    if (const TVXLExprToken* List = T.Token->Arg(TableRefArg::Conditions); List && List->ArgCount() > 0) Pushed = true;
  if (Where || Several || Pushed) {
    if (P) AddPlanSection("Filtering");
    for (TTableRef& T : Tables_) {
      if (Reuse) {
        Conditions = true;
        continue;
      }
      TVXLExprToken* List = T.Token->Arg(TableRefArg::Conditions);
      for (int32_t I = 0; List && I < List->ArgCount(); ++I) {
        TVXLExprToken* Cond = List->Arg(I);
        if (!Cond) continue;
        if (Q->Code == ClauseCode::CorrelatedQuery || Q->Code == ClauseCode::UncorrelatedQuery)
          ++Evaluator_.SubQueryFilterSetups;
        TVXLQueryFilter* F = T.Value->Cursor()->AddQueryFilter(Cond, false, T.Token, false, WithCosts, false);
        T.Filters.push_back(F);
        Conditions = true;
        if (P) {
          AddPlanLine("The following filter condition was applied to the " + T.Value->Cursor()->Name() + " table:");
          AddPlanLine("");
          AddPlanLine(F->Expr().GetPlanText());
          AddPlanLine("");
        }
      }
    }
    if (!Reuse && FiltersKeepable(WithCosts)) {
      KeptFiltersScope_ = Evaluator_.EnclosingRowScope();
      KeptFiltersCursor_ = Tables_.front().Value->Cursor();
    }
    if (Where && P) {
      AddPlanLine("The following filter condition was applied to the result set rows as they were generated:");
      AddPlanLine("");
      AddPlanLine(BuildPlanSQL(Where, WithCosts));
      AddPlanLine("");
    }
  }
  auto Activate = [&](bool Indexed) {
    for (TTableRef& T : Tables_) {
      std::vector<TVXLFilter*> Chosen;
      for (TVXLQueryFilter* F : T.Filters)
        if ((F->OptimizeLevel > 0) == Indexed) Chosen.push_back(F);
      T.Value->Cursor()->ActivateFilters(Chosen);
    }
  };
  if (Several) {
    if (Conditions) Activate(true);
    if (P) {
      AddPlanSection("Joins");
      PlanJoinLines();
      AddPlanLine("");
    }
    if (!HasOption(Q, ClauseCode::NoJoinOptimize)) {
      if (P) {
        AddPlanLine("The optimizer attempted to re-order the joins to a more optimal order");
        AddPlanLine("");
      }
      const bool Changed = ReorderJoins();
      if (P) {
        if (Changed) {
          AddPlanLine("The optimizer successfully re-ordered the joins into this more optimal order:");
          AddPlanLine("");
          PlanJoinLines();
        } else {
          AddPlanLine("The joins were already in the most optimal order");
        }
        AddPlanLine("");
      }
    } else if (P) {
      AddPlanLine("The NOJOINOPTIMIZE clause was used and the optimizer left the joins in their declared order");
      AddPlanLine("");
    }
    if (Conditions) Activate(false);
    TVXLExprToken* From = Q->Arg(QueryArg::From);
    for (int32_t I = 0; I < From->ArgCount(); ++I) {
      TVXLExprToken* Ref = From->Arg(I);
      const TVXLExprToken* Joins = JoinList(Ref);
      for (int32_t K = 0; Joins && K < Joins->ArgCount(); ++K) {
        TVXLExprToken* J = Joins->Arg(K);
        if (!J || J->Code == JoinCode::Comma || !J->Arg(0)) continue;
        TVXLCursorValue* W = TVXLCursorValue::Of(J->JoinedTableRef());
        if (!W) continue;
        // The outer join of a whole item tests its condition on each
        // combination of the item's tables (see First): it reads tables
        // joined below the one it brings in, so it is no filter of that one.
        if (IsGroupJoin(J)) {
          if (P) {
            AddPlanLine("The following join condition was tested on each combination of the tables joined from the " +
                        TableDisplayName(J->JoinedTableRef()) + " table:");
            AddPlanLine("");
            AddPlanLine(BuildPlanSQL(J->Arg(0), WithCosts));
            AddPlanLine("");
          }
          continue;
        }
        if (ContainsRoutineCall(J->Arg(0))) {
          TestJoinConditionInWalk(*W, J->Arg(0), P, WithCosts);
          continue;
        }
        W->JoinFilter = W->Cursor()->AddQueryFilter(J->Arg(0), false, J->JoinedTableRef(), false, WithCosts, false);
        // No index serves it: an equality term is looked up in the joined
        // table's values, read once, instead of reading every row again
        // for each row of the tables before it.
        if (W->JoinFilter->OptimizeLevel == 0)
          W->JoinFilter->Probe = JoinProbe(*W, J->Arg(0), J->JoinedTableRef());
        // A filter that reads a table other than the joining one goes stale
        // when that table moves while the joining row stays.
        W->RebuildJoinFilter = ReadsOtherTable(J->Arg(0), J->Arg(0), Ref, J->JoinedTableRef());
        if (P) {
          AddPlanLine("The following join condition was applied to the " + TableDisplayName(J->JoinedTableRef()) +
                      " table:");
          AddPlanLine("");
          AddPlanLine(W->JoinFilter->Expr().GetPlanText());
          AddPlanLine("");
        }
      }
    }
    if (!HasOption(Q, ClauseCode::NoJoinOptimize)) PlaceConditions(P, WithCosts);
  } else if (Conditions) {
    // A view's or a derived table's cursor moves in its index's order and
    // reads each row alone; it may give its rows in row order instead, read
    // in batches, as the table's own cursor does, where the answer does not
    // depend on that order: one row of aggregates, an EXISTS, groups (kept
    // in their key's order), and rows in no order asked for of a view in
    // its table's key order (a view's own order, an index of its ORDER BY,
    // is kept). Not with an aggregate that follows the order of its rows,
    // not where RANGE takes the first rows of the walk, and not with a
    // routine call, whose calls (and what they write) would come in
    // another order.
    const bool Ordered =
        HoldsOrderedAggregate(Q->Arg(QueryArg::SelectList)) || HoldsOrderedAggregate(Q->Arg(QueryArg::Having));
    const bool OneRow = OnlyAggregates_ || (FirstRowEnough && !HasGroupBy_);
    const bool AnyOrder = !HasRange_ && !ContainsRoutineCall(Q->Arg(QueryArg::SelectList)) &&
                          !ContainsRoutineCall(Q->Arg(QueryArg::Having)) && !ContainsRoutineCall(Where);
    for (TTableRef& T : Tables_) {
      // Only a cursor that passes rows through as they stand: no column it
      // computes as it reads a row (a routine or volatile call would run in
      // another order). Its filters' rows are the same either way.
      const TVXLViewManager* View = T.Value->ViewManager();
      TVXLLocalCursor* C = T.Value->Cursor();
      const int32_t Active = C->GetActiveIndex();
      const bool KeyOrder = Active >= 0 && Active < C->Indexes().Count() &&
                            C->Indexes().GetItem(Active)->IndexType() == itPrimaryKey;
      T.Value->RowOrderAllowed = !Ordered && (OneRow || (AnyOrder && (HasGroupBy_ || KeyOrder))) && View &&
                                 View->QueryManager() && C->Columns().ComputedColumns().Count() == 0;
      // No index serves any of the table's conditions: a bitmap build would
      // read every row only for the walk to read the rows it passed again.
      // The walk tests them on each row as it reads it instead, in their
      // order, each on the rows the ones before it passed, as the builds
      // under one another would.
      const bool InWalk =
          TestInWalk && !T.Value->JoinFilter && std::all_of(T.Filters.begin(), T.Filters.end(), [&](TVXLQueryFilter* F) {
            return F->OptimizeLevel == 0 && !F->Probe && ReadsOnlyOwnRow(F->Expr().Root(), T.Token);
          });
      if (InWalk) {
        for (TVXLQueryFilter* F : T.Filters) RowFilters_.push_back(PlanRowFilter(F));
        continue;
      }
      for (TVXLQueryFilter* F : T.Filters) {
        // A sub-query's condition that compares a column with an outer
        // value looks the value up in the table's values, read once for all
        // the runs of the outer rows, instead of reading every row again
        // each run; where an index serves the condition, once the runs have
        // cost about a read of the table.
        // A run that takes the first rows of its range in the walk's order
        // reads those rows alone, for each outer row.
        if (!F->Probe && F->OptimizeLevel > 0 && LeadingRowsDecidedBy(T, *F))
          F->Probe = std::make_unique<TLeadingRangeRows>(OnlyAggregates_ ? nullptr : &RangeLast_);
        if (!F->Probe && T.Value->TableReference() == T.Token)
          if (TVXLJoinProbe* Kept = T.Value->KeptProbe(F->Expr().Root(), F->OptimizeLevel > 0))
            F->Probe = std::make_unique<TVXLProbeRef>(*Kept);
        // A run that takes one row of a range reads that row alone.
        if (!F->Probe && F->OptimizeLevel > 0 && FirstRowDecidedBy(T)) F->Probe = std::make_unique<TFirstRangeRow>();
        T.Value->Cursor()->ActivateFilter(F);
      }
    }
  }
}

bool TVXLQueryManager::FiltersKeepable(bool WithCosts) const {
  // Without costs the analysis of a condition decides the filter from the
  // tree and the table's indexes alone: the terms it evaluates (those that
  // read no row of the table) change no level of it. Sub-queries and
  // routine calls are left to a setup of each run, which runs them.
  if (Query()->Code != ClauseCode::CorrelatedQuery || WithCosts || Tables_.size() != 1 ||
      Evaluator_.EnclosingRowScope() == 0)
    return false;
  const TTableRef& T = Tables_.front();
  const TVXLExprToken* Joins = JoinList(T.Token);
  if (T.Filters.empty() || (Joins && Joins->ArgCount() > 0) || T.Value->JoinFilter || T.Value->ViewManager() ||
      T.Value->TableReference() != T.Token || T.Token->Arg(TableRefArg::DerivedQuery) || !T.Value->Cursor())
    return false;
  return std::none_of(T.Filters.begin(), T.Filters.end(),
                      [](const TVXLQueryFilter* F) { return RunsQueryOrCall(F->Expr().Root()); });
}

bool TVXLQueryManager::KeptFiltersServe() const {
  if (KeptFiltersScope_ == 0 || KeptFiltersScope_ != Evaluator_.EnclosingRowScope() || Tables_.size() != 1)
    return false;
  const TTableRef& T = Tables_.front();
  const TVXLLocalCursor* C = T.Value->Cursor();
  if (!C || C != KeptFiltersCursor_ || T.Filters.empty()) return false;
  // Still the cursor's, in the order they were added.
  size_t Next = 0;
  for (int32_t I = 0; I < C->FilterCount() && Next < T.Filters.size(); ++I)
    if (C->Filter(I) == T.Filters[Next]) ++Next;
  return Next == T.Filters.size();
}

bool TVXLQueryManager::FirstRowDecidedBy(const TTableRef& T) const {
  const TVXLExprToken* Joins = JoinList(T.Token);
  // Grouping and aggregates read every row whatever row they give.
  return StopsAtFirstRow() && !HasGroupBy_ && !OnlyAggregates_ && !Query()->Arg(QueryArg::Having) &&
         Tables_.size() == 1 && T.Filters.size() == 1 && RowFilters_.empty() && !WhereLeft() &&
         (!Joins || Joins->ArgCount() == 0) && !T.Value->JoinFilter &&
         (!T.Value->ViewManager() || PassesEveryRow(T)) && T.Value->TableReference() == T.Token;
}

bool TVXLQueryManager::LeadingRowsDecidedBy(const TTableRef& T, TVXLQueryFilter& F) const {
  const TVXLExprToken* Joins = JoinList(T.Token);
  const TVXLExprToken* Q = Query();
  if (SetOperand_ || ExtendRange_ || HasGroupBy_ || NeedsDistinct_ || Q->Arg(QueryArg::Having) ||
      Tables_.size() != 1 || T.Filters.size() != 1 || !RowFilters_.empty() || WhereLeft() ||
      (Joins && Joins->ArgCount() > 0) || T.Value->JoinFilter || T.Value->ViewManager() ||
      T.Value->TableReference() != T.Token || !T.Value->Cursor())
    return false;
  // The column whose order decides the rows taken, and whether the largest
  // come first.
  const TVXLExprToken* Column = nullptr;
  bool Descending = false;
  if (OnlyAggregates_) {
    const TVXLExprToken* List = Q->Arg(QueryArg::SelectList);
    if (!List || List->ArgCount() != 1 || !List->Arg(0)) return false;
    const TVXLExprToken* E = List->Arg(0)->Arg(0);
    if (!E || E->Kind != TokenKind::Function || (E->Code != FunctionCode::Min && E->Code != FunctionCode::Max) ||
        E->ArgCount() != 1)
      return false;
    Column = E->Arg(0);
    Descending = E->Code == FunctionCode::Max;
  } else {
    const TVXLExprToken* Order = Q->Arg(QueryArg::OrderBy);
    if (!HasRange_ || !Order || Order->ArgCount() != 1 || !Order->Arg(0)) return false;
    const TVXLExprToken* Item = Order->Arg(0);
    // The item's own options (a direction, a collation) follow its column.
    for (int32_t I = 1; I < Item->ArgCount(); ++I)
      if (const TVXLExprToken* O = Item->Arg(I); O && O->Kind == TokenKind::Clause) {
        if (O->Code != ClauseCode::Desc) return false;
        Descending = true;
      }
    const TVXLExprToken* S = Item->Arg(0);
    if (!S || S->Kind != TokenKind::SortColumn || !S->TableRef() || S->TableRef()->Kind != TokenKind::SelectColumn)
      return false;
    Column = S->TableRef()->Arg(0);
  }
  if (!Column || Column->Kind != TokenKind::ColumnReference || Column->TableRef() != T.Token ||
      Column->ColumnId() < 1)
    return false;
  // Integers only: their index order is their value order whatever the
  // index's collation.
  TVXLBaseTable& Base = T.Value->Cursor()->Manager.BaseTable;
  const auto* Stored = static_cast<const TVXLColumn*>(Base.Columns().FindByID(Column->ColumnId(), true));
  if (!Stored || (Stored->DataType() != DataTypeSmallInt && Stored->DataType() != DataTypeInteger &&
                  Stored->DataType() != DataTypeBigInt))
    return false;
  // Every index that leads with the column ascending: whichever serves the
  // walk, it goes as described below.
  bool Led = false;
  for (int32_t I = 0; I < Base.Indexes().Count(); ++I) {
    TVXLIndex* Index = Base.Indexes().GetItem(I);
    if (Index->Columns().Count() == 0 || Index->Columns().GetItem(0)->ColumnID() != Column->ColumnId()) continue;
    if (Index->IndexType() == itText || Index->Columns().GetItem(0)->Descending()) return false;
    Led = true;
  }
  if (!Led) return false;
  // The filter is one range term on the column, which the walk goes
  // through from its bound away from it: up from a lower bound (and
  // through BETWEEN), down from an upper one. Its rows never hold NULL.
  const TVXLExprToken* Term = F.Expr().Root();
  if (!Term) return false;
  const TVXLExprToken* On = nullptr;
  bool Up = true;
  if (Term->Kind == TokenKind::BinaryOperator) {
    On = Term->Left.get();
    if (Term->Code == OperatorCode::GreaterOrEqual || Term->Code == OperatorCode::Greater)
      Up = true;
    else if (Term->Code == OperatorCode::LessOrEqual || Term->Code == OperatorCode::Less)
      Up = false;
    else
      return false;
  } else if (Term->Kind == TokenKind::Predicate && Term->Code == PredicateCode::Between) {
    On = Term->Arg(0);
  } else {
    return false;
  }
  return On && On->Kind == TokenKind::ColumnReference && On->TableRef() == T.Token &&
         On->ColumnId() == Column->ColumnId() && Term->PartialLength() == 0 && Up != Descending;
}

bool TVXLQueryManager::PassesEveryRow(const TTableRef& T) {
  // A view's own filters reject rows the query's filter passes, and the
  // first row of the range may be one of them; a cursor in its index's
  // order would walk the index to the row.
  const TVXLLocalCursor* C = T.Value->Cursor();
  if (!T.Value->RowOrderAllowed || !C) return false;
  for (int32_t I = 0; I < C->FilterCount(); ++I)
    if (C->Filter(I)->Active) return false;
  return true;
}

bool TVXLQueryManager::ReadsOnlyOwnRow(const TVXLExprToken* Condition, const TVXLExprToken* Table) {
  for (; Condition; Condition = Condition->Left.get()) {  // down a left spine in a loop
    switch (Condition->Kind) {
      case TokenKind::ColumnReference:
        if (Condition->TableRef() != Table) return false;
        break;
      case TokenKind::Function:
        if (IsVolatileFunctionCode(Condition->Code) || IsAggregateCode(Condition->Code)) return false;
        break;
      case TokenKind::BinaryOperator:
      case TokenKind::UnaryOperator:
      case TokenKind::Predicate:
      case TokenKind::Constant:
      case TokenKind::DynamicParamReference:
      case TokenKind::DataType:
      case TokenKind::Collation:
        break;
      default:
        return false;
    }
    if (!ReadsOnlyOwnRow(Condition->Right.get(), Table)) return false;
    for (const auto& A : Condition->Args())
      if (!ReadsOnlyOwnRow(A.get(), Table)) return false;
  }
  return true;
}

TVXLQueryManager::TRowFilter TVXLQueryManager::PlanRowFilter(TVXLQueryFilter* F) {
  TRowFilter R;
  R.Filter = F;
  TVXLExprToken* Node = F->Expr().Root();
  TVXLCursorRow* Row = WalkDriver()->Row();
  if (!Node || !Row || Node->Kind != TokenKind::BinaryOperator || !IsComparisonCode(Node->Code) || !Node->Left ||
      !Node->Right)
    return R;
  const TVXLExprToken* Column = Node->Left.get();
  TVXLExprToken* Operand = Node->Right.get();
  if (Column->Kind != TokenKind::ColumnReference || Column->ColumnNo() < 0 ||
      Column->ColumnNo() >= Row->RowValues().GetCount() ||
      (Operand->Kind != TokenKind::Constant && Operand->Kind != TokenKind::DynamicParamReference))
    return R;
  auto* Stored = dynamic_cast<TVXLStaticRowValue*>(Row->RowValues().GetRowValue(Column->ColumnNo()));
  const TVXLColumn* C = Stored ? Stored->GetColumn() : nullptr;
  if (!C) return R;
  switch (C->DataType()) {
    case DataTypeSmallInt: R.Width = 2; break;
    case DataTypeInteger: R.Width = 4; break;
    case DataTypeBigInt: R.Width = 8; break;
    default: return R;
  }
  // A value that cannot be had (a parameter out of its type's range) is
  // left to the filter: its error comes when a row is tested, as from a
  // build, and not at all over no rows.
  try {
    Evaluator_.Evaluate(Operand);
  } catch (...) {
    return R;
  }
  TVXLValue* V = Operand->ResultValue;
  if (!V) return R;
  R.NullValue = V->GetIsNull();
  if (!R.NullValue) {
    const int32_t Type = V->GetDataType();
    if (Type != DataTypeSmallInt && Type != DataTypeInteger && Type != DataTypeBigInt) return R;
    R.Value = V->GetAsLargeInt();
  }
  R.Code = Node->Code;
  R.Offset = C->RowOffset();
  R.Direct = true;
  return R;
}

bool TVXLQueryManager::RowFiltersPass() {
  if (RowFilters_.empty()) return true;
  TVXLCursorRow* Row = WalkDriver()->Row();
  for (const TRowFilter& F : RowFilters_) {
    if (F.Direct) {
      if (F.NullValue) return false;
      TVXLRowValues& Values = Row->RowValues();
      const TVXLBytes& Bytes = Values.RowStream().GetBuffer();
      const int64_t At = Values.RowOffset() + F.Offset;
      if (At >= 0 && At + 1 + F.Width <= static_cast<int64_t>(Bytes.size())) {
        const uint8_t* P = Bytes.data() + At;
        if (P[0] == 0) return false;  // NULL
        int64_t X = 0;
        switch (F.Width) {
          case 2: {
            int16_t N;
            std::memcpy(&N, P + 1, sizeof N);
            X = N;
            break;
          }
          case 4: {
            int32_t N;
            std::memcpy(&N, P + 1, sizeof N);
            X = N;
            break;
          }
          default: std::memcpy(&X, P + 1, sizeof X); break;
        }
        bool Passes = false;
        switch (F.Code) {
          case OperatorCode::Equal: Passes = X == F.Value; break;
          case OperatorCode::NotEqual: Passes = X != F.Value; break;
          case OperatorCode::Less: Passes = X < F.Value; break;
          case OperatorCode::LessOrEqual: Passes = X <= F.Value; break;
          case OperatorCode::Greater: Passes = X > F.Value; break;
          case OperatorCode::GreaterOrEqual: Passes = X >= F.Value; break;
          default: Passes = F.Filter->RowMatches(*Row); break;
        }
        if (!Passes) return false;
        continue;
      }
    }
    if (!F.Filter->RowMatches(*Row)) return false;
  }
  return true;
}

void TVXLQueryManager::BuildRowFiltersAfterFailure() {
  std::vector<TRowFilter> Filters = std::move(RowFilters_);
  RowFilters_.clear();
  for (const TRowFilter& F : Filters) F.Filter->Cursor.ActivateFilter(F.Filter);
}

TVXLExprToken* TVXLQueryManager::DirectCondition(bool ForIn) {
  if (!Prepared_ || IsSensitive_ || SetOperand_ || Tables_.size() != 1) return nullptr;
  const TTableRef& T = Tables_.front();
  const TVXLExprToken* List = T.Token->Arg(TableRefArg::Conditions);
  if (AnswersExists_ < 0) {
    // Asked before the first run as well: the shape from the query itself.
    const TVXLExprToken* Q = Query();
    const bool Grouped = TVXLCatalog::QueryHasGroupBy(Q);
    const auto Plain = [](const TVXLExprToken* Item) {
      const TVXLExprToken* E = Item ? Item->Arg(0) : nullptr;
      return E && (E->Kind == TokenKind::ColumnReference || E->Kind == TokenKind::Constant);
    };
    bool Fits = !Grouped && !TVXLCatalog::QueryHasOnlyAggregates(Q) && !TVXLCatalog::QueryHasSetOperation(Q) &&
                !TVXLCatalog::HasSelectOption(Q) && SubQueries_.empty() && !Q->Arg(QueryArg::Having) &&
                !WhereLeft() && !T.Value->ViewManager() && T.Value->TableReference() == T.Token &&
                !T.Token->Arg(TableRefArg::DerivedQuery) && List && List->ArgCount() == 1 && List->Arg(0);
    const TVXLExprToken* Joins = JoinList(T.Token);
    Fits = Fits && (!Joins || Joins->ArgCount() == 0);
    const TVXLExprToken* Items = Q->Arg(QueryArg::SelectList);
    for (int32_t I = 0; Fits && Items && I < Items->ArgCount(); ++I) Fits = Plain(Items->Arg(I));
    // Arguments of the query's own parameters are bound by a run.
    const TVXLExprToken* Definitions = Q->Arg(QueryArg::Clause);
    HasDefinitions_ = Definitions && std::any_of(Definitions->Args().begin(), Definitions->Args().end(), [](const auto& D) {
                        return D && D->Kind == TokenKind::DynamicParamDefinition;
                      });
    AnswersExists_ = Fits ? 1 : 0;
  }
  if (AnswersExists_ == 0 || !T.Value->Cursor() || (HasDefinitions_ && !ExecutedOnce_)) return nullptr;
  if (ForIn) {
    const TVXLExprToken* Items = Query()->Arg(QueryArg::SelectList);
    const TVXLExprToken* E = Items && Items->ArgCount() == 1 && Items->Arg(0) ? Items->Arg(0)->Arg(0) : nullptr;
    if (!E || (E->Kind == TokenKind::ColumnReference && E->TableRef() != T.Token)) return nullptr;
  }
  return List->Arg(0);
}

int8_t TVXLQueryManager::AnswerDirectly(bool ForIn, const std::function<int8_t(TVXLJoinProbe&)>& Ask,
                                        const std::function<int8_t(TVXLQueryFilter&)>& Walk) {
  if (!Prepared_ || Tables_.size() != 1) return -1;
  // The scope of the run, as a generation opens it: the list was kept for
  // the outer rows' scope, the enclosing one here.
  TVXLContextSwap Swap(Evaluator_, *Context_);
  TVXLLocalEvaluator::TRowScope Scope(Evaluator_);
  TVXLExprToken* Condition = DirectCondition(ForIn);
  if (!Condition) return -1;
  // The look for a list (a cursor not read yet learns the table's state
  // here) and the reads of the look-up in one bracket, as a walk of the
  // run would have them (without the lock while no commit came since the
  // last look). Ended by hand rather than by a destructor, which may not
  // throw.
  TVXLCursorValue& Value = *Tables_.front().Value;
  TVXLLocalCursor& Cursor = *Value.Cursor();
  if (!ExecutedOnce_ && !ConditionReady_) {
    // Before the first run the condition is as the query was compiled: its
    // filter marks the references to outer rows and applies the filter
    // options to the tree (in place; the filter does not own it), as every
    // run's filter does again.
    ++Evaluator_.SubQueryFilterSetups;
    TVXLQueryFilter* F = Cursor.AddQueryFilter(Condition, false, Tables_.front().Token, false, false, false);
    ConditionIndexed_ = F->OptimizeLevel > 0;
    Cursor.DropFilter(F);
    ConditionReady_ = true;
  }
  TVXLTableManager& Table = Cursor.Manager;
  // A look-up tests the table's rows in the cursor's filter context, which
  // would go on standing for the row a column of the table reads (as while
  // a filter tests a row): a later run of the query then reads its items
  // from the look-up's last row instead of its own.
  TVXLEvaluatorContext& Filtering = Cursor.FilterContext();
  struct TTestedRow {
    TVXLEvaluatorContext& Context;
    TVXLRowValues* Row;
    ~TTestedRow() { Context.CurrentRow = Row; }
  } Tested{Filtering, Filtering.CurrentRow};
  const bool Taken = Table.BeginRead(false);
  int8_t Answer = -1;
  try {
    TVXLJoinProbe* Probe = Value.KeptProbeOf(Condition);
    // No list kept and no run yet: where no index serves the condition,
    // the run would read the table into the list all the same; it is read
    // here, for this run and the later ones. So it is where an index serves
    // it but the runs the outer rows are expected to ask for would cost
    // more look-ups than the table has rows to read.
    if (!Probe && !ExecutedOnce_ &&
        (!ConditionIndexed_ || Value.ListPaysFor(Value.ExpectedRuns(Condition))))
      Probe = Value.KeptProbe(Condition);
    if (Probe) {
      Answer = Ask(*Probe);
    } else if (ConditionIndexed_ && Query()->Code == ClauseCode::CorrelatedQuery) {
      // No list: a range on an indexed column reads the keys of this run's
      // bounds only, from the outer row as it is now, through a filter of
      // its own, kept for the later runs (the run's filters are set up
      // anew by each run). An uncorrelated query runs once and keeps its
      // result instead.
      Answer = Walk(*Value.KeptRangeFilter(Condition, Tables_.front().Token));
    }
  } catch (...) {
    Table.EndRead(Taken);
    throw;
  }
  Table.EndRead(Taken);
  return Answer;
}

int8_t TVXLQueryManager::AnswerExists() {
  return AnswerDirectly(
      false, [](TVXLJoinProbe& Probe) { return Probe.AnyPassing(); },
      [](TVXLQueryFilter& Filter) -> int8_t {
        bool Found = false;
        if (!Filter.VisitRangeRows([&](int32_t) { return Found = true; })) return -1;
        return Found ? 1 : 0;
      });
}

int8_t TVXLQueryManager::AnswerIn(TVXLValue& Value, int32_t PartialLength, int32_t Collation) {
  TVXLExprToken* Item = Query()->Arg(QueryArg::SelectList)->Arg(0)->Arg(0);
  // Only a comparison no conversion can fail: the generic run walks the
  // rows in another order, and would meet a failing row or not.
  const int32_t Left = Value.GetDataType();
  const int32_t Right = Item->DataType;
  const bool Comparable = (evalutil::IsNumericType(Left) && evalutil::IsNumericType(Right)) ||
                          (Left == Right && Left != DataTypeUnknown && Left != DataTypeLargeObject);
  if (!Comparable) return -1;
  return AnswerDirectly(
      true, [&](TVXLJoinProbe& Probe) { return Probe.MatchIn(Item, Value, PartialLength, Collation); },
      [&](TVXLQueryFilter& Filter) -> int8_t {
        // The selected value of each row of the range, as the generic
        // comparison of the result's rows takes them, up to the first equal.
        TVXLExprEvaluator& Eval = Filter.Cursor.Manager.Evaluator;
        bool Found = false, SawNull = false;
        const bool Walked = Filter.VisitRangeRows([&](int32_t) {
          Eval.Evaluate(Item);
          TVXLValue* V = Item->ResultValue;
          if (!V || V->GetIsNull()) {
            SawNull = true;
            return false;
          }
          return Found = CompareValues(Value, *V, PartialLength, false, Collation) == 0;
        });
        if (!Walked) return -1;
        return Found ? 1 : SawNull ? 2 : 0;
      });
}

bool TVXLQueryManager::WhereLeft() const {
  const TVXLExprToken* W = Query()->Arg(QueryArg::Where);
  if (!W || W->Kind != TokenKind::Clause) return W != nullptr;
  for (const auto& Condition : W->Args())
    if (Condition) return true;
  return false;
}

bool TVXLQueryManager::RowPasses() {
  if (ConditionsPlaced_) {
    for (TVXLExprToken* C : FinalConditions_) {
      Evaluator_.Evaluate(C);
      TVXLValue* V = C->ResultValue;
      if (!V || V->GetIsNull() || !V->GetAsBoolean()) return false;
    }
    return true;
  }
  TVXLExprToken* Where = WhereCondition(Query());
  if (!Where) return true;
  Evaluator_.Evaluate(Where);
  TVXLValue* V = Where->ResultValue;
  return V && !V->GetIsNull() && V->GetAsBoolean();
}

void TVXLQueryManager::EvaluateItem(int32_t Item) {
  TVXLExprToken* SC = Query()->Arg(QueryArg::SelectList)->Arg(Item);
  TVXLExprToken* E = SC ? SC->Arg(0) : nullptr;
  if (!E) return;
  const int32_t At = ItemColumns_.empty() ? Item + 1 : ItemColumns_[static_cast<size_t>(Item)];
  if (At < 0) return;
  Evaluator_.Evaluate(E);
  TVXLValue* Column = RowBuffer_->GetValue(At);
  if (Column && E->ResultValue && E->ResultValue != Column) Column->Assign(*E->ResultValue);
}

void TVXLQueryManager::EvaluateItems(bool All) {
  for (size_t I = 0; I < LateItems_.size(); ++I)
    if (All || !LateItems_[I]) EvaluateItem(static_cast<int32_t>(I));
}

void TVXLQueryManager::InsertResultRow() {
  int32_t RowNo = 0, Stamp = 0, Version = 0;
  ResultManager_->DoInsertRow(*RowBuffer_, RowNo, Stamp, Version, false);
}

bool TVXLQueryManager::NextDriverRow(bool Refresh, bool& Completed) {
  TVXLCursorValue* Driver = WalkDriver();
  TVXLLocalSessionManager* S = Session();
  // A stop of the run ends every row loop, whether it reports progress or not.
  if (S && S->StopRequested()) {
    Completed = false;
    return false;
  }
  if (Refresh && S) {
    // The report reads the clock to decide whether it is due: it is offered
    // when the percentage moves and every so many rows in between, not for
    // every row (a refusal can only come from a report that was made).
    constexpr int32_t RowsBetweenReports = 256;
    const int32_t Total = Driver->Cursor()->GetRowCount();
    // Whole percentages: the truncated 100 * Seen / Total moves exactly when
    // a multiple of Total lies in (100 * (Seen - 1), 100 * Seen].
    const int64_t Scaled = int64_t{100} * DriverRowsSeen_;
    const bool Moved = Total > 0 && DriverRowsSeen_ > 0 && Scaled % Total < 100;
    if (DriverRowsSeen_ % RowsBetweenReports == 0 || Moved) {
      const int32_t Percent =
          Total > 0 ? static_cast<int32_t>(std::trunc(100.0 * DriverRowsSeen_ / Total)) : 100;
      if (!S->UpdateProgress(Percent)) {
        Completed = false;
        return false;
      }
    }
  }
  return Driver->Next();
}

void TVXLQueryManager::CountDriverRow() {
  const int32_t RowNo = WalkDriver()->RowNo();
  if (RowNo != LastDriverRowNo_) {
    ++DriverRowsSeen_;
    LastDriverRowNo_ = RowNo;
  }
}

bool TVXLQueryManager::WalkRows(bool Refresh, bool Continue, const std::function<bool()>& Visit) {
  bool Completed = true;
  DriverRowsSeen_ = 0;
  LastDriverRowNo_ = 0;
  if (Tables_.empty()) {
    // A query without FROM gives one row.
    if (RowPasses()) Visit();
    return true;
  }
  // Every source table's read lock is held across the walk: one lock and
  // one change check for the statement rather than one per row moved.
  struct TWalks {
    std::vector<TVXLLocalCursor*> Cursors;
    TVXLLocalDatabaseManager* Database;
    ~TWalks() {
      // The walks end together: their read locks leave in one release.
      std::optional<TVXLLockManager::TUnlockBatch> Batch;
      if (Database && Cursors.size() > 1) Batch.emplace(Database->GetLockManager());
      for (auto It = Cursors.rbegin(); It != Cursors.rend(); ++It) try {
          (*It)->EndWalk();
        } catch (...) {
        }
    }
  } Walks{{}, Database_};
  for (const auto& T : Tables_)
    if (TVXLLocalCursor* C = T.Value ? T.Value->Cursor() : nullptr) {
      C->BeginWalk();
      Walks.Cursors.push_back(C);
    }
  TVXLCursorValue* Driver = WalkDriver();
  for (bool More = Continue ? Driver->Next() : Driver->First(); More; More = NextDriverRow(Refresh, Completed)) {
    CountDriverRow();
    if (RowFiltersPass() && RowPasses() && !Visit()) break;
  }
  return Completed;
}

bool TVXLQueryManager::GenerateRows(bool Refresh) {
  RowBuffer_ = ResultManager_->NewRowBuffer();
  KeyRowBuffer_ = ResultManager_->NewRowBuffer();
  // The query token carries the result row while the rows are made: a
  // sub-query of HAVING reads the group's values there (QueryColumnValue).
  struct TGuard {
    TVXLQueryManager& M;
    TVXLEvaluatorContext& C;
    void* Carried;
    ~TGuard() {
      C.ResultRow = nullptr;
      M.Query()->SetBoundObject(Carried);
      M.RowBuffer_.reset();
      M.KeyRowBuffer_.reset();
    }
  } Guard{*this, *Context_, Query()->BoundObject()};
  TVXLContextSwap Swap(Evaluator_, *Context_);
  TVXLLocalEvaluator::TRowScope Scope(Evaluator_);
  Context_->ResultRow = RowBuffer_.get();
  Query()->SetBoundObject(Context_->ResultRow);
  const TVXLExprToken* List = Query()->Arg(QueryArg::SelectList);
  VisibleItems_ = 0;
  LateItems_.assign(static_cast<size_t>(List ? List->ArgCount() : 0), false);
  for (int32_t I = 0; List && I < List->ArgCount(); ++I) {
    if (List->Arg(I) && !List->Arg(I)->Hidden()) ++VisibleItems_;
    LateItems_[static_cast<size_t>(I)] = !List->Arg(I) || ContainsSortColumn(List->Arg(I)->Arg(0));
  }
  DistinctIndex_ = FindIndex("__Distinct");
  bool Completed;
  // DISTINCT applies to the rows grouping and aggregation give, so those
  // shapes come first and remove their own duplicates; an aggregate query
  // without GROUP BY gives one row, which is always distinct.
  if (HasGroupBy_)
    Completed = GenerateGroups(Refresh);
  else if (OnlyAggregates_)
    Completed = GenerateAggregates(Refresh);
  else if (NeedsDistinct_)
    Completed = GenerateDistinct(Refresh);
  else
    Completed = GeneratePlain(Refresh);
  if (Completed) {
    ResultValid_ = true;
    GeneratedRangeLast_ = RangeLast_;
    if (SetOperand_) Completed = ApplySetOperation(Refresh);
  }
  return Completed;
}

}  // namespace vxl
