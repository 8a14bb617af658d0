// Text builder: queries and the INSERT, UPDATE and DELETE statements.
#include "sql/vxlbuilder.h"

#include <vector>

#include "sql/vxltoken.h"
#include "sql/vxltreealgebra.h"

namespace vxl {

namespace {

const char* SetOperationWords(uint8_t Code) {
  switch (Code) {
    case ClauseCode::Union: return "UNION";
    case ClauseCode::UnionAll: return "UNION ALL";
    case ClauseCode::Except: return "EXCEPT";
    case ClauseCode::ExceptAll: return "EXCEPT ALL";
    case ClauseCode::Intersect: return "INTERSECT";
    case ClauseCode::IntersectAll: return "INTERSECT ALL";
    default: return "";
  }
}

const char* JoinWords(uint8_t Code) {
  switch (Code) {
    case JoinCode::Inner: return "INNER JOIN";
    case JoinCode::LeftOuter: return "LEFT OUTER JOIN";
    case JoinCode::RightOuter: return "RIGHT OUTER JOIN";
    default: return "";
  }
}

bool IsExplicitJoin(const TVXLExprToken* Join) {
  return Join != nullptr && Join->Kind == TokenKind::Join && Join->Code != JoinCode::Comma;
}

// How a FROM list brings TableRef in: through an explicit join of some table
// of the list, and through a comma join.
void FindJoinsTo(const TVXLExprToken* From, const TVXLExprToken* TableRef, bool& Explicit, bool& Comma) {
  Explicit = false;
  Comma = false;
  for (const auto& Owner : From->Args()) {
    const TVXLExprToken* Joins = Owner != nullptr ? Owner->Arg(TableRefArg::Joins) : nullptr;
    if (Joins == nullptr) continue;
    for (const auto& Join : Joins->Args()) {
      if (Join == nullptr || Join->JoinedTableRef() != TableRef) continue;
      if (Join->Code == JoinCode::Comma)
        Comma = true;
      else if (IsExplicitJoin(Join.get()))
        Explicit = true;
    }
  }
}

// The table reference a DML statement's query targets.
const TVXLExprToken* TargetOf(const TVXLExprToken* Query) {
  const TVXLExprToken* From = Query != nullptr ? Query->Arg(QueryArg::From) : nullptr;
  return From != nullptr ? From->Arg(0) : nullptr;
}

}  // namespace

// Each printed condition of a list joined by AND: the first stands as the
// left operand of AND, the later ones as right operands.
static constexpr int32_t FirstConditionLevel = 2;
static constexpr int32_t LaterConditionLevel = 3;

// The FROM list as the parser reads it back. A RIGHT OUTER JOIN is kept as
// a LEFT OUTER JOIN held by the right-hand table, which the list places just
// before the table joined last; when that table is also brought in by
// another join (A LEFT JOIN B ... RIGHT JOIN C stores C -> B beside A -> B),
// the right-hand table is printed as RIGHT OUTER JOIN right after the table it
// joins enters the text, never as a second FROM entry that names it again.
struct TVXLExprBuilder::TFromState {
  // Table references already in the text.
  std::vector<const TVXLExprToken*> Introduced;
  // Tables printed as RIGHT OUTER JOIN: the table, the join it holds, and
  // whether it has been printed.
  struct TRightJoin {
    const TVXLExprToken* Table;
    const TVXLExprToken* Join;
    bool Printed;
  };
  std::vector<TRightJoin> RightJoins;

