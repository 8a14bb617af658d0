// Helpers of the validater tests: a compiled expression that parses its text
// with the real parser, prints with the real builder and answers the
// validater's hooks from a small fixture catalog; it counts every database it
// opens and closes for qualified names.
//
// Fixture catalog (database "Main"; "Remote" is another database that holds
// the same tables):
//   Emp   ID Integer, Name VarChar(30) text-indexed, Dept Integer,
//         Salary Decimal(2), Hired Date, Flag Boolean, Notes CLOB, Code
//         Char(10), Photo BLOB, Small SmallInt, Big BigInt, Ratio Float, At
//         Timestamp, Clock Time, Tag GUID, Months Interval Month, Days
//         Interval Day, Hours Interval Hour, DH Interval Day To Hour, Bits
//         VarByte(8)
//   Dept  ID Integer, Name VarChar(20), Budget Decimal(4)
//   A, B  X Integer, Y Integer (both tables have both columns)
// Functions: Twice(N Integer) -> Integer, NoArgs() -> Integer.
// Collations: ANSI (0), ANSI_CI (0x100000).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/vxlerror.h"
#include "foundation/vxlstring.h"
#include "sql/vxlbuilder.h"
#include "sql/vxlcompiledexpr.h"
#include "sql/vxldatatype.h"
#include "sql/vxlparser.h"
#include "sql/vxltoken.h"
#include "sql/vxltreealgebra.h"
#include "sql/vxlvalidate.h"

namespace vxl::validatetest {

struct TColumnDef {
  const char* Name;
  int32_t DataType;
  int32_t SubType = 0;
  int32_t Size = 0;
  int32_t Scale = 0;
  bool TextIndexed = false;
};

struct TTableDef {
  const char* Name;
  std::vector<TColumnDef> Columns;
};

inline const std::vector<TTableDef>& FixtureTables() {
  static const std::vector<TTableDef> Tables = {
      {"Emp",
       {{"ID", DataTypeInteger},
        {"Name", DataTypeCharacter, SubTypeVarChar, 30, 0, true},
        {"Dept", DataTypeInteger},
        {"Salary", DataTypeDecimal, 0, 0, 2},
        {"Hired", DataTypeDate},
        {"Flag", DataTypeBoolean},
        {"Notes", DataTypeLargeObject, SubTypeCLOB},
        {"Code", DataTypeCharacter, SubTypeChar, 10},
        {"Photo", DataTypeLargeObject, SubTypeBLOB},
        {"Small", DataTypeSmallInt},
        {"Big", DataTypeBigInt},
        {"Ratio", DataTypeFloat},
        {"At", DataTypeTimestamp},
        {"Clock", DataTypeTime},
        {"Tag", DataTypeCharacter, SubTypeGUID, 38},
        {"Months", DataTypeYearMonthInterval, SubTypeMonth},
        {"Days", DataTypeDayTimeInterval, SubTypeDay},
        {"Hours", DataTypeDayTimeInterval, SubTypeHour},
        {"DH", DataTypeDayTimeInterval, SubTypeDayToHour},
        {"Bits", DataTypeBytes, SubTypeVarByte, 8}}},
      {"Dept", {{"ID", DataTypeInteger}, {"Name", DataTypeCharacter, SubTypeVarChar, 20}, {"Budget", DataTypeDecimal, 0, 0, 4}}},
      {"A", {{"X", DataTypeInteger}, {"Y", DataTypeInteger}}},
      {"B", {{"X", DataTypeInteger}, {"Y", DataTypeInteger}}},
  };
  return Tables;
}

inline const TTableDef* FindTable(const std::string& Name) {
  for (const auto& T : FixtureTables())
    if (SameText(T.Name, Name)) return &T;
  return nullptr;
}

inline int32_t FindColumn(const TTableDef& Table, const std::string& Name) {
  for (size_t I = 0; I < Table.Columns.size(); ++I)
    if (SameText(Table.Columns[I].Name, Name)) return static_cast<int32_t>(I);
  return -1;
}

inline void SetType(TVXLExprToken& T, const TColumnDef& C) {
  T.DataType = C.DataType;
  T.SubType = C.SubType;
  T.Size = C.Size;
  T.Scale = C.Scale;
  T.Collation = 0;
}

enum class TEntry { Expression, Query };

class TFixtureExpr : public TVXLCompiledExpr {
 public:
  TEntry Entry = TEntry::Expression;
  TVXLParseFlags Flags = 0x7FF;  // aggregates, wildcards, parameters, queries, qualifiers
  // The table unqualified names of a bare expression refer to.
  std::string DefaultTable;
  int32_t ExpectedType = 0;
  int32_t ExpectedSubType = 0;
  bool ConditionMode = false;

