/*
 * Checks how a compiled expression moves between text and tree: preparing, failing, being edited,
 * copied, compared and streamed. Most tests use TFixtureExpr, whose overridden hooks count their
 * calls, so a test can tell which steps ran and not only what came out. Prepare runs Parse, then
 * Validate, which resolves the columns, then AfterPrepare, and an error in any of them leaves the
 * expression unprepared and without a tree. The plain base class is used where its empty hooks
 * matter, above all because it builds no text from a tree.
 */
#include "sql/vxlcompiledexpr.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

#include "foundation/vxlerror.h"
#include "foundation/vxlmemstream.h"
#include "sql/vxltreealgebra.h"
#include "vxltokentest.h"

namespace vxl {
namespace compiledexpr_test {
namespace {

using namespace vxl::testing;

// A compiled expression whose pipeline stands in for the parser, the
// validater and the catalog: it reads "name" or "name = name" (words apart by
// blanks or line breaks), resolves every column against Columns and builds
// text with the test printer.
class TFixtureExpr : public TVXLCompiledExpr {
 public:
  // Tests add names here to make a failed expression valid without changing its text.
  std::map<std::string, int32_t> Columns{{"a", 1}, {"b", 2}};
  std::string Description = "expression";
  int Parses = 0, Validations = 0, AfterPrepares = 0, Unprepares = 0;
  bool FailAfterPrepare = false;
  // Runs inside Validate, when the expression is still being prepared, so a test can call back
  // into it at that moment.
  std::function<void(TFixtureExpr&)> DuringValidate;
  // The switches of the latest BuildText call, kept so that tests can check what the caller asked
  // for.
  struct {
    bool WithPlan = false, WithCosts = false, WithValues = false;
  } LastBuild;

  std::string GetDescription() const override { return Description; }

  std::unique_ptr<TVXLExprToken> Parse() override {
    ++Parses;
    struct Word {
      std::string Text;
      int32_t Line, Column;
    };
    std::vector<Word> Words;
    bool InWord = false;
    int32_t Line = 1, Column = 1;
    for (char Ch : SQLText()) {
      // A line break ends the word and restarts the column at 1. The continue is needed, since the
      // increment at the end of the loop would make the next line start at column 2.
      if (Ch == '\n') {
        ++Line;
        Column = 1;
        InWord = false;
        continue;
      }
      if (Ch == ' ') {
        InWord = false;
      } else {
        // The position is recorded only at a word's first character. InWord is true only after a
        // word was pushed, so Words.back() below always has one to refer to.
        if (!InWord) Words.push_back({"", Line, Column});
        Words.back().Text += Ch;
        InWord = true;
      }
      ++Column;
    }
    // The code below relies on this call throwing: with no words, the reads of Words[1] would be
    // out of range. A single word returns before that point, so at least two are left there.
    if (Words.empty()) RaiseErrorAt("Missing expression", 1, 1);
    for (const Word& W : Words)
      if (W.Text == "?") RaiseErrorAt("Expected a name but instead found ?", W.Line, W.Column);
    auto Column_ = [](const Word& W) { return At(Col(W.Text), W.Line, W.Column); };
    if (Words.size() == 1) return Column_(Words[0]);
    if (Words.size() != 3 || Words[1].Text != "=") RaiseErrorAt("Invalid expression", Words[1].Line, Words[1].Column);
    // The operator gets the position of the equals sign, not that of its left operand.
    return At(Bin(OperatorCode::Equal, Column_(Words[0]), Column_(Words[2])), Words[1].Line, Words[1].Column);
  }

  // The hook runs first, on a tree whose columns are not yet resolved. The walk then asks for the
  // reference after C each time, which works because resolving only sets an id and leaves the
  // shape of the tree alone.
  void Validate() override {
    ++Validations;
    if (DuringValidate) DuringValidate(*this);
    for (TVXLExprToken* C = NextColumnReference(Root(), nullptr); C != nullptr; C = NextColumnReference(Root(), C))
      ResolveReference(C, TokenKind::ColumnReference);
  }

