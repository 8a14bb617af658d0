// Helpers shared by the evaluator tests: hand-typed token trees (until the
// validater types them) and an evaluator whose column references read a
// fixture row.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "sql/vxlcontainedvalue.h"
#include "sql/vxldatatype.h"
#include "sql/vxleval.h"
#include "sql/vxltoken.h"
#include "sql/vxltreealgebra.h"
#include "vxlvaluetest.h"

namespace vxl::test {

using TToken = std::unique_ptr<TVXLExprToken>;

inline TToken MakeToken(TVXLTokenKind Kind, uint8_t Code, int32_t DataType, int32_t SubType = 0) {
  auto T = std::make_unique<TVXLExprToken>();
  T->Kind = Kind;
  T->Code = Code;
  T->SetDataType(DataType);
  T->SetSubType(SubType);
  return T;
}

// ---- Constants ----

inline TToken Lit(int32_t DataType, std::string Text, int32_t SubType = 0) {
  auto T = MakeToken(TokenKind::Constant, 0, DataType, SubType);
  T->Text = std::move(Text);
  return T;
}
// The NULL keyword (a constant without a type).
inline TToken Null() { return Lit(DataTypeUnknown, "NULL"); }
inline TToken Int(int32_t V) { return Lit(DataTypeInteger, std::to_string(V)); }
inline TToken Small(int32_t V) { return Lit(DataTypeSmallInt, std::to_string(V)); }
inline TToken Big(std::string Text) { return Lit(DataTypeBigInt, std::move(Text)); }
inline TToken Flt(std::string Text) { return Lit(DataTypeFloat, std::move(Text)); }
inline TToken Dec(std::string Text, int32_t Scale = 4) {
  auto T = Lit(DataTypeDecimal, std::move(Text));
  T->SetScale(Scale);
  return T;
}
inline TToken Str(std::string Text, int32_t Collation = 0) {
  auto T = Lit(DataTypeCharacter, std::move(Text));
  T->Collation = Collation;
  return T;
}
inline TToken Bool(bool V) { return Lit(DataTypeBoolean, V ? "TRUE" : "FALSE"); }
inline TToken Date(std::string Text) { return Lit(DataTypeDate, std::move(Text)); }
inline TToken Time(std::string Text) { return Lit(DataTypeTime, std::move(Text)); }
inline TToken Ts(std::string Text) { return Lit(DataTypeTimestamp, std::move(Text)); }
inline TToken YM(std::string Text, int32_t SubType) { return Lit(DataTypeYearMonthInterval, std::move(Text), SubType); }
inline TToken DT(std::string Text, int32_t SubType) { return Lit(DataTypeDayTimeInterval, std::move(Text), SubType); }

// A column reference to column No of the fixture row (a Decimal has scale 4).
inline TToken Col(int32_t No, int32_t DataType, int32_t SubType = 0, int32_t Collation = 0) {
  auto T = MakeToken(TokenKind::ColumnReference, 0, DataType, SubType);
  if (DataType == DataTypeDecimal) T->SetScale(4);
  T->SetColumnNo(No);
  T->Name = "c" + std::to_string(No);
  T->Collation = Collation;
  return T;
}
inline TToken Star() {
  auto T = MakeToken(TokenKind::ColumnReference, 0, DataTypeUnknown);
  T->Name = "*";
  return T;
}
// A token whose evaluation fails the test: it stands where an operand must
// not be evaluated. (A query token: the test evaluator's EvaluateQuery
// throws.)
inline TToken Poison() { return MakeToken(TokenKind::Query, 0, DataTypeInteger); }

// ---- Operators, predicates, functions ----

// The type the validater gives a binary operator over numeric, Boolean and
// text operands (dates and intervals are typed by hand through Bin's explicit
// form).
inline int32_t BinaryType(uint8_t Code, const TVXLExprToken& L, const TVXLExprToken& R) {
  const int32_t A = L.DataType, B = R.DataType;
  auto IsInt = [](int32_t T) { return T == DataTypeSmallInt || T == DataTypeInteger || T == DataTypeBigInt; };
  if (Code == OperatorCode::And || Code == OperatorCode::Or || IsComparisonCode(Code)) return DataTypeBoolean;
  if (A == DataTypeCharacter || A == DataTypeBytes || A == DataTypeLargeObject) return A;
  if (Code == OperatorCode::Divide) {
    if (A == DataTypeFloat || B == DataTypeFloat || (IsInt(A) && IsInt(B))) return DataTypeFloat;
    return DataTypeDecimal;
  }
  if (A == DataTypeFloat || B == DataTypeFloat) return DataTypeFloat;
  if (A == DataTypeDecimal || B == DataTypeDecimal) return DataTypeDecimal;
  if (A == DataTypeBigInt || B == DataTypeBigInt) return DataTypeBigInt;
  return DataTypeInteger;
}

inline TToken Bin(uint8_t Code, TToken L, TToken R, int32_t DataType, int32_t SubType = 0) {
  auto T = MakeToken(TokenKind::BinaryOperator, Code, DataType, SubType);
  if (DataType == DataTypeDecimal) T->SetScale(std::max(L->Scale, R->Scale));
  if (DataType == DataTypeCharacter) T->Collation = L->Collation;
  L->Parent = R->Parent = T.get();
  T->Left = std::move(L);
  T->Right = std::move(R);
  return T;
}
inline TToken Bin(uint8_t Code, TToken L, TToken R) {
  const int32_t Type = BinaryType(Code, *L, *R);
  return Bin(Code, std::move(L), std::move(R), Type);
}
// Unary minus and NOT: the operand's type (NOT: Boolean).
inline TToken Unary(uint8_t Code, TToken X) {
  auto T = MakeToken(TokenKind::UnaryOperator, Code, DataTypeBoolean);
  if (Code == OperatorCode::Negate) T->AssignTypeAttributes(*X);
  X->Parent = T.get();
  T->Left = std::move(X);
  return T;
}

inline void AddArgs(TVXLExprToken&) {}
template <typename... TRest>
void AddArgs(TVXLExprToken& T, TToken First, TRest&&... Rest) {
  if (First) First->Parent = &T;
  T.AddArg(std::move(First));
  AddArgs(T, std::forward<TRest>(Rest)...);
}

template <typename... TArgs>
TToken Pred(uint8_t Code, TArgs&&... Args) {
  auto T = MakeToken(TokenKind::Predicate, Code, DataTypeBoolean);
  AddArgs(*T, std::forward<TArgs>(Args)...);
  return T;
}

// A function token of the given result type.
template <typename... TArgs>
TToken Fn(uint8_t Code, int32_t DataType, TArgs&&... Args) {
  auto T = MakeToken(TokenKind::Function, Code, DataType);
  AddArgs(*T, std::forward<TArgs>(Args)...);
  return T;
}
// A function token whose result takes its first argument's type attributes.
template <typename... TArgs>
TToken FnAsFirst(uint8_t Code, TToken First, TArgs&&... Args) {
  auto T = MakeToken(TokenKind::Function, Code, DataTypeUnknown);
  T->AssignTypeAttributes(*First);
  AddArgs(*T, std::move(First), std::forward<TArgs>(Args)...);
  return T;
}

// ---- Aggregates, with the companions the validater adds ----

inline int32_t SumType(int32_t ArgType) {
  if (ArgType == DataTypeSmallInt) return DataTypeInteger;
  if (ArgType == DataTypeInteger) return DataTypeBigInt;
  return ArgType;
}
inline TToken Sum(TToken X) {
  auto T = MakeToken(TokenKind::Function, FunctionCode::Sum, SumType(X->DataType), X->SubType);
  T->SetScale(X->Scale);
  AddArgs(*T, std::move(X));
  return T;
}
inline TToken Count(TToken X) { return Fn(FunctionCode::Count, DataTypeInteger, std::move(X)); }
inline TToken Avg(TToken X) {
  auto S = Sum(CloneTree(X.get()));
  auto C = Count(CloneTree(X.get()));
  return FnAsFirst(FunctionCode::Avg, std::move(X), std::move(S), std::move(C));
}
inline TToken StdDev(TToken X) {
  auto S = Sum(CloneTree(X.get()));
  auto Q = Fn(FunctionCode::SumSquare, DataTypeFloat, CloneTree(X.get()));
  auto C = Count(CloneTree(X.get()));
  return Fn(FunctionCode::StdDev, DataTypeFloat, std::move(X), std::move(S), std::move(Q), std::move(C));
}
inline TToken RunSum(TToken X) {
  auto S = Sum(CloneTree(X.get()));
  auto T = MakeToken(TokenKind::Function, FunctionCode::RunSum, S->DataType, S->SubType);
  T->SetScale(S->Scale);
  AddArgs(*T, std::move(X), std::move(S));
  return T;
}

// ---- The evaluator ----

// Column references read the values of Row (by ColumnNo); query tokens throw
// (see Poison); IN with a subquery answers InQueryAnswer.
class TTestEvaluator : public TVXLExprEvaluator {
 public:
  std::vector<std::unique_ptr<TVXLContainedValue>> Row;
  bool InQueryAnswer = true;

