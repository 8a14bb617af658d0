// Name resolution of the validater: columns, table references, routine
// parameters, block variables, cursors, statements, labels, dynamic
// parameters, collations, correlation names and select-column names.
//
// Scopes are not kept apart: every lookup walks the Parent links of the
// tree, which the validater sets as it descends.
#include <memory>
#include <string>

#include "foundation/vxlcharclass.h"
#include "foundation/vxlconvert.h"
#include "foundation/vxlstring.h"
#include "sql/vxlcompiledexpr.h"
#include "sql/vxltreealgebra.h"
#include "sql/vxlvalidate.h"
#include "sql/vxlvalidateutil.h"

namespace vxl {

namespace {

// The first table reference of Query's FROM list that the column (or
// qualified star) names: by correlation name, or by table name when the
// table has none; unqualified, the first table that has a column of that
// name. With ByHiddenName, only a table that answers to its own name
// although it has a correlation name.
TVXLExprToken* FindTableInFrom(TVXLCompiledExpr* Expression, TVXLExprToken* Query, TVXLExprToken* ColumnRef,
                               bool ByHiddenName) {
  TVXLExprToken* From = Query->Arg(QueryArg::From);
  if (!From) return nullptr;
  const std::string& Qualifier = ColumnRef->SchemaName();
  if (ByHiddenName) {
    for (const auto& T : From->Args())
      if (T && !T->Alias().empty() && SameText(T->Name, Qualifier)) return T.get();
    return nullptr;
  }
  if (!Qualifier.empty()) {
    for (const auto& T : From->Args())
      if (T && (T->Alias().empty() ? SameText(T->Name, Qualifier) : SameText(T->Alias(), Qualifier))) return T.get();
    return nullptr;
  }
  for (const auto& T : From->Args())
    if (T && Expression->TableHasColumn(T.get(), ColumnRef)) return T.get();
  return nullptr;
}

// Calls Fn on every item of the declaration clauses of Block; stops when Fn
// answers true and answers the same.
template <typename F>
bool ForEachDeclared(TVXLExprToken* Block, F&& Fn) {
  TVXLExprToken* Declarations = Block->Arg(0);
  if (!Declarations) return false;
  for (const auto& Declaration : Declarations->Args()) {
    TVXLExprToken* Clause = Declaration ? Declaration->Arg(0) : nullptr;
    if (!Clause) continue;
    for (const auto& Item : Clause->Args())
      if (Item && Fn(Item.get())) return true;
  }
  return false;
}

const char* AggregateNamePrefix(uint8_t Code) {
  switch (Code) {
    case FunctionCode::Sum:
      return "SUM of";
    case FunctionCode::SumSquare:
      return "SUM SQUARES of";
    case FunctionCode::RunSum:
      return "RUNSUM of";
    case FunctionCode::Min:
      return "MIN of";
    case FunctionCode::Max:
      return "MAX of";
    case FunctionCode::Avg:
      return "AVG of";
    case FunctionCode::StdDev:
      return "STDDEV of";
    case FunctionCode::Count:
      return "COUNT of";
    case FunctionCode::List:
      return "LIST of";
    default:
      return "";
  }
}

}  // namespace

// ---- Column references ----

void TVXLExprValidater::ValidateColumnReference(TVXLExprToken* Token) {
  if (Token->Name == "*") {
    // The star of COUNT(*) stays unbound; a select-list star is expanded by
    // the query.
    if (!Token->SchemaName().empty() && !Token->TableRef()) ResolveColumnTable(Token);
    return;
  }
  if (Token->SchemaName().empty() && FindEnclosingBlock(Token)) {
    if (ResolveVariable(Token, false))
      Token->Kind = TokenKind::VariableReference;
    else if (ResolveParameter(Token, false))
      Token->Kind = TokenKind::ParamReference;
    if (Token->Kind != TokenKind::ColumnReference) {
      CopyDefinitionType(Token);
      ResolveCollations(Token);
      TakeCollateClause(Token);
      return;
    }
  }
  Expression->ResolveRowReference(Token);
  if (Token->Kind == TokenKind::RowColumnReference && !Token->TableRef())
    RaiseInvalidExpression(Token, "the column reference must be prefaced with a row identifier");
  if (Token->Kind == TokenKind::ColumnReference && !Token->TableRef()) ResolveColumnTable(Token);
  CheckObjectReference(Token, Token->Kind);
  ResolveCollations(Token);
  TakeCollateClause(Token);
  Expression->AddReferencedColumn(Token);
  if (ConditionMode) MakeBooleanComparison(Token);
}

void TVXLExprValidater::ResolveColumnTable(TVXLExprToken* ColumnRef) {
  // A correlation name hides its table's name: a qualifier is first looked
  // for as an exact name in every visible query, nearest first, so that an
  // outer table is not taken over by an inner one of the same table under
  // another name. Only when no query has it does a table's own name answer
  // although the table has a correlation name.
  const auto Bind = [this, ColumnRef](bool ByHiddenName) {
    TVXLExprTokens Crossed;
    TVXLExprToken* Query = FindEnclosingQuery(ColumnRef);
    while (Query) {
      if (TVXLExprToken* Table = FindTableInFrom(Expression, Query, ColumnRef, ByHiddenName)) {
        ColumnRef->SetTableRef(Table);
        for (TVXLExprToken* Q : Crossed) Q->Code = ClauseCode::CorrelatedQuery;
        return true;
      }
      // The operands of a set operation do not see each other's tables:
      // leave the chain through its leading query.
      TVXLExprToken* Lead = Query;
      Crossed.push_back(Lead);
      while (IsSetOperand(Lead) && Lead->Parent && Lead->Parent->Kind == TokenKind::Query) {
        Lead = Lead->Parent;
        Crossed.push_back(Lead);
      }
      if (!Lead->Parent || IsDerivedTableQuery(Lead)) break;
      Query = FindEnclosingQuery(Lead);
    }
    return false;
  };
  if (Bind(false)) return;
  if (ColumnRef->SchemaName().empty()) return;
  if (!Bind(true)) RaiseExpectedKinds(ColumnRef, {TokenKind::ColumnReference});
}

void TVXLExprValidater::CheckObjectReference(TVXLExprToken* Token, TVXLTokenKind Kind) {
  if (Token->Kind == TokenKind::ColumnReference && !Token->TableRef() && Token->SchemaName().empty() &&
      Expression->GetDefaultSchemaName().empty() && Expression->GetDefaultTableName().empty()) {
    // Nothing to bind to: inside a query it should have been a column,
    // elsewhere a variable.
    if (FindEnclosingQuery(Token)) RaiseExpectedKinds(Token, {Kind});
    RaiseExpectedKinds(Token, {TokenKind::VariableReference});
  }
  CheckKind(Token, {Kind});
  Expression->ResolveReference(Token, Kind);
}

// ---- Routine parameters, variables, cursors, statements, labels ----

void TVXLExprValidater::CopyDefinitionType(TVXLExprToken* Ref) {
  if (Ref->TableRef()) Ref->AssignTypeAttributes(*Ref->TableRef());
}

bool TVXLExprValidater::ResolveParameter(TVXLExprToken* Ref, bool Strict) {
  if (TVXLExprToken* Routine = FindEnclosingRoutine(Ref))
    if (TVXLExprToken* Params = Routine->Arg(0))
      for (const auto& P : Params->Args())
        if (P && SameText(P->Name, Ref->Name)) {
          Ref->SetTableRef(P.get());
          return true;
        }
  if (Strict) RaiseInvalidExpression(Ref, "the referenced parameter does not exist");
  return false;
}

bool TVXLExprValidater::ResolveVariable(TVXLExprToken* Ref, bool Strict) {
  for (TVXLExprToken* B = FindEnclosingBlock(Ref); B; B = FindEnclosingBlock(B))
    if (ForEachDeclared(B, [Ref](TVXLExprToken* Item) {
          if (Item->Kind != TokenKind::VariableDeclaration || !SameText(Item->Name, Ref->Name)) return false;
          Ref->SetTableRef(Item);
          return true;
        }))
      return true;
  if (Strict) RaiseInvalidExpression(Ref, "the referenced variable does not exist");
  return false;
}

void TVXLExprValidater::ResolveCursor(TVXLExprToken* Ref) {
  for (TVXLExprToken* B = FindEnclosingBlock(Ref); B; B = FindEnclosingBlock(B))
    if (ForEachDeclared(B, [Ref](TVXLExprToken* Item) {
          if (Item->Kind != TokenKind::CursorDeclaration || !SameText(Item->Name, Ref->Name)) return false;
          Ref->SetTableRef(Item);
          return true;
        }))
      return;
  RaiseInvalidExpression(Ref, "the referenced cursor does not exist");
}

void TVXLExprValidater::ResolveStatement(TVXLExprToken* Ref) {
  for (TVXLExprToken* B = FindEnclosingBlock(Ref); B; B = FindEnclosingBlock(B))
    if (ForEachDeclared(B, [Ref](TVXLExprToken* Item) {
          if (Item->Kind == TokenKind::CursorDeclaration) {
            TVXLExprToken* S = Item->Arg(1);
            if (!S || !SameText(S->Name, Ref->Name)) return false;
            // A result cursor's statement name stands as a reference to the
            // routine's copy of it.
            Ref->SetTableRef(S->Kind == TokenKind::StatementReference && S->TableRef() ? S->TableRef() : S);
            return true;
          }
          if (Item->Kind != TokenKind::StatementName || !SameText(Item->Name, Ref->Name)) return false;
          Ref->SetTableRef(Item);
          return true;
        }))
      return;
  RaiseInvalidExpression(Ref, "the referenced statement does not exist");
}

void TVXLExprValidater::ResolveLabel(TVXLExprToken* Ref) {
  const std::string& Label = Ref->Name;
  if (Ref->Code == ProcedureCode::Retry) {
    TVXLExprToken* Outermost = nullptr;
    for (TVXLExprToken* B = FindEnclosingBlock(Ref); B; B = FindEnclosingBlock(B)) Outermost = B;
    if (Outermost) {
      Ref->SetTableRef(Outermost);
      return;
    }
  } else {
    for (TVXLExprToken* B = FindEnclosingBlock(Ref); B; B = FindEnclosingBlock(B)) {
      if (B->Code == ClauseCode::BeginEnd && (Label.empty() || SameText(Label, B->Name))) {
        if (Ref->Code == ProcedureCode::Iterate)
          RaiseInvalidExpression(Ref, "ITERATE not allowed in non-looping statement block");
        Ref->SetTableRef(B);
        return;
      }
      TVXLExprToken* Loop = B->Parent;
      if (Loop && Loop->Kind == TokenKind::ProceduralStatement &&
          (Loop->Code == ProcedureCode::Loop || Loop->Code == ProcedureCode::Repeat ||
           Loop->Code == ProcedureCode::While) &&
          (Label.empty() || SameText(Label, Loop->Name))) {
        Ref->SetTableRef(Loop);
        return;
      }
    }
  }
  RaiseInvalidExpression(Ref, Label.empty() ? "ITERATE or LEAVE not allowed outside of block"
                                            : "the referenced label does not exist");
}

// ---- Dynamic parameters ----

void TVXLExprValidater::ResolveDynamicParameter(TVXLExprToken* Ref) {
  // Validated again: the definition exists already.
  if (Ref->TableRef() && Ref->TableRef()->Kind == TokenKind::DynamicParamDefinition) return;
  TVXLExprToken* Query = FindEnclosingQuery(Ref);
  while (Query && (Query->Code != 0 || IsSetOperand(Query) || IsDerivedTableQuery(Query)))
    Query = FindEnclosingQuery(Query);
  if (!Query) RaiseInvalidExpression(Ref, "the referenced dynamic parameter does not exist");
  if (Query->ArgCount() <= QueryArg::Clause) Query->SetArgCount(QueryArg::Clause + 1);
  TVXLExprToken* Clause = Query->Arg(QueryArg::Clause);
  if (!Clause) {
    Clause = Query->SetArg(QueryArg::Clause, NewToken(TokenKind::Clause, 0));
    Clause->Parent = Query;
  }
  auto Def = NewToken(TokenKind::DynamicParamDefinition, DefaultParamCode);
  Def->SetColumnNo(Clause->ArgCount());
  Def->Name = "Parameter" + IntToStr(ParamCounter);
  Def->Line = Ref->Line;
  Def->Column = Ref->Column;
  Def->Parent = Clause;
  Ref->SetTableRef(Clause->AddArg(std::move(Def)));
  ParamCounter = static_cast<int32_t>(static_cast<uint32_t>(ParamCounter) + 1u);
}

// ---- Collations ----

void TVXLExprValidater::ResolveCollations(TVXLExprToken* Token) {
  for (const auto& A : Token->Args()) {
    if (!A || A->Kind != TokenKind::Clause || A->Code != ClauseCode::Collate) continue;
    A->Parent = Token;
    if (TVXLExprToken* Collation = A->Arg(0)) {
      Collation->Parent = A.get();
      CheckObjectReference(Collation, TokenKind::Collation);
    }
  }
}

void TVXLExprValidater::TakeCollateClause(TVXLExprToken* Token) {
  for (const auto& A : Token->Args())
    if (A && A->Kind == TokenKind::Clause && A->Code == ClauseCode::Collate && A->Arg(0)) {
      Token->Collation = A->Arg(0)->Collation;
      return;
    }
}

// ---- Correlation and select-column names ----

void TVXLExprValidater::CheckCorrelationNames(TVXLExprToken* Query, TVXLExprToken* TableRef) {
  TVXLExprToken* From = Query->Arg(QueryArg::From);
  const std::string& TName = TableRef->Name;
  const std::string& TAlias = TableRef->Alias();
  for (const auto& U : From ? From->Args() : std::span<const std::unique_ptr<TVXLExprToken>>{}) {
    if (U.get() == TableRef) break;
    if (!U) continue;
    bool Clash;
    if (!TAlias.empty() && !U->Alias().empty())
      Clash = SameText(TAlias, U->Alias()) || SameText(TName, U->Alias()) || SameText(TAlias, U->Name);
    else if (!TAlias.empty())
      Clash = SameText(TAlias, U->Name);
    else if (!U->Alias().empty())
      Clash = SameText(TName, U->Alias());
    else
      Clash = SameText(TName, U->Name);
    if (Clash) RaiseInvalidExpression(TableRef, "duplicate table or table correlation name found");
  }
  if (!TAlias.empty() && !IsValidIdentifier(TAlias)) RaiseInvalidExpression(TableRef, "invalid correlation name");
}

void TVXLExprValidater::NameSelectColumn(TVXLExprToken* SelectColumn) {
  std::string Base = SelectColumn->Alias();
  if (Base.empty()) {
    const TVXLExprToken* E = SelectColumn->Arg(0);
    Base = "Expression";
    if (E && E->Kind == TokenKind::ColumnReference) {
      Base = E->Name;
    } else if (E && E->Kind == TokenKind::Function && IsAggregateCode(E->Code)) {
      const TVXLExprToken* A = E->Arg(0);
      std::string Of = "Expression";
      if (A && A->Kind == TokenKind::ColumnReference) Of = A->Name == "*" ? "ALL" : A->Name.str();
      Base = std::string(AggregateNamePrefix(E->Code)) + " " + Of;
    }
  }
  // Unique among the select columns before this one.
  std::string Name = Base;
  const TVXLExprToken* List = SelectColumn->Parent;
  if (List) {
    int32_t Counter = 0;
    bool Clash = true;
    while (Clash) {
      Clash = false;
      for (const auto& Earlier : List->Args()) {
        if (Earlier.get() == SelectColumn) break;
        if (Earlier && SameText(Earlier->Alias(), Name)) {
          ++Counter;
          Name = Base + IntToStr(Counter);
          Clash = true;
          break;
        }
      }
    }
  }
  SelectColumn->SetAlias(Name);
  if (!IsValidIdentifier(Name)) RaiseInvalidExpression(SelectColumn, "invalid correlation name");
}

}  // namespace vxl