  void ResolveReference(TVXLExprToken* Token, TVXLTokenKind) override {
    // The lookup is case-sensitive, so A would not find the column a. The error carries the
    // position that Parse stored in the token.
    auto It = Columns.find(Token->Name);
    if (It == Columns.end()) RaiseErrorAt("The column " + Token->Name + " does not exist", Token->Line, Token->Column);
    Token->SetColumnId(It->second);
  }

  // Fails with a plain error instead of RaiseErrorAt, so the exception has no position and reports
  // line and column 0.
  void AfterPrepare() override {
    ++AfterPrepares;
    if (FailAfterPrepare) RaiseVXLError(902, "The view is not valid");
  }

  // Counts calls of the virtual method, whether or not there was a tree to drop. Tests use the
  // count to tell an edit from a load.
  void Unprepare() override {
    TVXLCompiledExpr::Unprepare();
    ++Unprepares;
  }

  // A null token stands for the whole tree.
  std::string BuildText(const TVXLExprToken* Token, bool WithPlan, bool WithCosts, bool WithValues) override {
    LastBuild = {WithPlan, WithCosts, WithValues};
    return Show(Token != nullptr ? Token : Root());
  }
};

// Copies just the GetSize() bytes of content, so that a comparison is not upset by what the buffer
// holds beyond them.
std::vector<uint8_t> StreamBytes(TVXLMemoryStream& S) {
  const auto& B = S.GetBuffer();
  return std::vector<uint8_t>(B.begin(), B.begin() + S.GetSize());
}

TEST(CompiledExpr, NewExpressionAndTheBaseHooks) {
  TVXLCompiledExpr E;
  EXPECT_EQ(E.SQLText(), "");
  EXPECT_EQ(E.SQLLength(), 0);
  EXPECT_EQ(E.Root(), nullptr);
  EXPECT_FALSE(E.Prepared());
  EXPECT_FALSE(E.Preparing());
  EXPECT_FALSE(E.WithCosts);
  EXPECT_EQ(E.Terminator, ';');
  EXPECT_EQ(E.ErrorLineOverride, 0);
  EXPECT_EQ(E.ErrorColumnOverride, 0);
  EXPECT_TRUE(E.OwnsTree());

  // The base resolves nothing and never fails.
  EXPECT_EQ(E.GetDefaultSchemaName(), "");
  EXPECT_EQ(E.GetDefaultTableName(), "");
  EXPECT_EQ(E.GetFunctionParam("f", 0), nullptr);
  EXPECT_EQ(E.GetProcedureParam("p", 0), nullptr);
  TokenPtr C = Col("a");
  // A value other than 0, so that the check below shows the base's resolving calls clearing it.
  C->Code = 5;
  EXPECT_FALSE(E.TableHasColumn(nullptr, C.get()));
  EXPECT_FALSE(E.HasTextIndex(C.get()));
  E.ResolveReference(C.get(), TokenKind::ColumnReference);
  E.ResolveRowReference(C.get());
  EXPECT_EQ(C->Code, 0);
  // The scan fields are filled first for the same reason: the base's AnalyzeCondition has to reset
  // all four, not merely leave them alone.
  C->SetOptLevel(2);
  C->SetKeyCount(10);
  C->SetCost(99);
  C->SetScanName("idx");
  E.AnalyzeCondition(C.get(), true);
  EXPECT_EQ(C->OptLevel(), 0);
  EXPECT_EQ(C->KeyCount(), 0);
  EXPECT_EQ(C->Cost(), 0);
  EXPECT_EQ(C->ScanName(), "");
  EXPECT_EQ(E.GetRowSize(), 0);
  EXPECT_EQ(E.GetRowCount(), 0);
  EXPECT_EQ(E.GetScanName(), "");
  EXPECT_EQ(E.GetPlanText(), "");

  // Its pipeline builds no tree but completes.
  E.SetText("a");
  // Prepared does not imply a tree: with the base hooks it is true while Root() is still null.
  E.Prepare();
  EXPECT_TRUE(E.Prepared());
  EXPECT_EQ(E.Root(), nullptr);
}

TEST(CompiledExpr, TextChangesUnprepareAndPrepareRunsOnce) {
  TFixtureExpr E;
  E.SetText("a = b");
  EXPECT_EQ(E.SQLLength(), 5);
  // Setting the first text already goes through Unprepare, although nothing was prepared yet.
  EXPECT_EQ(E.Unprepares, 1);
  E.Prepare();
  ASSERT_TRUE(E.Prepared());
  EXPECT_EQ(Show(E.Root()), "(a = b)");
  // The ids come from Columns, which shows that Validate reached both operands.
  EXPECT_EQ(E.Root()->Left->ColumnId(), 1);
  EXPECT_EQ(E.Root()->Right->ColumnId(), 2);
  EXPECT_EQ(E.Parses, 1);
  EXPECT_EQ(E.Validations, 1);
  EXPECT_EQ(E.AfterPrepares, 1);

  // Preparing a prepared expression, or setting the same text, keeps the tree.
  const TVXLExprToken* Tree = E.Root();
  E.Prepare();
  E.SetText("a = b");
  // The same pointer together with the unchanged parse count shows that neither call rebuilt the
  // tree.
  EXPECT_EQ(E.Root(), Tree);
  EXPECT_EQ(E.Parses, 1);

  // Reprepare builds a new tree every time.
  E.Reprepare();
  EXPECT_EQ(E.Parses, 2);
  EXPECT_TRUE(E.Prepared());

  // A change of letter case is a change.
  E.SetText("A = b");
  EXPECT_FALSE(E.Prepared());
  EXPECT_EQ(E.Root(), nullptr);
  // The two calls come from the two SetText calls that changed the text. Setting the same text
  // added none, and neither did Reprepare, although it replaced the tree.
  EXPECT_EQ(E.Unprepares, 2);
  E.UnprepareExpr();
  EXPECT_FALSE(E.Prepared());
}

TEST(CompiledExpr, AFailedPrepareLeavesNoTreeAndCanBeRepeated) {
  // The rows fail in different steps: the first in Validate, the next two in Parse and the last in
  // AfterPrepare. In "a = zz" the unknown name starts at the fifth character, hence column 5.
  struct Case {
    const char* Text;
    bool FailAfterPrepare;
    int32_t Code;
    const char* Message;
    int32_t Line, Column;
  } Cases[] = {
      {"a = zz", false, 700, "An error was found in the expression at line 1 and column 5 (The column zz does not exist)",
       1, 5},
      {"a =\n  ?", false, 700,
       "An error was found in the expression at line 2 and column 3 (Expected a name but instead found ?)", 2, 3},
      {"  ", false, 700, "An error was found in the expression at line 1 and column 1 (Missing expression)", 1, 1},
      {"a = b", true, 902, "The view is not valid", 0, 0},
  };
  for (const auto& C : Cases) {
    TFixtureExpr E;
    E.FailAfterPrepare = C.FailAfterPrepare;
    E.SetText(C.Text);
    try {
      E.Prepare();
      ADD_FAILURE() << C.Text << ": no error";
    } catch (const EVXLException& X) {
      EXPECT_EQ(X.ErrorCode(), C.Code) << C.Text;
      EXPECT_EQ(X.ErrorMessage(), C.Message) << C.Text;
      EXPECT_EQ(X.ErrorLine(), C.Line) << C.Text;
      EXPECT_EQ(X.ErrorColumn(), C.Column) << C.Text;
    }
    EXPECT_FALSE(E.Prepared()) << C.Text;
    // The flag has to be cleared on the error path as well, because calls made while it is set do
    // nothing and the expression could never be prepared again.
    EXPECT_FALSE(E.Preparing()) << C.Text;
    EXPECT_EQ(E.Root(), nullptr) << C.Text;

    // Once the cause is gone, preparing runs again.
    E.Columns["zz"] = 3;
    E.FailAfterPrepare = false;
    // Two of the texts are wrong in themselves and need replacing. The other two are prepared
    // again with the same text, now that zz exists and AfterPrepare no longer fails.
    if (std::string(C.Text).find('?') != std::string::npos || std::string(C.Text) == "  ") E.SetText("zz");
    // Read after the text may have been replaced, so the check below counts exactly the one parse
    // of the second attempt.
    const int Parses = E.Parses;
    E.Prepare();
    EXPECT_TRUE(E.Prepared()) << C.Text;
    EXPECT_NE(E.Root(), nullptr) << C.Text;
    EXPECT_EQ(E.Parses, Parses + 1) << C.Text;
  }
}

TEST(CompiledExpr, ErrorAtReportsTheOverriddenPosition) {
  struct Case {
    int32_t LineOverride, ColumnOverride;
    int32_t Line, Column;
  } Cases[] = {{10, 0, 10, 7}, {0, 0, 3, 7}, {0, 8, 3, 8}, {10, 8, 10, 8}};
  for (const auto& C : Cases) {
    TFixtureExpr E;
    E.Description = "view";
    E.ErrorLineOverride = C.LineOverride;
    E.ErrorColumnOverride = C.ColumnOverride;
    EXPECT_EQ(E.GetErrorLine(3), C.Line);
    EXPECT_EQ(E.GetErrorColumn(7), C.Column);
    const std::string Expected = "An error was found in the view at line " + std::to_string(C.Line) +
                                 " and column " + std::to_string(C.Column) + " (Missing ))";
    // Both calls must throw the same error. The description of the expression becomes part of the
    // message, and what() puts the error number in front of it.
    for (bool Raise : {false, true}) {
      try {
        if (Raise)
          E.RaiseErrorAt("Missing )", 3, 7);
        else
          E.ErrorAt("Missing )", 3, 7);
        ADD_FAILURE() << "ErrorAt returned";
      } catch (const EVXLException& X) {
        EXPECT_EQ(X.ErrorCode(), CompileErrorCode);
        EXPECT_EQ(X.ErrorMessage(), Expected);
        EXPECT_EQ(std::string(X.what()), "Vexalon Error #700 " + Expected);
        EXPECT_EQ(X.ErrorLine(), C.Line);
        EXPECT_EQ(X.ErrorColumn(), C.Column);
      }
    }
  }
}

TEST(CompiledExpr, NestedPrepareDuringPreparingDoesNothing) {
  TFixtureExpr E;
  E.SetText("a");
  E.DuringValidate = [](TFixtureExpr& Self) {
    EXPECT_TRUE(Self.Preparing());
    Self.SetText("b");  // unprepares through the guard: nothing happens
    Self.Reprepare();
    Self.UnprepareExpr();
  };
  E.Prepare();
  EXPECT_EQ(E.Parses, 1);
  EXPECT_EQ(E.Validations, 1);
  EXPECT_TRUE(E.Prepared());
  EXPECT_FALSE(E.Preparing());
  // The guard protects the tree but not the text: SetText stored "b", while the tree is still the
  // one parsed from "a".
  EXPECT_EQ(E.SQLText(), "b");
  EXPECT_EQ(Show(E.Root()), "a");
}

TEST(CompiledExpr, SetRootCopiesTheTreeAndGivesItItsText) {
  TokenPtr Tree = Bin(OperatorCode::Add, Col("a"), Lit("1"));

  // The base builds no text.
  TVXLCompiledExpr Base;
  // An old text is set first, so that the empty text below shows SetRoot replacing it with what
  // the base builds, which is nothing.
  Base.SetText("old");
  Base.SetRoot(Tree.get());
  EXPECT_TRUE(Base.Prepared());
  EXPECT_EQ(Base.SQLText(), "");
  EXPECT_EQ(Base.SQLLength(), 0);
  ASSERT_NE(Base.Root(), nullptr);
  // The expression holds a copy, so the caller keeps its tree, which is used again below.
  EXPECT_NE(Base.Root(), Tree.get());

  TFixtureExpr E;
  E.SetRoot(Tree.get());
  EXPECT_TRUE(E.Prepared());
  EXPECT_EQ(E.SQLText(), "(a + 1)");
  EXPECT_EQ(E.SQLLength(), 7);
  // The text made from a tree is plain: no plan, costs or values are asked for. Nor is it parsed,
  // since the tree is already there.
  EXPECT_FALSE(E.LastBuild.WithPlan || E.LastBuild.WithCosts || E.LastBuild.WithValues);
  EXPECT_EQ(E.Parses, 0);

  // A null tree clears the text as well and leaves the expression unprepared.
  E.SetRoot(nullptr);
  EXPECT_FALSE(E.Prepared());
  EXPECT_EQ(E.SQLText(), "");
  EXPECT_EQ(E.SQLLength(), 0);
  EXPECT_EQ(E.Root(), nullptr);
}

TEST(CompiledExpr, AssignCopiesTextStateAndTree) {
  TFixtureExpr Source;
  Source.SetText("a = b");
  Source.Prepare();
  TFixtureExpr Copy;
  Copy.Assign(Source);
  EXPECT_TRUE(Copy.Prepared());
  EXPECT_EQ(Copy.SQLText(), "a = b");
  EXPECT_EQ(Copy.SQLLength(), 5);
  ASSERT_NE(Copy.Root(), nullptr);
  // Two different roots with equal trees show a deep copy, so either expression can change or go
  // away without touching the other.
  EXPECT_NE(Copy.Root(), Source.Root());
  EXPECT_TRUE(TreesEqual(Copy.Root(), Source.Root()));

  TFixtureExpr Unprepared;
  Unprepared.SetText("b");
  // Assigning an unprepared expression also drops the tree the target had from the assignment
  // before.
  Copy.Assign(Unprepared);
  EXPECT_FALSE(Copy.Prepared());
  EXPECT_EQ(Copy.SQLText(), "b");
  EXPECT_EQ(Copy.Root(), nullptr);
}

TEST(CompiledExpr, Equality) {
  TokenPtr Sum = Bin(OperatorCode::Add, Col("a"), Lit("1"));
  TokenPtr Other = Bin(OperatorCode::Add, Col("a"), Lit("2"));
  TFixtureExpr Unprepared1, Unprepared2, Prepared1;
  Unprepared1.SetText("a = 1");
  Unprepared2.SetText("A = 1 ");
  // Neither has a tree: the texts decide, case and trailing blanks ignored.
  EXPECT_TRUE(Unprepared1.IsEqual(Unprepared2));

  // Prepared with different trees: unequal whatever their texts.
  TVXLCompiledExpr Base1, Base2;
  Base1.SetRoot(Sum.get());
  Base2.SetRoot(Other.get());
  // Both texts are empty, because the base builds none, so only the trees can make the two
  // unequal.
  EXPECT_EQ(Base1.SQLText(), Base2.SQLText());
  EXPECT_FALSE(Base1.IsEqual(Base2));
  Base2.SetRoot(Sum.get());
  EXPECT_TRUE(Base1.IsEqual(Base2));

  // One prepared, one not: the texts decide.
  Prepared1.SetText("a = b");
  Prepared1.Prepare();
  // Differs from the prepared text only in letter case, and equality has to hold in both
  // directions.
  Unprepared1.SetText("A = B");
  EXPECT_TRUE(Prepared1.IsEqual(Unprepared1));
  EXPECT_TRUE(Unprepared1.IsEqual(Prepared1));
  Unprepared1.SetText("a = a");
  EXPECT_FALSE(Prepared1.IsEqual(Unprepared1));

  // Against a plain owner of a tree: the trees decide.
  TVXLExpr Plain;
  // A tree on one side only makes them unequal here, since a plain owner has no text to fall back
  // on. With no tree on either side, as at the end, they are equal.
  EXPECT_FALSE(Base1.IsEqual(Plain));
  Plain.SetRoot(Sum.get());
  EXPECT_TRUE(Base1.IsEqual(Plain));
  TVXLCompiledExpr Empty;
  TVXLExpr EmptyPlain;
  EXPECT_TRUE(Empty.IsEqual(EmptyPlain));
}

TEST(CompiledExpr, StreamFormIsTheTextOnly) {
  TFixtureExpr E;
  E.SetText("a = b");
  E.Prepare();
  TVXLMemoryStream S;
  E.SaveToStream(S);
  // The stream holds the length as four bytes, lowest first, then the characters without a
  // terminator. Neither the tree nor the prepared state is written.
  EXPECT_EQ(StreamBytes(S), (std::vector<uint8_t>{5, 0, 0, 0, 'a', ' ', '=', ' ', 'b'}));

  // Read into a new expression: the text, not prepared.
  S.SetPosition(0);
  TFixtureExpr Loaded;
  Loaded.LoadFromStream(S);
  EXPECT_EQ(Loaded.SQLText(), "a = b");
  EXPECT_EQ(Loaded.SQLLength(), 5);
  EXPECT_FALSE(Loaded.Prepared());
  EXPECT_TRUE(Loaded.IsEqual(E));

  // The same text keeps a prepared tree.
  const TVXLExprToken* Tree = E.Root();
  S.SetPosition(0);
  E.LoadFromStream(S);
  EXPECT_TRUE(E.Prepared());
  EXPECT_EQ(E.Root(), Tree);

  // Another text drops the tree built from the old one (without the
  // virtual Unprepare: loading is not an edit).
  TVXLMemoryStream S2;
  // The single byte E9 is not valid UTF-8 by itself, so this shows that text passes through the
  // stream byte for byte. The length counts bytes: four for the name and four for the rest, 8 in
  // all.
  const std::string Accented = "caf\xE9 = b";
  TFixtureExpr Writer;
  Writer.SetText(Accented);
  Writer.SaveToStream(S2);
  S2.SetPosition(0);
  const int Unprepares = E.Unprepares;
  E.LoadFromStream(S2);
  EXPECT_EQ(E.SQLText(), Accented);
  EXPECT_EQ(E.SQLLength(), 8);
  EXPECT_FALSE(E.Prepared());
  EXPECT_EQ(E.Root(), nullptr);
  EXPECT_EQ(E.Unprepares, Unprepares);
  // The new name must be known before preparing, or Validate would fail on it.
  E.Columns["caf\xE9"] = 9;
  E.Prepare();
  EXPECT_EQ(E.Root()->Left->ColumnId(), 9);
}

TEST(CompiledExpr, PlanTextAsksForPlanCostsAndValues) {
  TFixtureExpr E;
  E.SetText("a");
  E.Prepare();
  // Plan text always asks for the plan and the parameter values, while costs follow the WithCosts
  // member at the time of the call, without preparing again.
  EXPECT_EQ(E.GetPlanText(), "a");
  EXPECT_TRUE(E.LastBuild.WithPlan);
  EXPECT_FALSE(E.LastBuild.WithCosts);
  EXPECT_TRUE(E.LastBuild.WithValues);
  E.WithCosts = true;
  E.GetPlanText();
  EXPECT_TRUE(E.LastBuild.WithCosts);
}

}  // namespace
}  // namespace compiledexpr_test
}  // namespace vxl