  int32_t Opened = 0;
  int32_t Closed = 0;
  std::vector<std::string> ReferencedColumns;
  std::vector<std::string> NotedFunctions;

  TVXLExprValidater Validater;

  TFixtureExpr() = default;
  ~TFixtureExpr() override { FreeRoot(); }

  std::unique_ptr<TVXLExprToken> Parse() override {
    TVXLExprParser Parser;
    Parser.Init(*this);
    return Entry == TEntry::Expression ? Parser.ParseExpression(Flags) : Parser.ParseQuery(Flags);
  }
  void Validate() override {
    Validater.Init(this);
    Validater.ExpectedType = ExpectedType;
    Validater.ExpectedSubType = ExpectedSubType;
    Validater.ConditionMode = ConditionMode;
    try {
      Validater.Validate();
    } catch (...) {
      Validater.ValidateDependencies();
      throw;
    }
  }
  void ValidateDependencies() override { Validater.ValidateDependencies(); }
  std::string BuildText(const TVXLExprToken* Token, bool WithPlan, bool WithCosts, bool WithValues) override {
    TVXLExprBuilder Builder;
    return Builder.BuildText(Token ? Token : Root(), WithPlan, WithCosts, WithValues);
  }

  // ---- Hooks ----

  std::string GetDefaultTableName() override { return DefaultTable; }

  bool TableHasColumn(TVXLExprToken* TableRef, TVXLExprToken* ColumnToken) override {
    if (TableRef->Code == ClauseCode::DerivedTable) return DerivedColumn(TableRef, ColumnToken->Name) != nullptr;
    const TTableDef* T = FindTable(TableRef->Name);
    return T && FindColumn(*T, ColumnToken->Name) >= 0;
  }

  void ResolveReference(TVXLExprToken* Token, TVXLTokenKind Kind) override {
    switch (Kind) {
      case TokenKind::TableReference:
        if (Token->Code != ClauseCode::DerivedTable && !FindTable(Token->Name))
          RaiseErrorAt("The table " + Token->Name + " does not exist", Token->Line, Token->Column);
        return;
      case TokenKind::ColumnReference: {
        const TVXLExprToken* TableRef = Token->TableRef();
        if (TableRef && TableRef->Code == ClauseCode::DerivedTable) {
          if (const TVXLExprToken* SC = DerivedColumn(TableRef, Token->Name)) {
            Token->AssignTypeAttributes(*SC);
            Token->SetColumnNo(SC->ColumnNo());
            return;
          }
        } else {
          const TTableDef* T = FindTable(TableRef ? TableRef->Name : DefaultTable);
          const int32_t No = T ? FindColumn(*T, Token->Name) : -1;
          if (No >= 0) {
            SetType(*Token, T->Columns[static_cast<size_t>(No)]);
            Token->SetColumnNo(No);
            Token->SetColumnId(No + 1);
            return;
          }
        }
        RaiseErrorAt("The column " + Token->Name + " does not exist", Token->Line, Token->Column);
      }
      case TokenKind::Collation:
        if (SameText(Token->Name, "ANSI")) {
          Token->Collation = 0;
          return;
        }
        if (SameText(Token->Name, "ANSI_CI")) {
          Token->Collation = CollationCaseInsensitive;
          return;
        }
        RaiseErrorAt("The collation " + Token->Name + " does not exist", Token->Line, Token->Column);
      case TokenKind::Function:
        if (SameText(Token->Name, "Twice") || SameText(Token->Name, "NoArgs")) {
          Token->DataType = DataTypeInteger;
          return;
        }
        RaiseErrorAt("The function " + Token->Name + " does not exist", Token->Line, Token->Column);
      default:
        return;
    }
  }

