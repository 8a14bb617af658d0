// Helpers of the parser tests: parse a text with given flags, and write a
// tree in a compact form that shows every field the grammar sets.
//
// A token is written as kind[:code][{fields}][[left, right]][(args)]:
//   kind    a short name of the token kind (op, unary, pred, fn, const, col,
//           query, clause, table, join, selcol, sort, type, collation, ...)
//   fields  n= name, s= schema, d= database, a= alias, t= 'text', dt= data
//           type, st= subtype, sz= size, sc= scale, () parenthesised,
//           -> the name of a join's table reference
//   args    nullptr entries are written "-"
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/vxlerror.h"
#include "sql/vxlcompiledexpr.h"
#include "sql/vxlparser.h"
#include "sql/vxltoken.h"

namespace vxl::parsertest {

inline const char* KindName(TVXLTokenKind Kind) {
  switch (Kind) {
    case TokenKind::BinaryOperator: return "op";
    case TokenKind::Clause: return "clause";
    case TokenKind::Collation: return "collation";
    case TokenKind::ColumnReference: return "col";
    case TokenKind::Constant: return "const";
    case TokenKind::CursorName: return "cursor";
    case TokenKind::DataType: return "type";
    case TokenKind::DynamicParamReference: return "param";
    case TokenKind::Predicate: return "pred";
    case TokenKind::Function: return "fn";
    case TokenKind::Join: return "join";
    case TokenKind::RoutineCall: return "call";
    case TokenKind::Query: return "query";
    case TokenKind::SelectColumn: return "selcol";
    case TokenKind::SortColumn: return "sort";
    case TokenKind::StatementReference: return "stmtref";
    case TokenKind::TableReference: return "table";
    case TokenKind::UnaryOperator: return "unary";
    default: return "kind?";
  }
}

// The tree as text; also checks that every child's Parent is its owner.
inline void Dump(const TVXLExprToken* T, std::string& Out) {
  if (T == nullptr) {
    Out += "-";
    return;
  }
  Out += KindName(T->Kind);
  if (T->Code != 0) Out += ":" + std::to_string(T->Code);
  std::string Fields;
  auto Field = [&](const std::string& F) { Fields += (Fields.empty() ? "" : " ") + F; };
  if (!T->Name.empty()) Field("n=" + T->Name);
  if (!T->SchemaName().empty()) Field("s=" + T->SchemaName());
  if (!T->DatabaseName().empty()) Field("d=" + T->DatabaseName());
  if (!T->Alias().empty()) Field("a=" + T->Alias());
  if (!T->Text.empty()) Field("t='" + T->Text + "'");
  if (T->DataType != 0) Field("dt=" + std::to_string(T->DataType));
  if (T->SubType != 0) Field("st=" + std::to_string(T->SubType));
  if (T->Size != 0) Field("sz=" + std::to_string(T->Size));
  if (T->Scale != 0) Field("sc=" + std::to_string(T->Scale));
  if (T->Parenthesized) Field("()");
  if (T->JoinedTableRef() != nullptr) Field("->" + T->JoinedTableRef()->Name);
  if (!Fields.empty()) Out += "{" + Fields + "}";
  if (T->Left || T->Right) {
    EXPECT_TRUE(!T->Left || T->Left->Parent == T) << "Left's parent of " << Out;
    EXPECT_TRUE(!T->Right || T->Right->Parent == T) << "Right's parent of " << Out;
    Out += "[";
    Dump(T->Left.get(), Out);
    Out += ", ";
    Dump(T->Right.get(), Out);
    Out += "]";
  }
  if (T->ArgCount() > 0) {
    Out += "(";
    for (int32_t I = 0; I < T->ArgCount(); ++I) {
      if (I > 0) Out += ", ";
      EXPECT_TRUE(T->Arg(I) == nullptr || T->Arg(I)->Parent == T) << "argument's parent of " << Out;
      Dump(T->Arg(I), Out);
    }
    Out += ")";
  }
}

inline std::string Dump(const TVXLExprToken* T) {
  std::string Out;
  Dump(T, Out);
  return Out;
}

enum class TEntry { Expression, Query };

// Parses Text through a compiled expression (whose ErrorAt raises 700).
inline std::unique_ptr<TVXLExprToken> Parse(const std::string& Text, TVXLParseFlags Flags,
                                            TEntry Entry = TEntry::Expression) {
  TVXLCompiledExpr Expression;
  Expression.SetText(Text);
  TVXLExprParser Parser;
  Parser.Init(Expression);
  return Entry == TEntry::Expression ? Parser.ParseExpression(Flags) : Parser.ParseQuery(Flags);
}

inline std::string ParseAndDump(const std::string& Text, TVXLParseFlags Flags,
                                TEntry Entry = TEntry::Expression) {
  return Dump(Parse(Text, Flags, Entry).get());
}

struct TParseError {
  std::string Message;  // the detail inside the 700 message
  int32_t Line = 0;
  int32_t Column = 0;
};

// The error of a parse that must fail; the 700 message is checked whole.
inline TParseError ParseError(const std::string& Text, TVXLParseFlags Flags, TEntry Entry = TEntry::Expression) {
  try {
    Parse(Text, Flags, Entry);
  } catch (const EVXLException& E) {
    EXPECT_EQ(E.ErrorCode(), 700);
    const std::string Prefix = "An error was found in the expression at line " + std::to_string(E.ErrorLine()) +
                               " and column " + std::to_string(E.ErrorColumn()) + " (";
    const std::string& M = E.ErrorMessage();
    EXPECT_EQ(M.substr(0, Prefix.size()), Prefix);
    EXPECT_EQ(M.back(), ')');
    if (M.size() < Prefix.size() + 1) return {M, E.ErrorLine(), E.ErrorColumn()};
    return {M.substr(Prefix.size(), M.size() - Prefix.size() - 1), E.ErrorLine(), E.ErrorColumn()};
  }
  ADD_FAILURE() << "no error for: " << Text;
  return {};
}

}  // namespace vxl::parsertest
