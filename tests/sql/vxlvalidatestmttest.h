// Helpers of the statement and routine validation tests: the validater's
// fixture expression (vxlvalidatetest.h), reading SQL statements or stored
// routine texts, with the hooks statements and routine bodies add:
// procedures and their parameters, the OldRow / NewRow references of
// triggers, the columns of an INSERT without column list, and the USE switch
// (a USE of another database counts as an opened database, its leave as a
// closed one, beside those opened for qualified names).
//
// Procedures: Pair(IN A Integer, OUT B VarChar(10)), Solo(). A trigger text
// on its own carries neither its timing nor its table: TriggerCode and
// TriggerTable stand in for them (a CREATE TRIGGER statement has both).
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sql/vxlcontainedvalue.h"
#include "sql/vxleval.h"
#include "vxlvalidatetest.h"

namespace vxl::validatetest {

enum class TText { Statement, Function, Procedure, Script, Job, Trigger };

class TStatementExpr : public TFixtureExpr {
 public:
  TText Kind = TText::Statement;
  TVXLParseFlags TextFlags = ParseFlags::ClientStatement;
  uint8_t TriggerCode = ClauseCode::BeforeUpdate;
  std::string TriggerTable = "Emp";
  // "enter <name>" / "leave <name>" for each USE, in call order (empty name
  // for a USE without one).
  std::vector<std::string> UseLog;

  std::unique_ptr<TVXLExprToken> Parse() override {
    TVXLExprParser Parser;
    Parser.Init(*this);
    switch (Kind) {
      case TText::Statement:
        return Parser.ParseStatement(TextFlags);
      case TText::Function:
        return Parser.ParseFunction(TextFlags);
      case TText::Procedure:
        return Parser.ParseProcedure(TextFlags);
      case TText::Script:
        return Parser.ParseScript(TextFlags);
      case TText::Job:
        return Parser.ParseJob(TextFlags);
      case TText::Trigger: {
        auto Root = Parser.ParseTrigger(TextFlags);
        Root->Code = TriggerCode;
        return Root;
      }
    }
    return nullptr;
  }

  // ---- Hooks ----

  void ResolveReference(TVXLExprToken* Token, TVXLTokenKind Kind) override {
    if (Kind == TokenKind::RoutineCall) {
      if (!SameText(Token->Name, "Pair") && !SameText(Token->Name, "Solo"))
        RaiseErrorAt("The procedure " + Token->Name + " does not exist", Token->Line, Token->Column);
      return;
    }
    if (Kind == TokenKind::RowColumnReference) {
      const TTableDef* T = FindTable(TableOfTrigger());
      const int32_t No = T ? FindColumn(*T, Token->Name) : -1;
      if (No < 0) RaiseErrorAt("The column " + Token->Name + " does not exist", Token->Line, Token->Column);
      SetType(*Token, T->Columns[static_cast<size_t>(No)]);
      Token->SetColumnNo(No);
      return;
    }
    TFixtureExpr::ResolveReference(Token, Kind);
  }

  std::unique_ptr<TVXLExprToken> GetProcedureParam(const std::string& Name, int32_t Index) override {
    if (!SameText(Name, "Pair") || Index < 0 || Index > 1) return nullptr;
    auto P = std::make_unique<TVXLExprToken>();
    P->Kind = TokenKind::RoutineParamDefinition;
    P->Code = Index == 0 ? ParamCode::In : ParamCode::Out;
    P->Name = Index == 0 ? "A" : "B";
    P->SetDataType(Index == 0 ? DataTypeInteger : DataTypeCharacter);
    if (Index == 1) P->SetSize(10);
    return P;
  }

  // OldRow.c and NewRow.c inside a trigger become row column references
  // linked to the trigger's row part.
  void ResolveRowReference(TVXLExprToken* Token) override {
    TFixtureExpr::ResolveRowReference(Token);
    if (Token->SchemaName().empty()) return;
    const TVXLExprToken* Trigger = nullptr;
    for (const TVXLExprToken* T = Token; T && !Trigger; T = T->Parent) {
      if (T->Kind == TokenKind::TriggerName) Trigger = T;
      if (T->Kind == TokenKind::Statement && T->Aux() == ObjectKind::Trigger) Trigger = T->Arg(0);
    }
    const TVXLExprToken* Rows = Trigger ? Trigger->Arg(1) : nullptr;
    if (!Rows) return;
    for (const auto& Part : Rows->Args())
      if (Part && SameText(Part->Name, Token->SchemaName())) {
        Token->Kind = TokenKind::RowColumnReference;
        Token->SetTableRef(Part.get());
      }
  }

  void ExpandStatementColumns(TVXLExprToken* TableToken, TVXLExprToken* ColumnList) override {
    const TTableDef* Table = FindTable(TableToken->Name);
    if (!Table) return;
    for (size_t I = 0; I < Table->Columns.size(); ++I) {
      const int32_t No = static_cast<int32_t>(I);
      TVXLExprToken* Item = ColumnList->Arg(No);
      if (No >= ColumnList->ArgCount()) {
        auto New = std::make_unique<TVXLExprToken>();
        New->Kind = TokenKind::Clause;
        New->Line = TableToken->Line;
        New->Column = TableToken->Column;
        New->Parent = ColumnList;
        Item = ColumnList->AddArg(std::move(New));
      }
      auto Column = std::make_unique<TVXLExprToken>();
      Column->Kind = TokenKind::ColumnReference;
      Column->Name = Table->Columns[I].Name;
      Column->SetTableRef(TableToken);
      SetType(*Column, Table->Columns[I]);
      Column->SetColumnNo(No);
      Column->SetColumnId(No + 1);
      Column->Line = TableToken->Line;
      Column->Column = TableToken->Column;
      Column->Parent = Item;
      Item->Left = std::move(Column);
    }
  }

