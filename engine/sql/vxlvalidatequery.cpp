// Validation of query tokens: FROM list and joins, where conditions are
// applied, select list and stars, grouping and aggregates, GROUP BY and
// ORDER BY items bound to select columns, set operations and RANGE.
#include <algorithm>
#include <memory>
#include <vector>

#include "foundation/vxlerror.h"
#include "foundation/vxlstring.h"
#include "sql/vxlcompiledexpr.h"
#include "sql/vxldatatype.h"
#include "sql/vxltreealgebra.h"
#include "sql/vxlvalidate.h"
#include "sql/vxlvalidateutil.h"

namespace vxl {

namespace {

constexpr int32_t MaxSortColumns = 256;

class TConditionModeRestore {
 public:
  TConditionModeRestore(bool& Flag, bool Value) : Flag_(Flag), Saved_(Flag) { Flag_ = Value; }
  ~TConditionModeRestore() { Flag_ = Saved_; }
  TConditionModeRestore(const TConditionModeRestore&) = delete;
  TConditionModeRestore& operator=(const TConditionModeRestore&) = delete;

 private:
  bool& Flag_;
  bool Saved_;
};

bool IsFromTable(const TVXLExprToken* From, const TVXLExprToken* Table) {
  if (!From || !Table) return false;
  for (const auto& T : From->Args())
    if (T.get() == Table) return true;
  return false;
}

// Column references reached through operators, predicates and functions
// (queries are not entered), in walk order.
void CollectColumns(TVXLExprToken* Token, TVXLExprTokens& Out) {
  if (!Token) return;
  switch (Token->Kind) {
    case TokenKind::ColumnReference:
      Out.push_back(Token);
      break;
    case TokenKind::BinaryOperator:
      WalkChainUp(
          Token, [&Out](TVXLExprToken* First) { CollectColumns(First, Out); },
          [&Out](TVXLExprToken* T) { CollectColumns(T->Right.get(), Out); });
      break;
    case TokenKind::UnaryOperator:
      CollectColumns(Token->Left.get(), Out);
      break;
    case TokenKind::Predicate:
    case TokenKind::Function:
      for (const auto& A : Token->Args()) CollectColumns(A.get(), Out);
      break;
    default:
      break;
  }
}

// The tables of this query (From) that the condition reads, each once, in
// walk order.
TVXLExprTokens QueryTablesOf(TVXLExprToken* Condition, const TVXLExprToken* From) {
  TVXLExprTokens Columns;
  CollectColumns(Condition, Columns);
  TVXLExprTokens Tables;
  for (TVXLExprToken* C : Columns) {
    if (!IsFromTable(From, C->TableRef())) continue;
    bool Seen = false;
    for (TVXLExprToken* T : Tables) Seen = Seen || T == C->TableRef();
    if (!Seen) Tables.push_back(C->TableRef());
  }
  return Tables;
}

// Whether every column that Condition reads outside itself, in its
// sub-queries too, is a column of Table.
bool ReadsNoRowBut(const TVXLExprToken* Condition, const TVXLExprToken* Table) {
  std::vector<const TVXLExprToken*> Pending{Condition};
  while (!Pending.empty()) {
    const TVXLExprToken* T = Pending.back();
    Pending.pop_back();
    // Down each left spine in a loop: a long chain takes no stack.
    for (; T; T = T->Left.get()) {
      if ((T->Kind == TokenKind::ColumnReference || T->Kind == TokenKind::OuterColumnReference) &&
          T->TableRef() != Table && (!T->TableRef() || !IsWithin(T->TableRef(), Condition)))
        return false;
      if (T->Right) Pending.push_back(T->Right.get());
      for (const auto& A : T->Args())
        if (A) Pending.push_back(A.get());
    }
  }
  return true;
}

// TryPushCondition and TryMoveJoinCondition of an AND they take apart
// (Slot holds it): the links of its left spine of ANDs that they would take
// apart too go in a loop from the bottom up, as their recursion returns, so
// that a chain of any length takes no stack and its operands are read once.
// A link is taken apart when it reads two tables of the query (From) or a
// correlated sub-query; the first operand below the last such link (a link
// they keep whole, or the chain's first operand) goes to Try as a whole,
// then each link's right operand, unless Skip(Index, LeftMoved) says the
// link at Index (0 the top) keeps it. Answers whether the whole moved.
template <typename FTry, typename FSkip>
bool TakeAndChainApart(const TVXLExprToken* From, std::unique_ptr<TVXLExprToken>& Slot, const FTry& Try,
                       const FSkip& Skip) {
  std::vector<TVXLExprToken*> Spine{Slot.get()};
  while (Spine.back()->Left && Spine.back()->Left->Kind == TokenKind::BinaryOperator &&
         Spine.back()->Left->Code == OperatorCode::And)
    Spine.push_back(Spine.back()->Left.get());
  // Whether each link is taken apart, learnt from the bottom up: its first
  // two tables of the query and whether it holds a correlated sub-query.
  std::vector<bool> Apart(Spine.size());
  TVXLExprTokens Tables;
  bool Correlated = false;
  auto Read = [&](TVXLExprToken* Operand) {
    for (TVXLExprToken* T : QueryTablesOf(Operand, From))
      if (Tables.size() < 2 && std::find(Tables.begin(), Tables.end(), T) == Tables.end()) Tables.push_back(T);
    Correlated = Correlated || ContainsCorrelatedQuery(Operand);
  };
  Read(Spine.back()->Left.get());
  for (size_t I = Spine.size(); I-- > 0;) {
    Read(Spine[I]->Right.get());
    Apart[I] = Correlated || Tables.size() >= 2;
  }
  size_t Depth = 0;  // the links taken apart: Spine[0 .. Depth - 1]
  while (Depth < Spine.size() && Apart[Depth]) ++Depth;
  bool LeftMoved = Try(Spine[Depth - 1]->Left);
  for (size_t I = Depth; I-- > 0;) {
    TVXLExprToken* C = Spine[I];
    std::unique_ptr<TVXLExprToken>& Own = I == 0 ? Slot : Spine[I - 1]->Left;
    const bool RightMoved = !Skip(I, LeftMoved) && Try(C->Right);
    if (LeftMoved && RightMoved) {
      Own.reset();
      continue;  // LeftMoved stays true for the link above
    }
    if (LeftMoved || RightMoved) {
      std::unique_ptr<TVXLExprToken> Rest = std::move(LeftMoved ? C->Right : C->Left);
      Rest->Parent = C->Parent;
      Own = std::move(Rest);
    }
    LeftMoved = false;
  }
  return LeftMoved;
}

bool IsAndOrCondition(const TVXLExprToken* T) {
  return T->Kind == TokenKind::BinaryOperator && (T->Code == OperatorCode::And || T->Code == OperatorCode::Or);
}

bool IsComparison(const TVXLExprToken* T) {
  return T->Kind == TokenKind::BinaryOperator && IsComparisonCode(T->Code);
}

// Number of joins of the query (any code) that bring in Table.
int32_t JoinsTo(const TVXLExprToken* From, const TVXLExprToken* Table) {
  int32_t N = 0;
  for (const auto& T : From->Args()) {
    const TVXLExprToken* Joins = T ? T->Arg(TableRefArg::Joins) : nullptr;
    if (!Joins) continue;
    for (const auto& J : Joins->Args())
      if (J && J->JoinedTableRef() == Table) ++N;
  }
  return N;
}

// The clause at Index of Token, made when absent.
TVXLExprToken* EnsureClause(TVXLExprToken* Token, int32_t Index) {
  if (Token->ArgCount() <= Index) Token->SetArgCount(Index + 1);
  TVXLExprToken* C = Token->Arg(Index);
  if (!C) {
    C = Token->SetArg(Index, NewToken(TokenKind::Clause, 0));
    C->Parent = Token;
  }
  return C;
}

// Structural equality of an expression with a select column's expression.
bool ExprsMatch(const TVXLExprToken* A, const TVXLExprToken* B) {
  // Two chains side by side down their left spines.
  for (; A && B && A->Kind == TokenKind::BinaryOperator; A = A->Left.get(), B = B->Left.get())
    if (A->Kind != B->Kind || A->Code != B->Code || !ExprsMatch(A->Right.get(), B->Right.get())) return false;
  if (!A || !B) return A == B;
  if (A->Kind != B->Kind || A->Code != B->Code) return false;
  switch (A->Kind) {
    case TokenKind::UnaryOperator:
      return ExprsMatch(A->Left.get(), B->Left.get());
    case TokenKind::ColumnReference:
    case TokenKind::RowColumnReference:
      return A->TableRef() == B->TableRef() && SameText(A->Name, B->Name);
    case TokenKind::Constant:
      return SameText(A->Text, B->Text);
    case TokenKind::Predicate:
    case TokenKind::Function:
      if (A->Kind == TokenKind::Function && A->Code == FunctionCode::UserDefined && !SameText(A->Name, B->Name))
        return false;
      if (A->ArgCount() != B->ArgCount()) return false;
      for (int32_t I = 0; I < A->ArgCount(); ++I)
        if (!ExprsMatch(A->Arg(I), B->Arg(I))) return false;
      return true;
    case TokenKind::ParamReference:
    case TokenKind::VariableReference:
    case TokenKind::SortColumn:
      return A->TableRef() == B->TableRef();
    default:
      return true;
  }
}

TVXLExprToken* FirstColumnOf(TVXLExprToken* Token) {
  TVXLExprToken* C = NextColumnReference(Token, nullptr);
  return C ? C : Token;
}

}  // namespace

// ---- The query ----

void TVXLExprValidater::ValidateQuery(TVXLExprToken* Query, TVXLExprToken* Parent) {
  // Conditions inside a query are switched into condition mode where they
  // stand; nothing else of the query is.
  TConditionModeRestore Mode(ConditionMode, false);
  Query->Parent = Parent;
  if (Query->Code == 0 && !IsSetOperand(Query) && FindEnclosingQuery(Query))
    Query->Code = ClauseCode::UncorrelatedQuery;

  ValidateFromList(Query);
  ValidateJoins(Query);
  for (const auto& T : Query->Arg(QueryArg::From)->Args())
    if (T) CheckCorrelationNames(Query, T.get());
  RelocateJoins(Query);
  CheckJoinScopes(Query);
  CheckJoinTargets(Query);

  // Select list.
  ValidateSelectList(Query);
  TVXLExprToken* List = Query->Arg(QueryArg::SelectList);
  bool AnyAggregate = false;
  TVXLExprToken* LastPlain = nullptr;  // a column expression outside aggregates
  for (int32_t I = 0; I < List->ArgCount(); ++I) {
    TVXLExprToken* SC = List->Arg(I);
    if (!SC) continue;
    SC->Parent = List;
    SC->SetColumnNo(I);
    if (SC->Arg(0)) SC->Arg(0)->Parent = SC;
    FinishSelectColumn(Query, SC);
  }
  for (const auto& SC : List->Args()) {
    if (!SC || SC->Hidden()) continue;
    TVXLExprToken* E = SC->Arg(0);
    CheckAggregateMix(E);
    if (ContainsAggregate(E))
      AnyAggregate = true;
    else if (ReferencesColumn(E))
      LastPlain = E;
  }
  TVXLExprToken* GroupBy = Query->Arg(QueryArg::GroupBy);
  const bool HasGroupBy = GroupBy && GroupBy->ArgCount() > 0;
  if (AnyAggregate && LastPlain && !HasGroupBy)
    RaiseInvalidExpression(FirstColumnOf(LastPlain), "the necessary GROUP BY clause is missing");
  if (List->ArgCount() == 1) Query->AssignTypeAttributes(*List->Arg(0));
  const bool AggregatesOnly = AnyAggregate && !LastPlain;

  ValidateWhere(Query);
  PushDownJoinConditions(Query);

  // The right operand of a set operation is ordered by the ORDER BY of the
  // chain's leading query, which names the result's columns; nothing here
  // is rewritten for it.
  if (IsSetOperand(Query))
    if (TVXLExprToken* Lead = FindEnclosingMainQuery(Query))
      if (TVXLExprToken* OrderBy = Lead->Arg(QueryArg::OrderBy))
        for (const auto& Item : OrderBy->Args())
          if (Item && Item->Arg(0)) ResolveToSelectColumn(Query, Item->Arg(0), true, false, true, Item.get());

  ValidateGroupBy(Query);
  ValidateHaving(Query);
  ValidateSetOperation(Query);

  // An IN subquery is read in order, so that the executor can search it.
  // A select list of aggregates alone without GROUP BY gives one row and
  // needs no order; grouped, it gives a row per group and is ordered too
  // (that implicit order is no user ORDER BY, so it is allowed).
  const TVXLExprToken* P = Query->Parent;
  bool ImplicitOrder = false;
  if (!Query->Arg(QueryArg::OrderBy) && Query->Code != 0 && P && P->Kind == TokenKind::Predicate &&
      (P->Code == PredicateCode::In || P->Code == PredicateCode::NotIn) && !(AggregatesOnly && !HasGroupBy)) {
    ImplicitOrder = true;
    TVXLExprToken* OrderBy = EnsureClause(Query, QueryArg::OrderBy);
    auto Item = NewToken(TokenKind::SortColumn, 0);
    auto Column = NewToken(TokenKind::ColumnReference, 0);
    Column->Name = List->Arg(0)->Alias();
    Column->Line = Item->Line = Query->Line;
    Column->Column = Item->Column = Query->Column;
    Item->AddArg(std::move(Column));
    OrderBy->AddArg(std::move(Item));
  }
  ValidateOrderBy(Query, AggregatesOnly && !ImplicitOrder);

  for (int32_t Pos = 0; Pos < List->ArgCount(); ++Pos) {
    TVXLExprToken* SC = List->Arg(Pos);
    if (SC) CheckAggregates(Query, SC->Arg(0), false, SC);
  }
  if (IsScalarQueryContext(Query) && VisibleColumnCount(List) > 1)
    RaiseInvalidExpression(Query, "a scalar query can only return a single value");
  ValidateQueryOptions(Query);
}

// ---- FROM and joins ----

void TVXLExprValidater::ValidateFromList(TVXLExprToken* Query) {
  TVXLExprToken* From = Query->Arg(QueryArg::From);
  if (!From || From->ArgCount() == 0) RaiseExpected(From ? From : Query, "table name");
  From->Parent = Query;
  for (int32_t I = 0; I < From->ArgCount(); ++I) {
    TVXLExprToken* T = From->Arg(I);
    if (!T) continue;
    T->Parent = From;
    T->SetColumnId(I);
    for (int32_t K = TableRefArg::Conditions; K <= TableRefArg::Joins; ++K)
      if (T->Arg(K)) T->Arg(K)->Parent = T;
    if (T->Code == ClauseCode::DerivedTable) ValidateQuery(T->Arg(TableRefArg::DerivedQuery), T);
    OpenDatabaseOnce(T);
    CheckObjectReference(T, TokenKind::TableReference);
  }
  NumberFromTables(Query);
}

void TVXLExprValidater::ValidateJoins(TVXLExprToken* Query) {
  TConditionModeRestore Mode(ConditionMode, true);
  for (const auto& T : Query->Arg(QueryArg::From)->Args()) {
    TVXLExprToken* Joins = T ? T->Arg(TableRefArg::Joins) : nullptr;
    if (!Joins) continue;
    for (const auto& J : Joins->Args()) {
      if (!J) continue;
      J->Parent = Joins;
      if (J->Code == JoinCode::Comma) continue;
      for (int32_t K = 0; K < J->ArgCount(); ++K) {
        if (!J->Arg(K)) continue;
        ValidateToken(J->Arg(K), J.get());
        CheckType(J->Arg(K), {DataTypeBoolean}, {0});
        J->ArgSlot(K) = PushNotDown(std::move(J->ArgSlot(K)), false);
        J->Arg(K)->Parent = J.get();
      }
    }
  }
}

namespace {

// The join of From's lists that brings Table in (nullptr when none) and, in
// Holder, the table whose list holds it.
TVXLExprToken* JoinBringing(const TVXLExprToken* From, const TVXLExprToken* Table, TVXLExprToken** Holder) {
  for (const auto& T : From->Args()) {
    TVXLExprToken* Joins = T ? T->Arg(TableRefArg::Joins) : nullptr;
    if (!Joins) continue;
    for (const auto& J : Joins->Args())
      if (J && J->JoinedTableRef() == Table) {
        *Holder = T.get();
        return J.get();
      }
  }
  return nullptr;
}

// The innermost outer join of a whole item (IsGroupJoin) whose tables
// Table is one of; nullptr when it is in none.
const TVXLExprToken* EnclosingGroup(const TVXLExprToken* From, const TVXLExprToken* Table) {
  // A well-formed tree climbs no more links than it has tables.
  for (int32_t Steps = From->ArgCount(); Table && Steps >= 0; --Steps) {
    TVXLExprToken* Holder = nullptr;
    const TVXLExprToken* J = JoinBringing(From, Table, &Holder);
    if (!J) return nullptr;
    if (IsGroupJoin(J)) return J;
    Table = Holder;
  }
  return nullptr;
}

// Table and the tables joined below it.
void CollectBelow(const TVXLExprToken* Table, std::vector<const TVXLExprToken*>& Out, int32_t Depth = 0) {
  if (!Table || Depth > 64 || std::find(Out.begin(), Out.end(), Table) != Out.end()) return;
  Out.push_back(Table);
  if (const TVXLExprToken* Joins = Table->Arg(TableRefArg::Joins))
    for (const auto& J : Joins->Args())
      if (J) CollectBelow(J->JoinedTableRef(), Out, Depth + 1);
}

// Whether Join may move from Holder's list to Target's (see RelocateJoins).
bool MayRelocateJoin(const TVXLExprToken* Query, const TVXLExprToken* Join, const TVXLExprToken* Holder,
                     const TVXLExprToken* Target) {
  const TVXLExprToken* From = Query->Arg(QueryArg::From);
  // Moved into or out of the tables of an outer join of a whole item, the
  // joined table would take that item's NULL row with it, or leave it,
  // and decide whether the item has a row at all.
  if (EnclosingGroup(From, Holder) != EnclosingGroup(From, Target)) return false;
  // The moved join comes last in the target's list, so the walk reaches
  // its table after every table joined through the target's list before
  // it: no other join may read its table (or a table below it) then.
  std::vector<const TVXLExprToken*> Moved;
  CollectBelow(Join->JoinedTableRef(), Moved);
  for (const auto& T : From->Args()) {
    const TVXLExprToken* Joins = T ? T->Arg(TableRefArg::Joins) : nullptr;
    if (!Joins) continue;
    for (const auto& J : Joins->Args()) {
      if (!J || J.get() == Join || J->Code == JoinCode::Comma) continue;
      if (std::find(Moved.begin(), Moved.end(), J->JoinedTableRef()) != Moved.end()) continue;
      if (RefersToAnyOf(J.get(), Moved)) return false;
    }
  }
  return true;
}

}  // namespace

// A join whose conditions do not read the table that holds it moves to the
// first earlier table they read, where that leaves its rows as they were
// (MayRelocateJoin).
void TVXLExprValidater::RelocateJoins(TVXLExprToken* Query) {
  TVXLExprToken* From = Query->Arg(QueryArg::From);
  for (int32_t I = From->ArgCount() - 1; I >= 0; --I) {
    TVXLExprToken* T = From->Arg(I);
    TVXLExprToken* Joins = T ? T->Arg(TableRefArg::Joins) : nullptr;
    if (!Joins) continue;
    for (int32_t K = 0; K < Joins->ArgCount();) {
      TVXLExprToken* J = Joins->Arg(K);
      TVXLExprToken* Target = nullptr;
      if (J && J->Code != JoinCode::Comma && !AnyConditionReferencesTable(J, T))
        for (int32_t M = 0; M < I && !Target; ++M)
          if (From->Arg(M) && AnyConditionReferencesTable(J, From->Arg(M))) Target = From->Arg(M);
      if (Target && !MayRelocateJoin(Query, J, T, Target)) Target = nullptr;
      if (!Target) {
        ++K;
        continue;
      }
      std::unique_ptr<TVXLExprToken> Moved = Joins->DeleteArg(K);
      TVXLExprToken* TargetJoins = EnsureClause(Target, TableRefArg::Joins);
      Moved->Parent = TargetJoins;
      TargetJoins->AddArg(std::move(Moved));
    }
  }
}

namespace {

// The last FROM position of Table and the tables joined below it.
int32_t LastPositionBelow(const TVXLExprToken* Table, int32_t Depth = 0) {
  int32_t Last = Table->ColumnId();
  const TVXLExprToken* Joins = Table->Arg(TableRefArg::Joins);
  // A well-formed tree is no deeper than its tables; the bound stops a cycle.
  if (!Joins || Depth > 64) return Last;
  for (const auto& J : Joins->Args())
    if (J && J->JoinedTableRef()) Last = std::max(Last, LastPositionBelow(J->JoinedTableRef(), Depth + 1));
  return Last;
}

}  // namespace

void TVXLExprValidater::CheckJoinScopes(TVXLExprToken* Query) {
  TVXLExprToken* From = Query->Arg(QueryArg::From);
  for (const auto& T : From->Args()) {
    TVXLExprToken* Joins = T ? T->Arg(TableRefArg::Joins) : nullptr;
    if (!Joins) continue;
    for (const auto& J : Joins->Args()) {
      if (!J || J->Code == JoinCode::Comma || !J->JoinedTableRef()) continue;
      // The outer join of a whole item (X RIGHT JOIN B kept as B's join to
      // X's root) sees every table of that item.
      const int32_t Last =
          IsGroupJoin(J.get()) ? LastPositionBelow(J->JoinedTableRef()) : J->JoinedTableRef()->ColumnId();
      for (const auto& C : J->Args()) {
        // Columns of enclosing queries are always in scope; this query's
        // tables must come no later than the table the join brings in.
        TVXLExprTokens Columns;
        CollectColumns(C.get(), Columns);
        for (TVXLExprToken* Col : Columns)
          if (IsFromTable(From, Col->TableRef()) && Col->TableRef()->ColumnId() > Last)
            RaiseInvalidExpression(C.get(), "this expression refers to a table or column that is not in scope yet");
      }
    }
  }
}

void TVXLExprValidater::CheckJoinTargets(TVXLExprToken* Query) {
  TVXLExprToken* From = Query->Arg(QueryArg::From);
  TVXLExprTokens Tables;
  for (const auto& T : From->Args())
    if (T) Tables.push_back(T.get());
  for (TVXLExprToken* T : Tables) {
    if (JoinsTo(From, T) <= 1) continue;
    MakeDrivingTable(Query, JoinCode::Inner, T);
    if (JoinsTo(From, T) > 1) RaiseInvalidExpression(T, "this table is the target of multiple join conditions");
  }
}

// ---- Select list ----

namespace {

// A text or byte expression of no known size (a zero-length substring, say)
// still makes a result column, and a result column is at least one
// character wide: it gets the default width.
void GiveResultColumnSize(TVXLExprToken* E) {
  if ((E->DataType == DataTypeCharacter || E->DataType == DataTypeBytes) && E->Size == 0) E->SetSize(60);
}

}  // namespace

void TVXLExprValidater::ValidateSelectList(TVXLExprToken* Query) {
  TVXLExprToken* List = Query->Arg(QueryArg::SelectList);
  if (!List || List->ArgCount() == 0) RaiseExpected(List ? List : Query, "column expression");
  List->Parent = Query;
  for (int32_t Pos = 0; Pos < List->ArgCount();) {
    TVXLExprToken* SC = List->Arg(Pos);
    if (!SC || !SC->Arg(0)) RaiseExpected(SC ? SC : List, "column expression");
    SC->Parent = List;
    SC->SetColumnNo(Pos);
    TVXLExprToken* E = SC->Arg(0);
    ValidateToken(E, SC);
    if (IsStarColumn(E)) {
      int32_t Next = Pos;
      Expression->ExpandTableColumns(Query, E->TableRef(), SC, Next);
      // A catalog that expands nothing leaves the star where it was.
      Pos = (Next == Pos && List->Arg(Pos) == SC) ? Pos + 1 : Next;
      continue;
    }
    GiveResultColumnSize(E);
    ++Pos;
  }
}

void TVXLExprValidater::FinishSelectColumn(TVXLExprToken* Query, TVXLExprToken* SelectColumn) {
  NameSelectColumn(SelectColumn);
  TVXLExprToken* E = SelectColumn->Arg(0);
  if (!E) RaiseExpected(SelectColumn, "column expression");
  if (E->IsNullConstant())
    RaiseInvalidExpression(E, "a constant NULL value is not allowed as a SELECT expression");
  const TVXLExprToken* List = Query->Arg(QueryArg::SelectList);
  if (List && List->Code == ClauseCode::Distinct) CheckNotLOB(E);
  // Hidden columns (for ORDER BY, GROUP BY and HAVING) are result columns
  // too.
  GiveResultColumnSize(E);
  SelectColumn->AssignTypeAttributes(*E);
}

int32_t TVXLExprValidater::VisibleColumnCount(const TVXLExprToken* SelectList) {
  int32_t N = 0;
  if (SelectList)
    for (const auto& SC : SelectList->Args())
      if (SC && !SC->Hidden()) ++N;
  return N;
}

bool TVXLExprValidater::IsScalarQueryContext(const TVXLExprToken* Query) {
  if (IsSetOperand(Query)) return false;
  const TVXLExprToken* P = Query->Parent;
  if (!P) return false;
  if (P->Kind == TokenKind::Function && P->Code == FunctionCode::Exists) return false;
  if (P->Kind == TokenKind::Predicate && (P->Code == PredicateCode::In || P->Code == PredicateCode::NotIn))
    return false;
  if (IsDerivedTableQuery(Query)) return false;
  const TVXLExprToken* G = P->Parent;
  if (G && G->Kind == TokenKind::Statement &&
      (G->Code == StatementCode::Create || G->Code == StatementCode::Insert))
    return false;
  return true;
}

// ---- WHERE and filters ----

void TVXLExprValidater::ValidateWhere(TVXLExprToken* Query) {
  TVXLExprToken* Where = Query->Arg(QueryArg::Where);
  if (!Where) return;
  Where->Parent = Query;
  {
    TConditionModeRestore Mode(ConditionMode, true);
    for (int32_t K = 0; K < Where->ArgCount(); ++K) {
      if (!Where->Arg(K)) continue;
      ValidateToken(Where->Arg(K), Where);
      CheckType(Where->Arg(K), {DataTypeBoolean}, {0});
      Where->ArgSlot(K) = PushNotDown(std::move(Where->ArgSlot(K)), false);
      Where->Arg(K)->Parent = Where;
    }
  }
  // An outer join whose NULL row WHERE drops is walked as an inner one,
  // whose table the WHERE terms of its own then filter.
  InnerJoinsWhereRequires(Query, Where);
  PushDownWhere(Query);
}

void TVXLExprValidater::PushDownWhere(TVXLExprToken* Query) {
  TVXLExprToken* Where = Query->Arg(QueryArg::Where);
  if (!Where) return;
  for (int32_t K = 0; K < Where->ArgCount();) {
    std::unique_ptr<TVXLExprToken>& Slot = Where->ArgSlot(K);
    if (Slot && TryPushCondition(Query, Slot))
      Where->DeleteArg(K);
    else
      ++K;
  }
}

void TVXLExprValidater::MoveToFilter(TVXLExprToken* Target, std::unique_ptr<TVXLExprToken>& Slot) {
  TVXLExprToken* Filters = EnsureClause(Target, TableRefArg::Conditions);
  Slot->Parent = Filters;
  Filters->AddArg(std::move(Slot));
}

// Moves the condition in Slot into the filter list of the one table of the
// query it reads (the first table when it reads none) unless that table is
// on the inner side of an outer join; answers whether it moved. Over
// several tables, a condition with a volatile call (a function that may
// differ between calls or have effects, a routine) stays: it is tested on
// each whole combination of the rows, not once per row of one table.
bool TVXLExprValidater::TryPushCondition(TVXLExprToken* Query, std::unique_ptr<TVXLExprToken>& Slot) {
  TVXLExprToken* C = Slot.get();
  TVXLExprToken* From = Query->Arg(QueryArg::From);
  const bool Correlated = ContainsCorrelatedQuery(C);
  const TVXLExprTokens Tables = QueryTablesOf(C, From);
  const bool Stays = From->ArgCount() > 1 && ContainsVolatileCall(C);
  auto Move = [&]() {
    TVXLExprToken* Target = Tables.empty() ? From->Arg(0) : Tables.front();
    if (!Target || Stays || JoinChainContains(Query, JoinCode::LeftOuter, Target)) return false;
    MoveToFilter(Target, Slot);
    return true;
  };
  if (!ReferencesColumn(C) && !Correlated) return Move();
  if (IsComparison(C)) {
    if (!ReferencesColumn(C->Left.get()) && ReferencesColumn(C->Right.get()) && Reversible(C)) ReverseOperands(C);
    if (Tables.size() >= 2 || Correlated) return false;
    return Move();
  }
  if (IsAndOrCondition(C)) {
    if (Tables.size() < 2 && !Correlated) return Move();
    if (C->Code == OperatorCode::Or) return false;
    return TakeAndChainApart(
        From, Slot, [&](std::unique_ptr<TVXLExprToken>& Part) { return TryPushCondition(Query, Part); },
        [](size_t, bool) { return false; });
  }
  if ((C->Kind == TokenKind::Predicate || C->Kind == TokenKind::Function) && !Correlated && Tables.size() < 2)
    return Move();
  return false;
}

void TVXLExprValidater::PushDownJoinConditions(TVXLExprToken* Query) {
  for (const auto& T : Query->Arg(QueryArg::From)->Args()) {
    TVXLExprToken* Joins = T ? T->Arg(TableRefArg::Joins) : nullptr;
    if (!Joins) continue;
    for (int32_t K = 0; K < Joins->ArgCount();) {
      TVXLExprToken* J = Joins->Arg(K);
      if (!J || J->Code == JoinCode::Comma) {
        ++K;
        continue;
      }
      for (int32_t I = 0; I < J->ArgCount();) {
        std::unique_ptr<TVXLExprToken>& Slot = J->ArgSlot(I);
        if (Slot && TryMoveJoinCondition(Query, J, Slot))
          J->DeleteArg(I);
        else
          ++I;
      }
      // Every condition became a filter: the join is a plain product. It
      // stays in the list as a comma join, which is what brings the joined
      // table into the walk; without it that table would stand on one row.
      if (J->ArgCount() == 0) J->Code = JoinCode::Comma;
      ++K;
    }
  }
}

// An INNER join's condition that reads one table becomes that table's
// filter, unless that table is an earlier one that may stand on an outer
// join's NULL row; one that reads no table becomes the joined table's. An outer join's condition only ever becomes a filter of
// the table the join brings in, and the join keeps at least one condition:
// anything else would drop the rows the outer join must keep.
bool TVXLExprValidater::TryMoveJoinCondition(TVXLExprToken* Query, TVXLExprToken* Join,
                                             std::unique_ptr<TVXLExprToken>& Slot) {
  TVXLExprToken* C = Slot.get();
  TVXLExprToken* From = Query->Arg(QueryArg::From);
  const bool Outer = Join->Code == JoinCode::LeftOuter;
  const bool Last = Join->ArgCount() == 1 && Join->Arg(0) == C;
  // A correlated sub-query may read any table of the join (the joined row
  // among them): it stays in the join, as in WHERE it stays out of the
  // filters of single tables.
  bool Correlated = ContainsCorrelatedQuery(C);
  TVXLExprTokens Tables = QueryTablesOf(C, From);
  // Unless every row its sub-queries read is the joined table's: the
  // condition then tests that table's rows alone, and as their filter each
  // row is tested once, not once for every combination it joins. (A
  // comparison with a sub-query as an operand still stays: its operands
  // hold no column reference.)
  if (Correlated && (Tables.empty() || (Tables.size() == 1 && Tables.front() == Join->JoinedTableRef())) &&
      ReadsNoRowBut(C, Join->JoinedTableRef())) {
    Correlated = false;
    Tables = {Join->JoinedTableRef()};
  }
  // As in WHERE, a condition with a volatile call stays where every pair
  // of rows is tested.
  auto Move = [&]() {
    // A condition reading no table decides whether the joined table has
    // rows to join at all, for an inner join as for an outer one. It never
    // goes to a table before the join: that may be the table a RIGHT JOIN
    // keeps (stored first, as its LEFT OUTER JOIN), whose rows the inner
    // join's condition must not drop.
    TVXLExprToken* Target = !Tables.empty() ? Tables.front() : Join->JoinedTableRef();
    if (!Target || ContainsVolatileCall(C)) return false;
    if (Outer && (Target != Join->JoinedTableRef() || Last)) return false;
    // A table before the join that an outer join brings in (or one
    // inner-joined below such a table) may stand on that join's NULL row:
    // as its filter the condition would only give way to the NULL row,
    // which the combination then keeps where the join must drop it. The
    // table this join brings in has no NULL row of its own.
    if (Target != Join->JoinedTableRef() && JoinChainContains(Query, JoinCode::LeftOuter, Target)) return false;
    // Inside the tables of an outer join of a whole item (X RIGHT JOIN B),
    // the join only decides which combinations of X there are: when none
    // meets it, B's rows still come, with the NULL row of X. A table outside
    // X (an earlier comma item) must keep its rows for that NULL row.
    if (Target != Join->JoinedTableRef() &&
        EnclosingGroup(From, Join->JoinedTableRef()) != EnclosingGroup(From, Target))
      return false;
    MoveToFilter(Target, Slot);
    return true;
  };
  if (IsComparison(C)) {
    const bool L = ReferencesColumn(C->Left.get());
    const bool R = ReferencesColumn(C->Right.get());
    if (L == R) return false;
    if (!L && Reversible(C)) ReverseOperands(C);
    if (Tables.size() >= 2 || Correlated) return false;
    return Move();
  }
  if (IsAndOrCondition(C)) {
    if (Tables.size() < 2 && !Correlated) return Move();
    if (C->Code == OperatorCode::Or) return false;
    // An outer join's last condition keeps a part: the top link keeps its
    // right operand when its left one moved.
    return TakeAndChainApart(
        From, Slot, [&](std::unique_ptr<TVXLExprToken>& Part) { return TryMoveJoinCondition(Query, Join, Part); },
        [&](size_t Index, bool LeftMoved) { return Index == 0 && Outer && Last && LeftMoved; });
  }
  if ((C->Kind == TokenKind::Predicate || C->Kind == TokenKind::Function) && Tables.size() < 2 && !Correlated)
    return Move();
  return false;
}

// ---- GROUP BY, HAVING, set operations, ORDER BY, options ----

void TVXLExprValidater::ValidateGroupBy(TVXLExprToken* Query) {
  TVXLExprToken* GroupBy = Query->Arg(QueryArg::GroupBy);
  if (!GroupBy) return;
  GroupBy->Parent = Query;
  if (GroupBy->ArgCount() > MaxSortColumns)
    RaiseInvalidExpression(GroupBy->Arg(0) ? GroupBy->Arg(0)->Arg(0) : GroupBy,
                           FormatVXLMessage("the maximum number of GROUP BY columns (%s) exceeded", {"256"}));
  for (const auto& Item : GroupBy->Args()) {
    if (!Item) continue;
    Item->Parent = GroupBy;
    TVXLExprToken* E = Item->Arg(0);
    if (!E) RaiseExpected(Item.get(), "column expression");
    E->Parent = Item.get();
    ResolveCollations(Item.get());
    if (ContainsAggregate(E)) RaiseInvalidExpression(E, "aggregate functions not allowed in the GROUP BY clause");
    ResolveToSelectColumn(Query, E, false, false, true, Item.get());
  }
}

void TVXLExprValidater::ValidateHaving(TVXLExprToken* Query) {
  TVXLExprToken* Having = Query->Arg(QueryArg::Having);
  if (!Having) return;
  const TVXLExprToken* GroupBy = Query->Arg(QueryArg::GroupBy);
  if (!GroupBy || GroupBy->ArgCount() == 0)
    RaiseInvalidExpression(Having, "the necessary GROUP BY clause is missing");
  CheckAggregates(Query, Having, true, Query);
  ValidateToken(Having, Query);
  CheckType(Having, {DataTypeBoolean}, {0});
  ReadGroupValuesInSubQueries(Query, Having, false);
}

// HAVING runs over the groups once every source row is read, so the
// sub-queries in it read the columns of this query's tables as the rest of
// HAVING does: from the group's row of the result, through the select
// column of the same expression (a hidden one when there is none). The
// reference keeps its kind and names; its table reference becomes that
// select column.
void TVXLExprValidater::ReadGroupValuesInSubQueries(TVXLExprToken* Query, TVXLExprToken* Token, bool InSubQuery) {
  if (!Token) return;
  if (Token->Kind == TokenKind::BinaryOperator) {
    WalkChainUp(
        Token, [&](TVXLExprToken* First) { ReadGroupValuesInSubQueries(Query, First, InSubQuery); },
        [&](TVXLExprToken* T) {
          ReadGroupValuesInSubQueries(Query, T->Right.get(), InSubQuery);
          for (const auto& A : T->Args()) ReadGroupValuesInSubQueries(Query, A.get(), InSubQuery);
        });
    return;
  }
  if (Token->Kind == TokenKind::Query) InSubQuery = true;
  if (InSubQuery && Token->Kind == TokenKind::ColumnReference && Token->TableRef() &&
      Token->TableRef()->Kind == TokenKind::TableReference && FindEnclosingQuery(Token->TableRef()) == Query) {
    TVXLExprToken* Match = nullptr;
    for (const auto& SC : Query->Arg(QueryArg::SelectList)->Args())
      if (SC && ExprsMatch(SC->Arg(0), Token)) {
        Match = SC.get();
        break;
      }
    if (!Match) Match = AddHiddenColumn(Query, Token, true);
    Token->SetTableRef(Match);
    return;
  }
  ReadGroupValuesInSubQueries(Query, Token->Left.get(), InSubQuery);
  ReadGroupValuesInSubQueries(Query, Token->Right.get(), InSubQuery);
  for (const auto& A : Token->Args()) ReadGroupValuesInSubQueries(Query, A.get(), InSubQuery);
}

void TVXLExprValidater::ValidateSetOperation(TVXLExprToken* Query) {
  TVXLExprToken* Next = Query->Arg(QueryArg::SetOperand);
  if (!Next) return;
  ValidateQuery(Next, Query);
  TVXLExprToken* Mine = Query->Arg(QueryArg::SelectList);
  TVXLExprToken* Theirs = Next->Arg(QueryArg::SelectList);
  const int32_t Count = VisibleColumnCount(Mine);
  if (Count != VisibleColumnCount(Theirs)) RaiseInvalidExpression(Theirs->Arg(0), "column counts do not match");
  const TVXLExprToken* Op = Next->Arg(QueryArg::SetOperation);
  const bool Distinct = Op && (Op->Code == ClauseCode::Union || Op->Code == ClauseCode::Except ||
                               Op->Code == ClauseCode::Intersect);
  for (int32_t I = 0; I < Count; ++I) {
    TVXLExprToken* A = Mine->Arg(I);
    TVXLExprToken* B = Theirs->Arg(I);
    if (!A || !B) continue;
    CheckAssignable(B, A);
    if (Distinct) {
      CheckNotLOB(A);
      CheckNotLOB(B);
    }
    WidenResultType(A, B);
  }
}

void TVXLExprValidater::ValidateOrderBy(TVXLExprToken* Query, bool AggregatesOnly) {
  TVXLExprToken* OrderBy = Query->Arg(QueryArg::OrderBy);
  if (!OrderBy) return;
  OrderBy->Parent = Query;
  if (OrderBy->ArgCount() == 0) return;
  TVXLExprToken* First = OrderBy->Arg(0) && OrderBy->Arg(0)->Arg(0) ? OrderBy->Arg(0)->Arg(0) : OrderBy;
  if (AggregatesOnly) RaiseInvalidExpression(First, "ORDER BY clause not allowed");
  if (OrderBy->ArgCount() > MaxSortColumns)
    RaiseInvalidExpression(First, FormatVXLMessage("the maximum number of ORDER BY columns (%s) exceeded", {"256"}));
  for (const auto& Item : OrderBy->Args()) {
    if (!Item) continue;
    Item->Parent = OrderBy;
    TVXLExprToken* E = Item->Arg(0);
    if (!E) RaiseExpected(Item.get(), "column expression");
    E->Parent = Item.get();
    ResolveCollations(Item.get());
    ResolveToSelectColumn(Query, E, false, false, true, Item.get());
  }
}

void TVXLExprValidater::ValidateQueryOptions(TVXLExprToken* Query) {
  for (int32_t I = QueryArg::Options; I < Query->ArgCount(); ++I) {
    TVXLExprToken* Option = Query->Arg(I);
    if (!Option) continue;
    Option->Parent = Query;
    if (Option->Code != ClauseCode::Range) continue;
    for (int32_t K = 0; K < 2; ++K) {
      TVXLExprToken* Bound = Option->Arg(K);
      if (!Bound) continue;
      ValidateToken(Bound, Option);
      CheckKind(Bound, {TokenKind::Constant, TokenKind::DynamicParamReference});
      if (IsDynamicParameter(Bound)) TypeDynamicParameter(Bound, DataTypeInteger, 0, 0);
      CheckInteger(Bound);
    }
  }
}

// ---- Select-column binding ----

TVXLExprToken* TVXLExprValidater::AddHiddenColumn(TVXLExprToken* Query, const TVXLExprToken* Expr, bool Validate) {
  TVXLExprToken* List = Query->Arg(QueryArg::SelectList);
  auto SC = NewToken(TokenKind::SelectColumn, 0);
  SC->SetHidden(true);
  SC->SetColumnNo(List->ArgCount());
  SC->Line = Expr->Line;
  SC->Column = Expr->Column;
  SC->Parent = List;
  TVXLExprToken* Column = SC.get();
  Column->AddArg(CloneUnmarked(Expr))->Parent = Column;
  List->AddArg(std::move(SC));
  if (Validate) ValidateToken(Column->Arg(0), Column);
  FinishSelectColumn(Query, Column);
  return Column;
}

void TVXLExprValidater::MakeColumnPositionRef(TVXLExprToken* Expr, TVXLExprToken* SelectColumn,
                                              bool SkipLOBCheck) {
  FreeChildren(Expr);
  if (Expr->DatabaseOpened()) {
    Expression->CloseQualifiedDatabase(Expr);
    Expr->SetDatabaseOpened(false);
  }
  Expr->Kind = TokenKind::SortColumn;
  Expr->Code = 0;
  Expr->Text.clear();
  Expr->SetSchemaName(std::string());
  Expr->SetTableRef(SelectColumn);
  Expr->AssignTypeAttributes(*SelectColumn);
  if (!SkipLOBCheck) CheckNotLOB(Expr);
}

void TVXLExprValidater::ResolveToSelectColumn(TVXLExprToken* Query, TVXLExprToken* Expr, bool OnlyCheck,
                                              bool SkipLOBCheck, bool Resolve, TVXLExprToken* Parent) {
  TVXLExprToken* List = Query->Arg(QueryArg::SelectList);
  if (!List || !Expr) return;
  TVXLExprToken* Match = nullptr;
  // Only a bare name may name a select column: a qualified one names its
  // table's column, which another table's column of that name is not.
  if (Resolve && Expr->Kind == TokenKind::ColumnReference && Expr->SchemaName().empty())
    for (const auto& SC : List->Args())
      if (SC && SameText(SC->Alias(), Expr->Name)) {
        Match = SC.get();
        break;
      }
  // A check for another query of a set operation changes nothing: the
  // expression belongs to that query's scope.
  if (OnlyCheck) return;
  if (!Match) {
    if (Resolve) ValidateToken(Expr, Parent);
    for (const auto& SC : List->Args())
      if (SC && ExprsMatch(SC->Arg(0), Expr)) {
        Match = SC.get();
        break;
      }
  }
  if (!Match) Match = AddHiddenColumn(Query, Expr, true);
  MakeColumnPositionRef(Expr, Match, SkipLOBCheck);
}

// ---- Aggregates ----

void TVXLExprValidater::CheckAggregates(TVXLExprToken* Query, TVXLExprToken* Token, bool InHaving,
                                        TVXLExprToken* Parent) {
  if (!Token) return;
  Token->Parent = Parent;
  switch (Token->Kind) {
    case TokenKind::Function:
      if (!IsAggregateCode(Token->Code)) {
        for (const auto& A : Token->Args()) CheckAggregates(Query, A.get(), InHaving, Token);
        break;
      }
      if (ContainsAggregate(Token->Arg(0)))
        RaiseInvalidExpression(Token->Arg(0), "nested aggregate functions not allowed");
      if (Parent && Parent->Kind == TokenKind::SelectColumn) {
        // The executor computes these from partial results kept in (mostly
        // hidden) select columns.
        std::vector<uint8_t> Parts;
        if (Token->Code == FunctionCode::Avg)
          Parts = {FunctionCode::Sum, FunctionCode::Count};
        else if (Token->Code == FunctionCode::RunSum)
          Parts = {FunctionCode::Sum};
        else if (Token->Code == FunctionCode::StdDev)
          Parts = {FunctionCode::Sum, FunctionCode::SumSquare, FunctionCode::Count};
        if (Parts.empty() || Token->ArgCount() != 1) break;
        std::vector<std::unique_ptr<TVXLExprToken>> Copies;
        for (uint8_t Code : Parts) {
          Copies.push_back(CloneUnmarked(Token));
          Copies.back()->Code = Code;
        }
        const int32_t FirstPart = Token->ArgCount();
        for (auto& Copy : Copies) Token->AddArg(std::move(Copy))->Parent = Token;
        for (int32_t I = FirstPart; I < Token->ArgCount(); ++I)
          ResolveToSelectColumn(Query, Token->Arg(I), false, true, false, Token);
      } else {
        ResolveToSelectColumn(Query, Token, false, true, false, Parent);
      }
      break;
    case TokenKind::Predicate:
      for (const auto& A : Token->Args()) CheckAggregates(Query, A.get(), InHaving, Token);
      break;
    case TokenKind::BinaryOperator:
      WalkChainUp(
          Token, [](TVXLExprToken*) {},
          [&](TVXLExprToken* T) {
            if (!IsChainLink(T->Left.get())) CheckAggregates(Query, T->Left.get(), InHaving, T);
            CheckAggregates(Query, T->Right.get(), InHaving, T);
          });
      break;
    case TokenKind::UnaryOperator:
      CheckAggregates(Query, Token->Left.get(), InHaving, Token);
      break;
    case TokenKind::ColumnReference:
      if (InHaving) ResolveToSelectColumn(Query, Token, false, true, true, Parent);
      break;
    default:
      break;
  }
}

TVXLExprValidater::TAggregateMix TVXLExprValidater::CheckAggregateMix(TVXLExprToken* Token) {
  if (!Token) return {};
  auto Pair = [this](TVXLExprToken* A, const TAggregateMix& AMix, TVXLExprToken* B, const TAggregateMix& BMix) {
    if (AMix.Aggregate && BMix.Plain)
      RaiseInvalidExpression(FirstColumnOf(B), "non-aggregated column references not allowed");
    if (AMix.Plain && BMix.Aggregate)
      RaiseInvalidExpression(FirstColumnOf(A), "non-aggregated column references not allowed");
  };
  switch (Token->Kind) {
    case TokenKind::ColumnReference:
      return {true, false};
    case TokenKind::UnaryOperator:
      return CheckAggregateMix(Token->Left.get());
    case TokenKind::BinaryOperator: {
      // Up a chain's spine in a loop: L is what the part left of each
      // operator holds.
      TAggregateMix L;
      WalkChainUp(
          Token, [&](TVXLExprToken* First) { L = CheckAggregateMix(First); },
          [&](TVXLExprToken* T) {
            const TAggregateMix R = CheckAggregateMix(T->Right.get());
            Pair(T->Left.get(), L, T->Right.get(), R);
            L = {L.Plain || R.Plain, L.Aggregate || R.Aggregate};
          });
      return L;
    }
    case TokenKind::Function:
      if (IsAggregateCode(Token->Code)) return {false, true};
      [[fallthrough]];
    case TokenKind::Predicate: {
      TAggregateMix Any;
      std::vector<TAggregateMix> Mix;
      for (const auto& A : Token->Args()) {
        Mix.push_back(CheckAggregateMix(A.get()));
        Any.Plain = Any.Plain || Mix.back().Plain;
        Any.Aggregate = Any.Aggregate || Mix.back().Aggregate;
      }
      for (size_t I = 0; I + 1 < Mix.size(); ++I)
        Pair(Token->Arg(static_cast<int32_t>(I)), Mix[I], Token->Arg(static_cast<int32_t>(I) + 1), Mix[I + 1]);
      return Any;
    }
    default:
      return {};
  }
}

}  // namespace vxl
