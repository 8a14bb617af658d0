// The walk of a query's tree for what it reads from outside a row, shared
// by the sub-query values that keep their results (vxlqueryvalue.cpp) and
// the join filters that keep their rows per outer values
// (vxlcursorvalue.cpp), each with its own rule for column references.
#pragma once

#include "sql/vxltoken.h"
#include "sql/vxltokencodes.h"

namespace vxl {

// Walks the tree under Token (the trees of the sub-queries it holds
// included) for what it reads from outside a row: False as soon as it
// reads what may change between two evaluations over the same rows (a
// parameter, a variable, a trigger's row, a routine call, a volatile
// function, a dynamic parameter unless DynamicParamsStay, a column
// reference of no table other than the argument of COUNT(*)). Every other
// column reference is handed to Column, which answers False to stop the
// walk (False then).
template <typename TColumn>
bool WalkRowReads(const TVXLExprToken* Token, bool DynamicParamsStay, const TColumn& Column) {
  if (!Token) return true;
  if (Token->Kind == TokenKind::BinaryOperator) {
    // A chain up its spine in a loop, in the order of the recursion.
    bool Ok = true;
    WalkChainUp(
        Token, [&](const TVXLExprToken* First) { Ok = WalkRowReads(First, DynamicParamsStay, Column); },
        [&](const TVXLExprToken* T) {
          Ok = Ok && WalkRowReads(T->Right.get(), DynamicParamsStay, Column);
          for (const auto& A : T->Args()) Ok = Ok && WalkRowReads(A.get(), DynamicParamsStay, Column);
        });
    return Ok;
  }
  switch (Token->Kind) {
    case TokenKind::ColumnReference:
    case TokenKind::OuterColumnReference:
      if (Token->Kind == TokenKind::ColumnReference && !Token->TableRef()) {
        // COUNT(*) reads no column.
        const TVXLExprToken* P = Token->Parent;
        if (!P || P->Kind != TokenKind::Function || P->Code != FunctionCode::Count) return false;
      } else if (!Column(Token)) {
        return false;
      }
      break;
    case TokenKind::DynamicParamReference:
      if (!DynamicParamsStay) return false;
      break;
    case TokenKind::ParamReference:
    case TokenKind::VariableReference:
    case TokenKind::RowColumnReference:
    case TokenKind::RoutineCall:
      return false;
    case TokenKind::Function:
      if (IsVolatileFunctionCode(Token->Code)) return false;
      break;
    default:
      break;
  }
  if (!WalkRowReads(Token->Left.get(), DynamicParamsStay, Column) ||
      !WalkRowReads(Token->Right.get(), DynamicParamsStay, Column))
    return false;
  for (const auto& A : Token->Args())
    if (!WalkRowReads(A.get(), DynamicParamsStay, Column)) return false;
  return true;
}

}  // namespace vxl
