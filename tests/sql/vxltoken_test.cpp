#include "sql/vxltoken.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "sql/vxlcontainedvalue.h"
#include "sql/vxldatatype.h"
#include "sql/vxltreealgebra.h"
#include "vxltokentest.h"

namespace vxl {
namespace token_test {
namespace {

using namespace vxl::testing;

TEST(TokenArgs, NewTokenAndGrowthInStepsOfFour) {
  TVXLExprToken T;
  EXPECT_EQ(T.ColumnId, -1);
  EXPECT_TRUE(T.OwnsResult);
  EXPECT_EQ(T.ArgCount(), 0);
  EXPECT_EQ(T.ArgCapacity(), 0);
  EXPECT_EQ(T.ResultValue, nullptr);

  const int32_t ExpectedCapacity[] = {4, 4, 4, 4, 8};
  for (int32_t I = 0; I < 5; ++I) {
    T.AddArg(Col("c" + std::to_string(I)));
    EXPECT_EQ(T.ArgCount(), I + 1);
    EXPECT_EQ(T.ArgCapacity(), ExpectedCapacity[I]);
  }
  // nil counts as an entry.
  T.AddArg(nullptr);
  EXPECT_EQ(T.ArgCount(), 6);
  EXPECT_EQ(T.Arg(5), nullptr);
  // Reading outside the entries in use answers nil; writing there is a fault.
  EXPECT_EQ(T.Arg(6), nullptr);
  EXPECT_EQ(T.Arg(-1), nullptr);
  EXPECT_THROW(T.SetArg(6, Col("x")), std::out_of_range);
  EXPECT_THROW(T.DeleteArg(6), std::out_of_range);
  EXPECT_THROW(T.InsertArg(8, Col("x")), std::out_of_range);
}

TEST(TokenArgs, InsertDeleteAndCountKeepOrderAndOwnership) {
  TokenPtr T = Node(TokenKind::Clause, 0, Col("a"), Col("b"), Col("c"));

  // The removed token is handed back, alive; the others close up in order.
  TokenPtr Removed = T->DeleteArg(0);
  ASSERT_NE(Removed, nullptr);
  EXPECT_EQ(Removed->Name, "a");
  EXPECT_EQ(Show(T.get()), "K6:0[ b c ]");
  EXPECT_EQ(T->ArgCapacity(), 4);

  T->InsertArg(1, std::move(Removed));
  EXPECT_EQ(Show(T.get()), "K6:0[ b a c ]");
  T->InsertArg(3, Col("d"));  // at the end
  EXPECT_EQ(Show(T.get()), "K6:0[ b a c d ]");

  // SetArg replaces (and frees) the old entry; TakeArg leaves nil.
  T->SetArg(0, Lit("1"));
  TokenPtr Taken = T->TakeArg(1);
  EXPECT_EQ(Taken->Name, "a");
  EXPECT_EQ(Show(T.get()), "K6:0[ 1 nil c d ]");

  // Lowering the count frees the dropped subtrees (the sanitizer build
  // reports a leak otherwise); raising it again shows empty entries.
  T->SetArgCount(1);
  EXPECT_EQ(T->ArgCapacity(), 4);
  T->SetArgCount(6);
  EXPECT_EQ(T->ArgCapacity(), 8);
  EXPECT_EQ(Show(T.get()), "K6:0[ 1 nil nil nil nil nil ]");
}

TEST(TokenArgs, SetArgAcceptsATokenTakenFromTheSubtreeItReplaces) {
  // f(g(x)) -> f(x): x comes out of the entry it replaces.
  TokenPtr F = Func(FunctionCode::Abs, Func(FunctionCode::Sqrt, Col("x")));
  TokenPtr X = F->Arg(0)->TakeArg(0);
  X->Parent = F.get();
  F->SetArg(0, std::move(X));
  EXPECT_EQ(Show(F.get()), "F18(x)");
  EXPECT_TRUE(ParentsConsistent(F.get()));
}

TEST(TokenAssign, CopiesTheNodeButNeverSharesChildren) {
  TVXLExprToken Table;
  TokenPtr Source = Bin(OperatorCode::Equal, Col("a"), Lit("1"));
  Source->Text = "a = 1";
  Source->Aux = 7;
  Source->Name = "n";
  Source->Alias = "al";
  Source->DatabaseName = "db";
  Source->SchemaName = "s";
  Source->ScanName = "idx";
  Source->Line = 3;
  Source->Column = 9;
  Source->ColumnId = 12;
  Source->Cost = 1234567890123;
  Source->Hidden = true;
  Source->TableRef = &Table;
  Source->SetArgCount(2);
  Source->SetArg(1, Col("arg"));

  TVXLExprToken Copy;
  Copy.OwnsResult = false;
  Copy.AddArg(Col("own"));
  Copy.Assign(*Source);

  EXPECT_EQ(Copy.Kind, TokenKind::BinaryOperator);
  EXPECT_EQ(Copy.Code, OperatorCode::Equal);
  EXPECT_EQ(Copy.Text, "a = 1");
  EXPECT_EQ(Copy.Aux, 7);
  EXPECT_EQ(Copy.Name, "n");
  EXPECT_EQ(Copy.Alias, "al");
  EXPECT_EQ(Copy.DatabaseName, "db");
  EXPECT_EQ(Copy.SchemaName, "s");
  EXPECT_EQ(Copy.ScanName, "idx");
  EXPECT_EQ(Copy.Line, 3);
  EXPECT_EQ(Copy.Column, 9);
  EXPECT_EQ(Copy.ColumnId, 12);
  EXPECT_EQ(Copy.Cost, 1234567890123);
  EXPECT_TRUE(Copy.Hidden);
  EXPECT_EQ(Copy.TableRef, &Table);
  EXPECT_EQ(Copy.CloneSource, Source.get());
  EXPECT_FALSE(Copy.OwnsResult);  // not copied
  // The children stay where they are: one owner each.
  EXPECT_EQ(Copy.Left, nullptr);
  EXPECT_EQ(Copy.Right, nullptr);
  ASSERT_EQ(Copy.ArgCount(), 1);
  EXPECT_EQ(Copy.Arg(0)->Name, "own");
  EXPECT_EQ(Show(Source.get()), "(a = 1)");
  EXPECT_EQ(Source->Arg(1)->Name, "arg");
  // Both go out of scope here: each subtree is freed exactly once.
}

TEST(TokenIsEqual, ComparesTheNodeAlone) {
  struct Case {
    const char* What;
    void (*Change)(TVXLExprToken&);
    bool Equal;
  } Cases[] = {
      {"same", [](TVXLExprToken&) {}, true},
      {"name case and trailing blanks", [](TVXLExprToken& T) { T.Name = "NAME  "; }, true},
      {"schema differs", [](TVXLExprToken& T) { T.SchemaName = "other"; }, false},
      {"alias differs", [](TVXLExprToken& T) { T.Alias = "x"; }, false},
      {"database differs", [](TVXLExprToken& T) { T.DatabaseName = "x"; }, false},
      {"code", [](TVXLExprToken& T) { T.Code = 1; }, false},
      {"aux", [](TVXLExprToken& T) { T.Aux = 1; }, false},
      {"type", [](TVXLExprToken& T) { T.DataType = DataTypeInteger; }, false},
      {"collation", [](TVXLExprToken& T) { T.Collation = CollationCaseInsensitive; }, false},
      {"partial length", [](TVXLExprToken& T) { T.PartialLength = 3; }, false},
      {"position and text do not count", [](TVXLExprToken& T) { T.Line = 5; T.Text = "x"; }, true},
  };
  for (const auto& C : Cases) {
    TokenPtr A = Col("name");
    TokenPtr B = Col("name");
    C.Change(*B);
    EXPECT_EQ(A->IsEqual(*B, true), C.Equal) << C.What;
    // Children are not compared here.
    B->AddArg(Col("child"));
    EXPECT_EQ(A->IsEqual(*B, true), C.Equal) << C.What;
  }
}

TEST(TokenIsEqual, ConstantsCompareTheirTextOnlyWhenAsked) {
  TokenPtr One = Lit("1", DataTypeInteger);
  TokenPtr ZeroOne = Lit("01", DataTypeInteger);
  EXPECT_TRUE(One->IsEqual(*ZeroOne, false));
  EXPECT_FALSE(One->IsEqual(*ZeroOne, true));
  TokenPtr Lower = Lit("abc ");
  TokenPtr Upper = Lit("ABC");
  EXPECT_TRUE(Lower->IsEqual(*Upper, true));
}

TEST(TokenIsNullConstant, NullKeywordWithoutType) {
  struct Case {
    TVXLTokenKind Kind;
    const char* Text;
    int32_t DataType;
    bool Expected;
  } Cases[] = {
      {TokenKind::Constant, "NULL", 0, true},
      {TokenKind::Constant, "null", 0, true},
      {TokenKind::Constant, "Null ", 0, true},
      {TokenKind::Constant, "null", DataTypeInteger, false},
      {TokenKind::Constant, "nul", 0, false},
      {TokenKind::ColumnReference, "NULL", 0, false},
  };
  for (const auto& C : Cases) {
    TVXLExprToken T;
    T.Kind = C.Kind;
    T.Text = C.Text;
    T.DataType = C.DataType;
    EXPECT_EQ(T.IsNullConstant(), C.Expected) << C.Text << " kind " << int(C.Kind) << " type " << C.DataType;
  }
}

TEST(TokenTypeAttributes, SettersApplyTheTypeRulesOnlyOnChange) {
  TVXLExprToken T;
  T.DataType = DataTypeDecimal;
  T.Scale = 2;
  T.SetDataType(DataTypeDecimal);
  EXPECT_EQ(T.Scale, 2);

  T.DataType = DataTypeFloat;
  T.SetDataType(DataTypeDecimal);
  EXPECT_EQ(T.DataType, DataTypeDecimal);
  EXPECT_EQ(T.Scale, 0);
  T.SetScale(4);
  EXPECT_EQ(T.Scale, 4);
  T.SetScale(9);  // out of range: kept
  EXPECT_EQ(T.Scale, 4);

  T.SetDataType(DataTypeCharacter);
  EXPECT_EQ(T.Scale, 0);
  T.SetSize(20);
  EXPECT_EQ(T.Size, 20);
  T.SetSubType(SubTypeGUID);
  EXPECT_EQ(T.SubType, SubTypeGUID);
  EXPECT_EQ(T.Size, GUIDSize);

  TVXLExprToken Other;
  Other.AssignTypeAttributes(T);
  EXPECT_EQ(Other.DataType, DataTypeCharacter);
  EXPECT_EQ(Other.SubType, SubTypeGUID);
  EXPECT_EQ(Other.Size, GUIDSize);
}

TEST(TokenTypeAttributes, CollationFlagsAreBits20To23) {
  TVXLExprToken T;
  T.Collation = 0x409;
  T.SetCaseInsensitive(true);
  EXPECT_TRUE(T.GetCaseInsensitive());
  EXPECT_EQ(T.Collation, 0x100409);
  T.SetAccentInsensitive(true);
  T.SetKanaInsensitive(true);
  T.SetWidthInsensitive(true);
  EXPECT_EQ(T.Collation, 0xF00409);
  T.SetCaseInsensitive(false);
  T.SetKanaInsensitive(false);
  EXPECT_FALSE(T.GetCaseInsensitive());
  EXPECT_EQ(T.Collation, 0xA00409);
}

TEST(TokenResultValue, OwnedValuesAreFreedAndBoundOnesAreNot) {
  TVXLContainedValue External;
  {
    TVXLExprToken T;
    T.SetResultValue(std::make_unique<TVXLContainedValue>());
    EXPECT_TRUE(T.OwnsResult);
    // Binding frees the owned value first (the sanitizer reports a leak
    // otherwise) and then leaves the bound one alone.
    T.BindResultValue(&External);
    EXPECT_FALSE(T.OwnsResult);
    EXPECT_EQ(T.ResultValue, &External);
  }
  TVXLExprToken T;
  T.BindResultValue(&External);
  T.FreeResult();
  EXPECT_EQ(T.ResultValue, nullptr);
  EXPECT_TRUE(T.OwnsResult);
  // The token's destructor frees an owned value.
  T.SetResultValue(std::make_unique<TVXLContainedValue>());
}

TEST(TokenTree, DestroyingATokenFreesItsWholeSubtree) {
  // Under the sanitizer build a leak or a double free fails this test.
  TokenPtr Tree = Bin(OperatorCode::And, Bin(OperatorCode::Equal, Col("a"), Lit("1")),
                      Pred(PredicateCode::In, Col("b"), Lit("1"), nullptr, Lit("2")));
  Tree->Left->Left->SetResultValue(std::make_unique<TVXLContainedValue>());
  FreeTree(Tree);
  EXPECT_EQ(Tree, nullptr);
  FreeTree(Tree);  // nothing for nil
}

// An owner that references the trees it is given.
class TReferencingExpr : public TVXLExpr {
 public:
  bool OwnsTree() const override { return false; }
};

TEST(TokenExpr, SetRootCopiesOrReferencesAsTheOwnerSays) {
  TokenPtr Tree = Bin(OperatorCode::Add, Col("a"), Lit("1"));

  TVXLExpr Owning;
  EXPECT_EQ(Owning.GetDescription(), "expression");
  Owning.ErrorAt("nothing happens", 1, 1);
  Owning.SetRoot(Tree.get());
  ASSERT_NE(Owning.Root(), nullptr);
  EXPECT_NE(Owning.Root(), Tree.get());
  EXPECT_TRUE(TreesEqual(Owning.Root(), Tree.get()));
  EXPECT_TRUE(ParentsConsistent(Owning.Root()));

  TReferencingExpr Referencing;
  Referencing.SetRoot(Tree.get());
  EXPECT_EQ(Referencing.Root(), Tree.get());
  EXPECT_TRUE(Referencing.IsEqual(Owning));

  // A subtree of the owned tree as the new root: copied before the old
  // tree goes.
  Owning.SetRoot(Owning.Root()->Left.get());
  EXPECT_EQ(Show(Owning.Root()), "a");
  EXPECT_FALSE(Referencing.IsEqual(Owning));

  Owning.Assign(Referencing);
  EXPECT_TRUE(Owning.IsEqual(Referencing));
  EXPECT_NE(Owning.Root(), Tree.get());

  Owning.SetRoot(nullptr);
  EXPECT_EQ(Owning.Root(), nullptr);
  Referencing.FreeRoot();  // drops the reference only
  EXPECT_EQ(Referencing.Root(), nullptr);
  EXPECT_EQ(Show(Tree.get()), "(a + 1)");
}

}  // namespace
}  // namespace token_test
}  // namespace vxl
