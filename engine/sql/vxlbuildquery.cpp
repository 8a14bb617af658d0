// Text builder: queries and the INSERT, UPDATE and DELETE statements.
#include "sql/vxlbuilder.h"

#include <vector>

#include "sql/vxltoken.h"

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
      if (Join == nullptr || Join->JoinedTableRef != TableRef) continue;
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

void TVXLExprBuilder::BuildJoins(const TVXLExprToken* TableRef, bool TablePrinted) {
  const TVXLExprToken* Joins = TableRef->Arg(TableRefArg::Joins);
  if (Joins == nullptr) return;
  bool First = true;
  for (const auto& Join : Joins->Args()) {
    if (!IsExplicitJoin(Join.get())) continue;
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
    Append(JoinWords(Join->Code));
    AppendChar(' ');
    BuildToken(Join->JoinedTableRef);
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
}

void TVXLExprBuilder::BuildFromList(const TVXLExprToken* From) {
  LineBreak();
  Append("FROM");
  if (From == nullptr) return;
  bool AnyPrinted = false;
  bool PreviousHadJoins = false;
  for (const auto& TableRef : From->Args()) {
    if (TableRef == nullptr) continue;
    bool Explicit = false;
    bool Comma = false;
    FindJoinsTo(From, TableRef.get(), Explicit, Comma);
    const bool Printed = !Explicit || Comma;
    if (Printed) {
      if (!AnyPrinted) {
        AppendChar(' ');
      } else {
        AppendChar(',');
        if (PreviousHadJoins)
          LineBreak();
        else
          AppendChar(' ');
      }
      BuildToken(TableRef.get());
      AnyPrinted = true;
      PreviousHadJoins = false;
    }
    const int32_t Before = Text_.Length();
    BuildJoins(TableRef.get(), Printed);
    if (Text_.Length() != Before) PreviousHadJoins = true;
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
      if (Column == nullptr || Column->Hidden) continue;
      if (!First) AppendChar(',');
      First = false;
      LineBreak();
      BuildExpression(Column->Arg(0));
      if (!Column->Alias.empty()) {
        Append(" AS ");
        AppendQuotedName(Column->Alias);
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