  void EnterUseDatabase(TVXLExprToken* Token) override {
    UseLog.push_back("enter " + (Token ? Token->Name : std::string()));
    if (Token && !SameText(Token->Name, "Main")) ++Opened;
  }
  void LeaveUseDatabase(TVXLExprToken* Token) override {
    UseLog.push_back("leave " + (Token ? Token->Name : std::string()));
    if (Token && !SameText(Token->Name, "Main")) ++Closed;
  }

 private:
  std::string TableOfTrigger() const {
    const TVXLExprToken* R = Root();
    if (R && R->Kind == TokenKind::Statement && R->Aux() == ObjectKind::Trigger && R->Arg(2)) return R->Arg(2)->Name;
    return TriggerTable;
  }
};

// The flag words the catalog reads each stored text with.
inline TVXLParseFlags TextFlagsOf(TText Kind) {
  switch (Kind) {
    case TText::Statement:
      return ParseFlags::ClientStatement;
    case TText::Function:
      return ParseFlags::StoredFunction;
    case TText::Procedure:
      return ParseFlags::StoredProcedure;
    case TText::Script:
      return ParseFlags::Script;
    case TText::Job:
      return ParseFlags::Job;
    case TText::Trigger:
      return ParseFlags::ErrorTrigger;
  }
  return 0;
}

inline std::unique_ptr<TStatementExpr> NewText(const std::string& Text, TText Kind = TText::Statement) {
  auto E = std::make_unique<TStatementExpr>();
  E->Kind = Kind;
  E->TextFlags = TextFlagsOf(Kind);
  E->SetText(Text);
  return E;
}

inline std::unique_ptr<TStatementExpr> Statement(const std::string& Text) { return NewText(Text); }

// The validation error of a text, prepared with a fresh expression; the
// databases it opened must all be closed again.
inline TError TextError(const std::string& Text, TText Kind = TText::Statement) {
  auto E = NewText(Text, Kind);
  TError Error = PrepareError(*E);
  EXPECT_EQ(E->Opened, E->Closed) << Text;
  return Error;
}

// An error case of a text: the detail, and where it points: the Nth
// occurrence of At in the text (line and column counted from 1).
struct TErrorCase {
  const char* Text;
  TText Kind;
  const char* Detail;
  const char* At;
  int32_t Nth = 1;
};

inline void RunErrorCases(const std::vector<TErrorCase>& Cases) {
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    const std::string Text = C.Text;
    size_t Pos = Text.find(C.At);
    for (int32_t N = 1; N < C.Nth && Pos != std::string::npos; ++N) Pos = Text.find(C.At, Pos + 1);
    ASSERT_NE(Pos, std::string::npos) << C.At;
    const size_t LineStart = Text.rfind('\n', Pos);
    const auto Before = Text.begin() + static_cast<ptrdiff_t>(Pos);
    const int32_t Line = 1 + static_cast<int32_t>(std::count(Text.begin(), Before, '\n'));
    const int32_t Column = static_cast<int32_t>(LineStart == std::string::npos ? Pos + 1 : Pos - LineStart);
    const TError E = TextError(Text, C.Kind);
    EXPECT_EQ(E.Detail, C.Detail);
    EXPECT_EQ(E.Line, Line);
    EXPECT_EQ(E.Column, Column);
  }
}

// Each text validates; the dependency pass then closes what it opened.
inline void ExpectValid(const std::vector<std::pair<const char*, TText>>& Texts) {
  for (const auto& [Text, Kind] : Texts) {
    SCOPED_TRACE(Text);
    auto E = NewText(Text, Kind);
    EXPECT_NO_THROW(E->Prepare());
    E->ValidateDependencies();
    EXPECT_EQ(E->Opened, E->Closed);
  }
}

// ---- Evaluating validated trees ----

// Column references read a row of values (by column number); parameter and
// variable references read named values. Each value is set from its text,
// in the type of the first token that reads it.
class TRowEvaluator : public TVXLExprEvaluator {
 public:
  // Texts by column number (nullptr: NULL) and by name.
  std::vector<const char*> Row;
  std::map<std::string, std::string> Named;

  void PrepareResult(TVXLExprToken* Token) override {
    const bool IsColumn = Token->Kind == TokenKind::ColumnReference && Token->Name != "*";
    const bool IsNamed = Token->Kind == TokenKind::ParamReference || Token->Kind == TokenKind::VariableReference;
    if (!IsColumn && !IsNamed) {
      TVXLExprEvaluator::PrepareResult(Token);
      return;
    }
    const char* Text = nullptr;
    if (IsColumn && Token->ColumnNo() >= 0 && static_cast<size_t>(Token->ColumnNo()) < Row.size())
      Text = Row[static_cast<size_t>(Token->ColumnNo())];
    if (IsNamed && Named.count(Token->Name)) Text = Named[Token->Name].c_str();
    auto V = std::make_unique<TVXLContainedValue>();
    V->SetDataType(Token->DataType);
    V->SetSubType(Token->SubType);
    if (Token->Size != 0) V->SetSize(Token->Size);
    V->SetScale(Token->Scale);
    if (Text)
      V->SetAsString(Text);
    else
      V->SetNullFlag(true);
    Token->SetResultValue(std::move(V));
  }

  // The value of Token as text ("NULL" for NULL); the tree's values are
  // freed afterwards, so each call reads the current Row and Named.
  std::string Text(TVXLExprToken* Token) {
    PrepareTree(Token);
    Evaluate(Token);
    TVXLValue* V = Token->ResultValue;
    std::string S = V->GetIsNull() ? "NULL" : V->GetAsString();
    FreeTree(Token);
    return S;
  }
};

}  // namespace vxl::validatetest