  // Appends a NULL column of the type (a Decimal of scale 4) and returns it.
  TVXLContainedValue& AddColumn(int32_t DataType, int32_t SubType = 0) {
    Row.push_back(MakeValue(DataType, SubType));
    if (DataType == DataTypeDecimal) Row.back()->SetScale(4);
    return *Row.back();
  }

  void PrepareResult(TVXLExprToken* Token) override {
    if (Token->Kind == TokenKind::ColumnReference && Token->Name != "*") {
      if (!Token->ResultValue) Token->SetResultValue(std::make_unique<TVXLReferencedValue>());
      static_cast<TVXLReferencedValue*>(Token->ResultValue)->SetReferencedValue(Row.at(Token->ColumnNo()).get());
      return;
    }
    TVXLExprEvaluator::PrepareResult(Token);
  }
  void EvaluateQuery(TVXLExprToken*) override { throw std::logic_error("an operand that must not be evaluated was"); }
  void EvaluateInQuery(TVXLExprToken*, int32_t, TVXLExprToken*, TVXLExprToken* Token) override {
    Token->ResultValue->SetAsBoolean(InQueryAnswer);
  }
};

// The value as text: "NULL", or its text form.
inline std::string Show(TVXLValue& V) { return V.GetIsNull() ? "NULL" : V.GetAsString(); }

// Evaluates T with E and shows the result.
inline std::string EvalText(TTestEvaluator& E, TVXLExprToken& T) {
  E.Evaluate(&T);
  return Show(*T.ResultValue);
}
inline std::string EvalText(TToken T) {
  TTestEvaluator E;
  return EvalText(E, *T);
}

// One table-driven case: a name, a tree and the expected text of its value.
struct TEvalCase {
  const char* Name;
  TToken (*Build)();
  const char* Expected;
};

inline void RunCases(const std::vector<TEvalCase>& Cases) {
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(EvalText(C.Build()), C.Expected);
  }
}

}  // namespace vxl::test