  void ExpandTableColumns(TVXLExprToken* Query, TVXLExprToken* TableRef, TVXLExprToken* StarColumn,
                          int32_t& ColumnNo) override {
    TVXLExprToken* List = Query->Arg(QueryArg::SelectList);
    TVXLExprToken* From = Query->Arg(QueryArg::From);
    const int32_t Line = StarColumn->Line, Col = StarColumn->Column;
    List->DeleteArg(ColumnNo);  // frees the star column
    for (const auto& T : From->Args()) {
      if (TableRef && T.get() != TableRef) continue;
      std::vector<std::pair<std::string, const TVXLExprToken*>> Columns;
      if (T->Code == ClauseCode::DerivedTable) {
        for (const auto& SC : T->Arg(0)->Arg(QueryArg::SelectList)->Args())
          if (!SC->Hidden()) Columns.emplace_back(SC->Alias(), SC.get());
      } else {
        for (const auto& C : FindTable(T->Name)->Columns) Columns.emplace_back(C.Name, nullptr);
      }
      for (const auto& [Name, Source] : Columns) {
        auto SC = std::make_unique<TVXLExprToken>();
        SC->Kind = TokenKind::SelectColumn;
        auto E = std::make_unique<TVXLExprToken>();
        E->Kind = TokenKind::ColumnReference;
        E->Name = Name;
        E->SetTableRef(T.get());
        E->Line = SC->Line = Line;
        E->Column = SC->Column = Col;
        if (Source) {
          E->AssignTypeAttributes(*Source);
        } else {
          const TTableDef* Def = FindTable(T->Name);
          const int32_t No = FindColumn(*Def, Name);
          SetType(*E, Def->Columns[static_cast<size_t>(No)]);
          E->SetColumnNo(No);
        }
        E->Parent = SC.get();
        SC->AddArg(std::move(E));
        SC->Parent = List;
        List->InsertArg(ColumnNo++, std::move(SC));
      }
    }
  }

  void OpenQualifiedDatabase(TVXLExprToken* Token) override {
    if (Token->DatabaseName().empty() || SameText(Token->DatabaseName(), "Main") || Token->DatabaseOpened()) return;
    ++Opened;
    Token->SetDatabaseOpened(true);
  }
  void CloseQualifiedDatabase(TVXLExprToken* Token) override {
    if (!Token->DatabaseOpened()) return;
    ++Closed;
    Token->SetDatabaseOpened(false);
  }

  std::unique_ptr<TVXLExprToken> GetFunctionParam(const std::string& Name, int32_t Index) override {
    if (!SameText(Name, "Twice") || Index != 0) return nullptr;
    auto P = std::make_unique<TVXLExprToken>();
    P->Kind = TokenKind::RoutineParamDefinition;
    P->Name = "N";
    P->SetDataType(DataTypeInteger);
    return P;
  }

  bool HasTextIndex(TVXLExprToken* ColumnToken) override {
    const TVXLExprToken* T = ColumnToken->TableRef();
    const TTableDef* Def = FindTable(T ? T->Name : DefaultTable);
    const int32_t No = Def ? FindColumn(*Def, ColumnToken->Name) : -1;
    return No >= 0 && Def->Columns[static_cast<size_t>(No)].TextIndexed;
  }

  void AddReferencedColumn(TVXLExprToken* Token) override { ReferencedColumns.push_back(Token->Name); }
  void NoteFunctionReference(TVXLExprToken* Token) override { NotedFunctions.push_back(Token->Name); }