  bool IsRightJoined(const TVXLExprToken* Table) const {
    for (const TRightJoin& R : RightJoins)
      if (R.Table == Table) return true;
    return false;
  }
};

namespace {

// The first explicit join a table reference holds.
const TVXLExprToken* FirstExplicitJoin(const TVXLExprToken* TableRef) {
  const TVXLExprToken* Joins = TableRef->Arg(TableRefArg::Joins);
  if (Joins == nullptr) return nullptr;
  for (const auto& Join : Joins->Args())
    if (IsExplicitJoin(Join.get())) return Join.get();
  return nullptr;
}

bool IsLinked(const TVXLExprToken* From, const TVXLExprToken* TableRef) {
  bool Explicit = false;
  bool Comma = false;
  FindJoinsTo(From, TableRef, Explicit, Comma);
  return Explicit || Comma;
}

}  // namespace

void TVXLExprBuilder::BuildJoin(const char* Words, const TVXLExprToken* Table, const TVXLExprToken* Join) {
  Append(Words);
  AppendChar(' ');
  BuildToken(Table);
  Append(" ON");
  const int32_t Count = Join->ArgCount();
  for (int32_t I = 0; I < Count; ++I) {
    Append(I == 0 ? " " : " AND ");
    if (Count == 1)
      BuildExpression(Join->Arg(I));
    else
      BuildOperand(Join->Arg(I), I == 0 ? FirstConditionLevel : LaterConditionLevel);
  }
}

void TVXLExprBuilder::Introduce(const TVXLExprToken* TableRef, TFromState& State) {
  State.Introduced.push_back(TableRef);
  for (TFromState::TRightJoin& R : State.RightJoins) {
    if (R.Printed || R.Join->JoinedTableRef() != TableRef) continue;
    R.Printed = true;
    AppendChar(' ');
    BuildJoin("RIGHT OUTER JOIN", R.Table, R.Join);
    Introduce(R.Table, State);
  }
}

void TVXLExprBuilder::BuildJoins(const TVXLExprToken* TableRef, bool TablePrinted, TFromState& State) {
  const TVXLExprToken* Joins = TableRef->Arg(TableRefArg::Joins);
  if (Joins == nullptr) return;
  bool First = true;
  for (const auto& Join : Joins->Args()) {
    if (!IsExplicitJoin(Join.get())) continue;
    // A right-joined table's own join was printed as its RIGHT OUTER JOIN.
    if (State.IsRightJoined(TableRef) && Join.get() == FirstExplicitJoin(TableRef)) continue;
    if (First) {
      if (TablePrinted)
        AppendChar(' ');
      else
        LineBreak();
    } else {
      AppendChar(',');
      LineBreak();
    }
    First = false;
    BuildJoin(JoinWords(Join->Code), Join->JoinedTableRef(), Join.get());
    Introduce(Join->JoinedTableRef(), State);
  }
}

namespace {

std::vector<const TVXLExprToken*> ExplicitJoins(const TVXLExprToken* TableRef) {
  std::vector<const TVXLExprToken*> Result;
  const TVXLExprToken* Joins = TableRef->Arg(TableRefArg::Joins);
  if (Joins != nullptr)
    for (const auto& Join : Joins->Args())
      if (IsExplicitJoin(Join.get()) && Join->JoinedTableRef() != nullptr) Result.push_back(Join.get());
  return Result;
}

bool HoldsGroupJoin(const TVXLExprToken* From) {
  for (const auto& TableRef : From->Args())
    if (TableRef != nullptr)
      for (const TVXLExprToken* Join : ExplicitJoins(TableRef.get()))
        if (IsGroupJoin(Join)) return true;
  return false;
}

// A well-formed join tree is no deeper than its tables; the bound stops a
// damaged one whose joins form a cycle.
constexpr int32_t MaxJoinDepth = 256;

}  // namespace

void TVXLExprBuilder::BuildJoinsBelow(const TVXLExprToken* TableRef, size_t Skip, int32_t Depth) {
  if (Depth > MaxJoinDepth) return;
  const std::vector<const TVXLExprToken*> Joins = ExplicitJoins(TableRef);
  for (size_t K = Skip; K < Joins.size(); ++K) {
    AppendChar(' ');
    BuildJoin(JoinWords(Joins[K]->Code), Joins[K]->JoinedTableRef(), Joins[K]);
    BuildJoinsBelow(Joins[K]->JoinedTableRef(), 0, Depth + 1);
  }
}

void TVXLExprBuilder::BuildItem(const TVXLExprToken* Root, int32_t Depth) {
  if (Depth > MaxJoinDepth) return;
  const std::vector<const TVXLExprToken*> Joins = ExplicitJoins(Root);
  if (!Joins.empty() && IsGroupJoin(Joins[0])) {
    BuildItem(Joins[0]->JoinedTableRef(), Depth + 1);
    AppendChar(' ');
    BuildJoin("RIGHT OUTER JOIN", Root, Joins[0]);
    BuildJoinsBelow(Root, 1, Depth + 1);
    return;
  }
  BuildToken(Root);
  BuildJoinsBelow(Root, 0, Depth + 1);
}

void TVXLExprBuilder::BuildFromItems(const TVXLExprToken* From) {
  bool AnyPrinted = false;
  for (const auto& TableRef : From->Args()) {
    if (TableRef == nullptr) continue;
    bool Explicit = false;
    bool Comma = false;
    FindJoinsTo(From, TableRef.get(), Explicit, Comma);
    if (Explicit) continue;
    Append(AnyPrinted ? ", " : " ");
    AnyPrinted = true;
    BuildItem(TableRef.get(), 0);
  }
}

void TVXLExprBuilder::BuildFromList(const TVXLExprToken* From) {
  LineBreak();
  Append("FROM");
  if (From == nullptr) return;
  if (HoldsGroupJoin(From)) {
    BuildFromItems(From);
    return;
  }

  // Tables that no join brings in but that hold a LEFT OUTER JOIN to a table
  // brought in otherwise are right joins. When nothing else brings that
  // table in, the first such table starts the chain and holds a LEFT join.
  TFromState State;
  std::vector<const TVXLExprToken*> Starters;
  for (const auto& TableRef : From->Args()) {
    if (TableRef == nullptr || IsLinked(From, TableRef.get())) continue;
    const TVXLExprToken* Join = FirstExplicitJoin(TableRef.get());
    if (Join == nullptr || Join->Code != JoinCode::LeftOuter || Join->JoinedTableRef() == nullptr) continue;
    State.RightJoins.push_back({TableRef.get(), Join, false});
  }
  for (size_t I = 0; I < State.RightJoins.size();) {
    const TVXLExprToken* Target = State.RightJoins[I].Join->JoinedTableRef();
    // Brought in by a join that is not a candidate's own?
    bool Otherwise = false;
    for (const auto& Owner : From->Args()) {
      const TVXLExprToken* Joins = Owner != nullptr ? Owner->Arg(TableRefArg::Joins) : nullptr;
      if (Joins == nullptr) continue;
      for (const auto& Join : Joins->Args())
        if (Join != nullptr && Join->JoinedTableRef() == Target &&
            !(State.IsRightJoined(Owner.get()) && Join.get() == FirstExplicitJoin(Owner.get())))
          Otherwise = true;
    }
    bool Starter = !Otherwise;
    for (const TVXLExprToken* S : Starters)
      if (S->Arg(TableRefArg::Joins) != nullptr && FirstExplicitJoin(S)->JoinedTableRef() == Target) Starter = false;
    if (Starter) {
      Starters.push_back(State.RightJoins[I].Table);
      State.RightJoins.erase(State.RightJoins.begin() + static_cast<std::ptrdiff_t>(I));
    } else {
      ++I;
    }
  }

  bool AnyPrinted = false;
  bool PreviousHadJoins = false;
  auto PrintEntry = [&](const TVXLExprToken* TableRef) {
    if (!AnyPrinted) {
      AppendChar(' ');
    } else {
      AppendChar(',');
      if (PreviousHadJoins)
        LineBreak();
      else
        AppendChar(' ');
    }
    BuildToken(TableRef);
    AnyPrinted = true;
    PreviousHadJoins = false;
  };
  for (const auto& TableRef : From->Args()) {
    if (TableRef == nullptr || State.IsRightJoined(TableRef.get())) continue;
    bool Explicit = false;
    bool Comma = false;
    FindJoinsTo(From, TableRef.get(), Explicit, Comma);
    const bool Printed = !Explicit || Comma;
    if (Printed) PrintEntry(TableRef.get());
    const int32_t Before = Text_.Length();
    if (Printed) Introduce(TableRef.get(), State);
    BuildJoins(TableRef.get(), Printed, State);
    if (Text_.Length() != Before) PreviousHadJoins = true;
  }
  // A right join whose table never entered the text (a tree not built by
  // the parser) still prints, as an entry of its own.
  for (TFromState::TRightJoin& R : State.RightJoins) {
    if (R.Printed) continue;
    R.Printed = true;
    PrintEntry(R.Table);
    AppendChar(' ');
    BuildJoin(JoinWords(R.Join->Code), R.Join->JoinedTableRef(), R.Join);
  }
}

void TVXLExprBuilder::BuildWhere(const TVXLExprToken* From, const TVXLExprToken* Where) {
  // The conditions pushed down to the tables come first, then the clause's.
  std::vector<const TVXLExprToken*> Conditions;
  if (From != nullptr)
    for (const auto& TableRef : From->Args()) {
      const TVXLExprToken* Attached = TableRef != nullptr ? TableRef->Arg(TableRefArg::Conditions) : nullptr;
      if (Attached == nullptr) continue;
      for (const auto& Condition : Attached->Args())
        if (Condition != nullptr) Conditions.push_back(Condition.get());
    }
  if (Where != nullptr)
    for (const auto& Condition : Where->Args())
      if (Condition != nullptr) Conditions.push_back(Condition.get());
  for (size_t I = 0; I < Conditions.size(); ++I) {
    if (I == 0) {
      LineBreak();
      Append("WHERE ");
    } else {
      Append(" AND ");
    }
    if (Conditions.size() == 1)
      BuildExpression(Conditions[I]);
    else
      BuildOperand(Conditions[I], I == 0 ? FirstConditionLevel : LaterConditionLevel);
  }
}

void TVXLExprBuilder::BuildSortList(const char* Words, const TVXLExprToken* List) {
  if (List == nullptr || List->ArgCount() == 0) return;
  LineBreak();
  Append(Words);
  AppendChar(' ');
  bool First = true;
  for (const auto& Item : List->Args()) {
    if (Item == nullptr) continue;
    if (!First) Append(", ");
    First = false;
    BuildExpression(Item->Arg(0));
    for (int32_t I = 1; I < Item->ArgCount(); ++I) {
      const TVXLExprToken* Option = Item->Arg(I);
      if (Option == nullptr) continue;
      if (Option->Code == ClauseCode::Collate) {
        Append(" COLLATE ");
        BuildToken(Option->Arg(0));
      } else if (Option->Code == ClauseCode::Asc) {
        Append(" ASC");
      } else if (Option->Code == ClauseCode::Desc) {
        Append(" DESC");
      }
    }
  }
}

void TVXLExprBuilder::BuildQuery(const TVXLExprToken* Query, bool Nested) {
  if (Query == nullptr) return;
  const TVXLExprToken* SetOperation = Query->Arg(QueryArg::SetOperation);
  if (SetOperation != nullptr && IsSetOperationCode(SetOperation->Code)) Append(SetOperationWords(SetOperation->Code));
  LineBreak();
  if (Query->Parenthesized) AppendChar('(');
  if (Query->Code == ClauseCode::CorrelatedQuery || Query->Code == ClauseCode::UncorrelatedQuery || Nested)
    MultiLine = false;

  const TVXLExprToken* SelectList = Query->Arg(QueryArg::SelectList);
  Append(SelectList != nullptr && SelectList->Code == ClauseCode::Distinct ? "SELECT DISTINCT" : "SELECT ALL");
  if (SelectList != nullptr) {
    bool First = true;
    for (const auto& Column : SelectList->Args()) {
      if (Column == nullptr || Column->Hidden()) continue;
      if (!First) AppendChar(',');
      First = false;
      LineBreak();
      const TVXLExprToken* Expression = Column->Arg(0);
      BuildExpression(Expression);
      if (!Column->Alias().empty()) {
        // The grammar takes no AS after a column wildcard, only the bare
        // correlation name.
        const bool Star = Expression != nullptr && Expression->Kind == TokenKind::ColumnReference &&
                          Expression->Name == "*";
        Append(Star ? " " : " AS ");
        AppendQuotedName(Column->Alias());
      }
    }
  }

  const TVXLExprToken* From = Query->Arg(QueryArg::From);
  BuildFromList(From);
  BuildWhere(From, Query->Arg(QueryArg::Where));
  BuildSortList("GROUP BY", Query->Arg(QueryArg::GroupBy));
  if (const TVXLExprToken* Having = Query->Arg(QueryArg::Having)) {
    LineBreak();
    Append("HAVING ");
    BuildExpression(Having);
  }
  if (const TVXLExprToken* Operand = Query->Arg(QueryArg::SetOperand)) {
    LineBreak();
    BuildQuery(Operand, true);
  }
  BuildSortList("ORDER BY", Query->Arg(QueryArg::OrderBy));
  for (int32_t I = QueryArg::Options; I < Query->ArgCount(); ++I) {
    const TVXLExprToken* Option = Query->Arg(I);
    if (Option == nullptr) continue;
    switch (Option->Code) {
      case ClauseCode::Range:
        LineBreak();
        Append("RANGE ");
        BuildToken(Option->Arg(0));
        if (Option->Arg(1) != nullptr) {
          Append(" TO ");
          BuildToken(Option->Arg(1));
        }
        break;
      case ClauseCode::JoinOptimizeCosts: LineBreak(); Append("JOINOPTIMIZECOSTS"); break;
      case ClauseCode::NoJoinOptimize: LineBreak(); Append("NOJOINOPTIMIZE"); break;
      default: break;
    }
  }
  if (Query->Parenthesized) AppendChar(')');
}

// ---- Statements ----

void TVXLExprBuilder::BuildStatement(const TVXLExprToken* Token) {
  if (Token == nullptr) return;
  if (Token->Kind != TokenKind::Statement) {
    BuildExpression(Token);
    return;
  }
  switch (Token->Code) {
    case StatementCode::Insert: BuildInsert(Token); break;
    case StatementCode::Update: BuildUpdate(Token); break;
    case StatementCode::Delete: BuildDelete(Token); break;
    default: break;
  }
}

void TVXLExprBuilder::BuildInsert(const TVXLExprToken* Statement) {
  const TVXLExprToken* Query = Statement->Arg(0);
  LineBreak();
  Append("INSERT INTO ");
  BuildToken(TargetOf(Query));
  if (Query == nullptr) return;
  const TVXLExprToken* Items = Query->Arg(QueryArg::SelectList);
  // Items without a column (values beyond the column list) and items without
  // a value (columns beyond the values) are left out of their lists: the
  // parser makes them only at the end, so the shorter list reads back alike,
  // and an empty list would not read back at all.
  std::vector<const TVXLExprToken*> Columns;
  std::vector<const TVXLExprToken*> Values;
  if (Items != nullptr)
    for (const auto& Item : Items->Args()) {
      if (Item == nullptr) continue;
      if (Item->Left) Columns.push_back(Item->Left.get());
      if (Item->Right) Values.push_back(Item->Right.get());
    }
  if (!Columns.empty()) {
    LineBreak();
    AppendChar('(');
    for (size_t I = 0; I < Columns.size(); ++I) {
      if (I > 0) Append(", ");
      BuildToken(Columns[I]);
    }
    AppendChar(')');
  }
  if (const TVXLExprToken* Source = Query->Arg(QueryArg::InsertSource)) {
    LineBreak();
    BuildQuery(Source, true);
    return;
  }
  LineBreak();
  Append("VALUES (");
  for (size_t I = 0; I < Values.size(); ++I) {
    if (I > 0) Append(", ");
    BuildExpression(Values[I]);
  }
  AppendChar(')');
}

void TVXLExprBuilder::BuildUpdate(const TVXLExprToken* Statement) {
  const TVXLExprToken* Query = Statement->Arg(0);
  LineBreak();
  Append("UPDATE ");
  BuildToken(TargetOf(Query));
  if (Query == nullptr) return;
  LineBreak();
  Append("SET ");
  const TVXLExprToken* Items = Query->Arg(QueryArg::SelectList);
  bool First = true;
  if (Items != nullptr)
    for (const auto& Item : Items->Args()) {
      if (Item == nullptr) continue;
      if (!First) {
        AppendChar(',');
        LineBreak();
      }
      First = false;
      BuildToken(Item->Left.get());
      Append(" = ");
      BuildExpression(Item->Right.get());
    }
  // Conditions the optimiser attached to the target print even when the
  // WHERE clause itself was emptied: they still restrict the rows.
  BuildWhere(Query->Arg(QueryArg::From), Query->Arg(QueryArg::Where));
}

void TVXLExprBuilder::BuildDelete(const TVXLExprToken* Statement) {
  const TVXLExprToken* Query = Statement->Arg(0);
  LineBreak();
  Append("DELETE FROM ");
  BuildToken(TargetOf(Query));
  if (Query == nullptr) return;
  BuildWhere(Query->Arg(QueryArg::From), Query->Arg(QueryArg::Where));
}

}  // namespace vxl
