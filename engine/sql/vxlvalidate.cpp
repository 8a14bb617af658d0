/*
 * Drives the validation of one expression tree and supplies the parts the other validation steps
 * share. Validate picks the route by the root's kind, and only a plain expression is afterwards
 * held to ExpectedType. Tokens whose qualifier opened a database carry a mark; ReleaseSubtree
 * walks a subtree, gives each marked database back and clears the mark, and both
 * ValidateDependencies and FreeChildren rely on it. The checks end in the Raise methods, which
 * build a message from the allowed types or kinds and raise it through Expression, so Init must
 * have bound one.
 */
#include "sql/vxlvalidate.h"

#include <utility>

#include "foundation/vxlerror.h"
#include "sql/vxlcompiledexpr.h"
#include "sql/vxldatatype.h"
#include "sql/vxltreealgebra.h"

namespace vxl {

namespace {

// Calls F on every token of the subtree, children before their parent.
template <typename F>
void ForEachToken(TVXLExprToken* Token, F&& Fn) {
  if (!Token) return;
  // Rest does everything for a token except its Left: Right, then the arguments, then the token
  // itself. Both paths below share it, so the order stays the same whichever one handles Left.
  auto Rest = [&Fn](TVXLExprToken* T) {
    ForEachToken(T->Right.get(), Fn);
    for (int32_t I = 0; I < T->ArgCount(); ++I) ForEachToken(T->Arg(I), Fn);
    Fn(T);
  };
  // WalkChainUp takes over the run of left operands, so a long chain such as a + b + c + d does
  // not cost one level of recursion here per operator.
  if (Token->Kind == TokenKind::BinaryOperator) {
    WalkChainUp(Token, [&Fn](TVXLExprToken* First) { ForEachToken(First, Fn); }, Rest);
    return;
  }
  ForEachToken(Token->Left.get(), Fn);
  Rest(Token);
}

}  // namespace

std::string JoinDescribedNames(const std::vector<std::string>& Names) {
  std::string S;
  for (size_t I = 0; I < Names.size(); ++I) {
    if (I > 0) S += ", ";
    S += Names[I];
  }
  // Two names "A, B" have their only separator replaced, giving "A or B expression". With three,
  // "A, B, C" keeps the last comma and gets " or" inserted right after it, giving "A, B, or C
  // expression". An empty list yields just " expression".
  if (Names.size() >= 2) {
    const size_t P = S.rfind(", ");
    if (Names.size() == 2)
      S.replace(P, 2, " or ");
    else
      S.insert(P + 1, " or");
  }
  return S + " expression";
}

// ---- Entry points ----

void TVXLExprValidater::Init(TVXLCompiledExpr* Expr) {
  Expression = Expr;
  DefaultParamCode = ParamCode::In;
  ParamCounter = 1;
  ConditionMode = false;
}

void TVXLExprValidater::Validate() {
  TVXLExprToken* Root = Expression->Root();
  if (!Root) return;
  switch (Root->Kind) {
    case TokenKind::Statement:
      ValidateStatement(Root, nullptr);
      return;
    case TokenKind::FunctionName:
    case TokenKind::JobName:
    case TokenKind::ProcedureName:
    case TokenKind::Script:
    case TokenKind::TriggerName:
      ValidateRoutine(Root, nullptr);
      return;
    default:
      break;
  }
  ValidateToken(Root, nullptr);
  // Both sets start empty and GetAssignableTypes only adds to them. If it adds nothing for the
  // wanted type, CheckType rejects any root.
  if (ExpectedType != 0) {
    TVXLDataTypeSet Types;
    TVXLDataSubTypeSet SubTypes;
    GetAssignableTypes(Root, ExpectedType, ExpectedSubType, Types, SubTypes);
    CheckType(Root, Types, SubTypes);
  }
}

void TVXLExprValidater::ValidateDependencies() {
  if (Expression) ReleaseSubtree(Expression->Root());
}

bool TVXLExprValidater::HasTextIndex(TVXLExprToken* ColumnToken) { return Expression->HasTextIndex(ColumnToken); }

// ---- Open databases ----

void TVXLExprValidater::OpenDatabaseOnce(TVXLExprToken* Token) {
  if (!Token->DatabaseOpened()) Expression->OpenQualifiedDatabase(Token);
}

void TVXLExprValidater::ReleaseSubtree(TVXLExprToken* Token) {
  // Clearing the mark once the database is given back makes a second walk over the same tokens do
  // nothing. A USE statement is left through the name in its Arg(0), while other marked tokens are
  // closed themselves.
  ForEachToken(Token, [this](TVXLExprToken* T) {
    if (T->DatabaseOpened()) {
      if (T->Kind == TokenKind::ProceduralStatement && T->Code == ProcedureCode::Use)
        Expression->LeaveUseDatabase(T->Arg(0));
      else
        Expression->CloseQualifiedDatabase(T);
      T->SetDatabaseOpened(false);
    }
  });
}

std::unique_ptr<TVXLExprToken> TVXLExprValidater::CloneUnmarked(const TVXLExprToken* Token) {
  std::unique_ptr<TVXLExprToken> Copy = CloneTree(Token);
  // A copied mark would make a later release close a database that was opened only once.
  ForEachToken(Copy.get(), [](TVXLExprToken* T) { T->SetDatabaseOpened(false); });
  return Copy;
}

void TVXLExprValidater::FreeChildren(TVXLExprToken* Token) {
  // The marks live in the tokens, so they must be released before reset and SetArgCount drop the
  // children; afterwards nothing would remember the open databases.
  ReleaseSubtree(Token->Left.get());
  ReleaseSubtree(Token->Right.get());
  for (int32_t I = 0; I < Token->ArgCount(); ++I) ReleaseSubtree(Token->Arg(I));
  Token->Left.reset();
  Token->Right.reset();
  Token->SetArgCount(0);
}

// ---- Checks ----

void TVXLExprValidater::CheckType(TVXLExprToken* Token, const TVXLDataTypeSet& Types,
                                  const TVXLDataSubTypeSet& SubTypes) {
  if (!Token || !Types.Contains(Token->DataType) || !SubTypes.Contains(Token->SubType))
    RaiseExpectedTypes(Token, Types, SubTypes);
}

void TVXLExprValidater::CheckKind(TVXLExprToken* Token, const TVXLTokenKindSet& Kinds) {
  if (!Token || !Kinds.Contains(Token->Kind)) RaiseExpectedKinds(Token, Kinds);
}

// ---- Messages ----

std::string TVXLExprValidater::DescribeKinds(const TVXLTokenKindSet& Kinds) {
  std::vector<std::string> Names;
  // Names come out in ascending kind code, whatever order the caller listed them in; kinds without
  // a case add no name.
  for (int32_t K = 0; K < 256; ++K) {
    if (!Kinds.Contains(K)) continue;
    switch (K) {
      case TokenKind::BinaryOperator:
        Names.emplace_back("binary operator");
        break;
      case TokenKind::ColumnReference:
      case TokenKind::OuterColumnReference:
      case TokenKind::RowColumnReference:
        Names.emplace_back("column name");
        break;
      case TokenKind::Constant:
        Names.emplace_back("constant value");
        break;
      case TokenKind::Predicate:
        Names.emplace_back("extended binary operator");
        break;
      case TokenKind::Function:
        Names.emplace_back("function name");
        break;
      case TokenKind::ParamReference:
        Names.emplace_back("parameter name");
        break;
      case TokenKind::Query:
        Names.emplace_back("query");
        break;
      case TokenKind::TableReference:
        Names.emplace_back("table name");
        break;
      case TokenKind::UnaryOperator:
        Names.emplace_back("unary operator");
        break;
      case TokenKind::VariableReference:
        Names.emplace_back("variable name");
        break;
      default:
        break;
    }
  }
  return JoinDescribedNames(Names);
}

std::string TVXLExprValidater::TokenText(const TVXLExprToken* Token) {
  if (!Token || !Expression) return std::string();
  return Expression->BuildText(Token, false, false, false);
}

void TVXLExprValidater::RaiseAt(TVXLExprToken* Token, const std::string& Msg) {
  int32_t Line = 0;
  int32_t Column = 0;
  if (Token) {
    // An operator token sits in the middle of its text, so for a + b the position reported is that
    // of a.
    const TVXLExprToken* L = LeftmostToken(Token);
    Line = L->Line;
    Column = L->Column;
  }
  Expression->RaiseErrorAt(Msg, Line, Column);
}

void TVXLExprValidater::RaiseExpectedTypes(TVXLExprToken* Token, const TVXLDataTypeSet& Types,
                                           const TVXLDataSubTypeSet& SubTypes) {
  RaiseAt(Token, FormatVXLMessage("Expected %s but instead found %s", {DescribeTypes(Types, SubTypes),
                                                                       TokenText(Token)}));
}

void TVXLExprValidater::RaiseExpected(TVXLExprToken* Token, const std::string& Text) {
  RaiseAt(Token, FormatVXLMessage("Expected %s but instead found %s", {Text, TokenText(Token)}));
}

void TVXLExprValidater::RaiseExpectedKinds(TVXLExprToken* Token, const TVXLTokenKindSet& Kinds) {
  RaiseAt(Token, FormatVXLMessage("Expected %s but instead found %s", {DescribeKinds(Kinds), TokenText(Token)}));
}

void TVXLExprValidater::RaiseInvalidExpression(TVXLExprToken* Token, const std::string& Detail) {
  RaiseAt(Token, FormatVXLMessage("Invalid expression %s found, %s", {TokenText(Token), Detail}));
}

}  // namespace vxl