 private:
  static const TVXLExprToken* DerivedColumn(const TVXLExprToken* TableRef, const std::string& Name) {
    const TVXLExprToken* Q = TableRef->Arg(TableRefArg::DerivedQuery);
    const TVXLExprToken* List = Q ? Q->Arg(QueryArg::SelectList) : nullptr;
    if (!List) return nullptr;
    for (const auto& SC : List->Args())
      if (SC && !SC->Hidden() && SameText(SC->Alias(), Name)) return SC.get();
    return nullptr;
  }
};

// ---- Running a validation ----

struct TError {
  std::string Detail;  // the text inside the 700 message's parentheses
  int32_t Line = 0;
  int32_t Column = 0;
};

inline std::unique_ptr<TFixtureExpr> NewExpr(const std::string& Text, TEntry Entry = TEntry::Expression) {
  auto E = std::make_unique<TFixtureExpr>();
  E->Entry = Entry;
  E->SetText(Text);
  return E;
}

// A bare expression over the columns of Emp.
inline std::unique_ptr<TFixtureExpr> Expr(const std::string& Text) {
  auto E = NewExpr(Text);
  E->DefaultTable = "Emp";
  return E;
}

inline std::unique_ptr<TFixtureExpr> Query(const std::string& Text) { return NewExpr(Text, TEntry::Query); }

// Prepares E, which must fail with error 700; answers the detail and position.
inline TError PrepareError(TFixtureExpr& E) {
  try {
    E.Prepare();
  } catch (const EVXLException& X) {
    EXPECT_EQ(X.ErrorCode(), 700);
    const std::string& M = X.ErrorMessage();
    const size_t Open = M.find(" (");
    EXPECT_NE(Open, std::string::npos) << M;
    EXPECT_EQ(M.back(), ')') << M;
    if (Open == std::string::npos) return {M, X.ErrorLine(), X.ErrorColumn()};
    return {M.substr(Open + 2, M.size() - Open - 3), X.ErrorLine(), X.ErrorColumn()};
  }
  ADD_FAILURE() << "no error for: " << E.SQLText();
  return {};
}

// Prepares E (expecting the compile error when Fails, else success and the
// dependency pass) and checks that every database it opened was closed.
inline void ExpectOpensBalanced(TFixtureExpr& E, bool Fails) {
  if (Fails) {
    PrepareError(E);
  } else {
    E.Prepare();
    E.ValidateDependencies();
  }
  EXPECT_GT(E.Opened, 0);
  EXPECT_EQ(E.Opened, E.Closed);
}

// The text of a validated tree (single line, without the leading blank of a
// query).
inline std::string TextOf(TFixtureExpr& E, const TVXLExprToken* Token = nullptr) {
  std::string S = E.BuildText(Token ? Token : E.Root(), false, false, false);
  return !S.empty() && S[0] == ' ' ? S.substr(1) : S;
}

// Every child's Parent is the token that holds it.
inline void ExpectParentLinks(const TVXLExprToken* T) {
  if (!T) return;
  if (T->Left) {
    EXPECT_EQ(T->Left->Parent, T);
    ExpectParentLinks(T->Left.get());
  }
  if (T->Right) {
    EXPECT_EQ(T->Right->Parent, T);
    ExpectParentLinks(T->Right.get());
  }
  for (const auto& A : T->Args())
    if (A) {
      EXPECT_EQ(A->Parent, T);
      ExpectParentLinks(A.get());
    }
}

// The type attributes a validated expression must come out with.
struct TTypeCase {
  const char* Text;
  int32_t DataType;
  int32_t SubType;
  int32_t Size;
  int32_t Scale;
};

inline void ExpectTypeAttributes(const TVXLExprToken* R, const TTypeCase& C) {
  EXPECT_EQ(R->DataType, C.DataType);
  EXPECT_EQ(R->SubType, C.SubType);
  EXPECT_EQ(R->Size, C.Size);
  EXPECT_EQ(R->Scale, C.Scale);
}

// Validates each case's text as an expression over Emp and checks its type
// attributes and parent links.
inline void ExpectTypes(const std::vector<TTypeCase>& Cases) {
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    auto E = Expr(C.Text);
    E->Prepare();
    ExpectTypeAttributes(E->Root(), C);
    ExpectParentLinks(E->Root());
  }
}

}  // namespace vxl::validatetest
