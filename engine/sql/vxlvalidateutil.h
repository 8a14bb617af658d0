// Small helpers shared by the validater's modules (not part of its
// interface).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sql/vxldatatype.h"
#include "sql/vxltoken.h"

namespace vxl {

inline std::unique_ptr<TVXLExprToken> NewToken(TVXLTokenKind Kind, uint8_t Code) {
  auto T = std::make_unique<TVXLExprToken>();
  T->Kind = Kind;
  T->Code = Code;
  return T;
}

// A constant without a data type reading NULL.
inline std::unique_ptr<TVXLExprToken> NewNullConstant(const TVXLExprToken* At) {
  auto T = NewToken(TokenKind::Constant, 0);
  T->Text = "NULL";
  if (At) {
    T->Line = At->Line;
    T->Column = At->Column;
  }
  return T;
}

// The query is the right operand of a set operation.
inline bool IsSetOperand(const TVXLExprToken* Query) {
  const TVXLExprToken* C = Query->Arg(QueryArg::SetOperation);
  return C && C->Code != 0;
}

// The query is the query of a derived table.
inline bool IsDerivedTableQuery(const TVXLExprToken* Query) {
  const TVXLExprToken* P = Query->Parent;
  return P && P->Kind == TokenKind::TableReference && P->Code == ClauseCode::DerivedTable;
}

inline bool IsStarColumn(const TVXLExprToken* T) {
  return T && T->Kind == TokenKind::ColumnReference && T->Name == "*";
}

inline bool IsDynamicParameter(const TVXLExprToken* T) {
  return T && T->Kind == TokenKind::DynamicParamReference;
}

// Resets the five type attributes and gives Token the type and subtype
// through the normalising setters.
inline void SetTokenType(TVXLExprToken* Token, int32_t DataType, int32_t SubType) {
  Token->DataType = 0;
  Token->SubType = 0;
  Token->Size = 0;
  Token->Scale = 0;
  Token->Collation = 0;
  Token->SetDataType(DataType);
  Token->SetSubType(SubType);
}

// A text or byte result's declared size computed from its operands or from
// a constant argument (Size may be any 64-bit number, so that a sum or a
// product is tested before it is narrowed). A size whose storage would leave
// 32 bits raises error 1011, the range error of the result type naming the
// function or operator (What, Name); otherwise Token takes the size.
void SetComputedSize(TVXLExprToken* Token, int64_t Size, const std::string& What, const std::string& Name);

}  // namespace vxl
