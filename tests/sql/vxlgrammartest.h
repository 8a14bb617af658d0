// Helpers of the statement, definition and procedural grammar tests: run a
// production on a text, show which argument positions a token fills, and
// catch the compile error of a text that must fail.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "foundation/vxlerror.h"
#include "sql/vxlcompiledexpr.h"
#include "sql/vxldatatype.h"
#include "sql/vxlparser.h"
#include "sql/vxltoken.h"
#include "sql/vxltreealgebra.h"

namespace vxl::grammartest {

using TokenPtr = std::unique_ptr<TVXLExprToken>;
using TProduction = std::function<TokenPtr(TVXLExprParser&)>;

// Runs Production on Text through a compiled expression (whose ErrorAt
// raises 700).
inline TokenPtr ParseWith(const std::string& Text, const TProduction& Production) {
  TVXLCompiledExpr Expression;
  Expression.SetText(Text);
  TVXLExprParser Parser;
  Parser.Init(Expression);
  return Production(Parser);
}

inline TokenPtr Statement(const std::string& Text, TVXLParseFlags Flags) {
  return ParseWith(Text, [Flags](TVXLExprParser& P) { return P.ParseStatement(Flags); });
}

// The detail of the 700 error that Text raises under Production ("" and a
// test failure when it raises none).
inline std::string Error(const std::string& Text, const TProduction& Production) {
  try {
    ParseWith(Text, Production);
  } catch (const EVXLException& E) {
    EXPECT_EQ(E.ErrorCode(), 700);
    const std::string& M = E.ErrorMessage();
    const size_t Open = M.find(" (");
    return Open == std::string::npos ? M : M.substr(Open + 2, M.size() - Open - 3);
  }
  ADD_FAILURE() << "no error for: " << Text;
  return {};
}

inline std::string StatementError(const std::string& Text, TVXLParseFlags Flags) {
  return Error(Text, [Flags](TVXLExprParser& P) { return P.ParseStatement(Flags); });
}

inline const char* ShortKind(TVXLTokenKind Kind) {
  static const char* const Names[] = {
      "none",   "auth",    "backup", "op",       "block",   "part",    "clause", "k7",     "collation", "coldef",
      "col",    "const",   "constraint", "proc", "cursordecl", "cursor", "db",   "type",   "paramdef", "?",
      "stmt",   "pred",    "file",   "fn",       "function", "index",  "job",    "join",   "outercol",  "migrator",
      "module", "param",   "paramref", "priv",   "procedure", "call",  "query",  "role",   "triggerpart", "rowcol",
      "script", "selcol",  "sort",   "stmtname", "stmtref", "store",   "tablename", "table", "textfilter", "trigger",
      "unary",  "updates", "user",   "var",      "varref",  "view",    "wordgen"};
  return Kind < sizeof(Names) / sizeof(Names[0]) ? Names[Kind] : "kind?";
}

// The positions a token fills: "code[/aux] (kind kind - kind ...)" with "-"
// for an empty position.
inline std::string Positions(const TVXLExprToken* T) {
  if (T == nullptr) return "null";
  std::string S = std::to_string(T->Code);
  if (T->Aux() != 0) S += "/" + std::to_string(T->Aux());
  S += " (";
  for (int32_t I = 0; I < T->ArgCount(); ++I) {
    if (I > 0) S += ' ';
    S += T->Arg(I) != nullptr ? ShortKind(T->Arg(I)->Kind) : "-";
  }
  return S + ")";
}

// True when every child's Parent is its owner, throughout the tree.
inline bool ParentsLinked(const TVXLExprToken* T) {
  if (T == nullptr) return true;
  if (T->Left && (T->Left->Parent != T || !ParentsLinked(T->Left.get()))) return false;
  if (T->Right && (T->Right->Parent != T || !ParentsLinked(T->Right.get()))) return false;
  for (const auto& A : T->Args())
    if (A && (A->Parent != T || !ParentsLinked(A.get()))) return false;
  return true;
}

}  // namespace vxl::grammartest
