#include "sql/vxltoken.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "sql/vxlcontainedvalue.h"
#include "sql/vxldatatype.h"
#include "sql/vxltreealgebra.h"
#include "vxltokentest.h"

namespace vxl {
namespace token_test {
namespace {

using namespace vxl::testing;

TEST(TokenArgs, NewTokenAndGrowthInStepsOfFour) {
  TVXLExprToken Table;
  TVXLExprToken T;
  EXPECT_EQ(T.ColumnId(), -1);
  EXPECT_TRUE(T.OwnsResult);
  EXPECT_EQ(T.ArgCount(), 0);
  EXPECT_EQ(T.ArgCapacity(), 0);
  EXPECT_EQ(T.ResultValue, nullptr);
  // The fields of a column reference are held with the list, and stay
  // through its growth.
  T.SetTableRef(&Table);
  T.SetColumnNo(2);
  T.SetColumnId(7);
  EXPECT_EQ(T.ArgCapacity(), 0);

  const int32_t ExpectedCapacity[] = {4, 4, 4, 4, 8};
  for (int32_t I = 0; I < 5; ++I) {
    T.AddArg(Col("c" + std::to_string(I)));
    EXPECT_EQ(T.ArgCount(), I + 1);
    EXPECT_EQ(T.ArgCapacity(), ExpectedCapacity[I]);
    EXPECT_EQ(T.TableRef(), &Table);
    EXPECT_EQ(T.ColumnNo(), 2);
    EXPECT_EQ(T.ColumnId(), 7);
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
  Source->SetAux(7);
  Source->Name = "n";
  Source->SetAlias("al");
  Source->SetDatabaseName("db");
  Source->SetSchemaName("s");
  Source->SetScanName("idx");
  Source->Line = 3;
  Source->Column = 9;
  Source->SetColumnId(12);
  Source->SetColumnNo(4);
  Source->SetCost(1234567890123);
  Source->SetHidden(true);
  Source->SetTableRef(&Table);
  Source->SetArgCount(2);
  Source->SetArg(1, Col("arg"));

  TVXLExprToken Copy;
  Copy.OwnsResult = false;
  Copy.AddArg(Col("own"));
  Copy.Assign(*Source);

  EXPECT_EQ(Copy.Kind, TokenKind::BinaryOperator);
  EXPECT_EQ(Copy.Code, OperatorCode::Equal);
  EXPECT_EQ(Copy.Text, "a = 1");
  EXPECT_EQ(Copy.Aux(), 7);
  EXPECT_EQ(Copy.Name, "n");
  EXPECT_EQ(Copy.Alias(), "al");
  EXPECT_EQ(Copy.DatabaseName(), "db");
  EXPECT_EQ(Copy.SchemaName(), "s");
  EXPECT_EQ(Copy.ScanName(), "idx");
  EXPECT_EQ(Copy.Line, 3);
  EXPECT_EQ(Copy.Column, 9);
  EXPECT_EQ(Copy.ColumnId(), 12);
  EXPECT_EQ(Copy.ColumnNo(), 4);
  EXPECT_EQ(Copy.Cost(), 1234567890123);
  EXPECT_TRUE(Copy.Hidden());
  EXPECT_EQ(Copy.TableRef(), &Table);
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

// The fields only some tokens set are held apart: each reads its default
// until set, a setter changes its own field alone, and Assign copies all
// of them, or takes all back to their defaults from a source that set none.
TEST(TokenAssign, CopiesAndResetsTheFieldsHeldApart) {
  TVXLExprToken Table;
  int Object = 0;
  struct Case {
    const char* What;
    std::function<void(TVXLExprToken&)> Set;
    std::function<bool(const TVXLExprToken&)> IsSet;
  };
  const Case Cases[] = {
      {"scan name", [](TVXLExprToken& T) { T.SetScanName("idx"); },
       [](const TVXLExprToken& T) { return T.ScanName() == "idx"; }},
      {"cost", [](TVXLExprToken& T) { T.SetCost(int64_t{1} << 40); },
       [](const TVXLExprToken& T) { return T.Cost() == int64_t{1} << 40; }},
      {"key count", [](TVXLExprToken& T) { T.SetKeyCount(5); },
       [](const TVXLExprToken& T) { return T.KeyCount() == 5; }},
      {"plan level", [](TVXLExprToken& T) { T.SetPlanLevel(2); },
       [](const TVXLExprToken& T) { return T.PlanLevel() == 2; }},
      {"opt level", [](TVXLExprToken& T) { T.SetOptLevel(2); },
       [](const TVXLExprToken& T) { return T.OptLevel() == 2; }},
      {"database", [](TVXLExprToken& T) { T.SetDatabaseName(std::string("db")); },
       [](const TVXLExprToken& T) { return T.DatabaseName() == "db"; }},
      {"schema", [](TVXLExprToken& T) { T.SetSchemaName(std::string_view("s")); },
       [](const TVXLExprToken& T) { return T.SchemaName() == "s"; }},
      {"alias", [](TVXLExprToken& T) { T.SetAlias('x'); }, [](const TVXLExprToken& T) { return T.Alias() == "x"; }},
      {"joined table", [&Table](TVXLExprToken& T) { T.SetJoinedTableRef(&Table); },
       [&Table](const TVXLExprToken& T) { return T.JoinedTableRef() == &Table; }},
      {"bound object", [&Object](TVXLExprToken& T) { T.SetBoundObject(&Object); },
       [&Object](const TVXLExprToken& T) { return T.BoundObject() == &Object; }},
      {"aux", [](TVXLExprToken& T) { T.SetAux(-3); }, [](const TVXLExprToken& T) { return T.Aux() == -3; }},
      {"partial length", [](TVXLExprToken& T) { T.SetPartialLength(4); },
       [](const TVXLExprToken& T) { return T.PartialLength() == 4; }},
      {"breakpoint", [](TVXLExprToken& T) { T.SetBreakpoint(true); },
       [](const TVXLExprToken& T) { return T.Breakpoint(); }},
      {"database opened", [](TVXLExprToken& T) { T.SetDatabaseOpened(true); },
       [](const TVXLExprToken& T) { return T.DatabaseOpened(); }},
      {"hidden", [](TVXLExprToken& T) { T.SetHidden(true); }, [](const TVXLExprToken& T) { return T.Hidden(); }},
      // Held apart with the argument list.
      {"table ref", [&Table](TVXLExprToken& T) { T.SetTableRef(&Table); },
       [&Table](const TVXLExprToken& T) { return T.TableRef() == &Table; }},
      {"column no", [](TVXLExprToken& T) { T.SetColumnNo(3); },
       [](const TVXLExprToken& T) { return T.ColumnNo() == 3; }},
      {"column id", [](TVXLExprToken& T) { T.SetColumnId(0); },
       [](const TVXLExprToken& T) { return T.ColumnId() == 0; }},
  };
  const TVXLExprToken Plain;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    TVXLExprToken Source;
    EXPECT_FALSE(C.IsSet(Source));
    C.Set(Source);
    for (const Case& Other : Cases) EXPECT_EQ(Other.IsSet(Source), &Other == &C) << Other.What;
    TVXLExprToken Copy;
    Copy.Assign(Source);
    EXPECT_TRUE(C.IsSet(Copy));
    // The copy is its own: changing the source leaves it as it was.
    Source.Assign(Plain);
    EXPECT_FALSE(C.IsSet(Source));
    EXPECT_TRUE(C.IsSet(Copy));
    // A source with none of them set takes the copy's back to the defaults.
    Copy.Assign(Plain);
    for (const Case& Other : Cases) EXPECT_FALSE(Other.IsSet(Copy)) << Other.What;
  }
  // Any two set in either order (a plan's field, held on its own, moves with
  // the token's other fields into one block): both read back, in a copy too.
  for (const Case& First : Cases) {
    for (const Case& Second : Cases) {
      SCOPED_TRACE(std::string(First.What) + ", then " + Second.What);
      TVXLExprToken Source;
      First.Set(Source);
      Second.Set(Source);
      TVXLExprToken Copy;
      Copy.Assign(Source);
      for (const Case& Other : Cases) {
        const bool Expected = &Other == &First || &Other == &Second;
        EXPECT_EQ(Other.IsSet(Source), Expected) << Other.What;
        EXPECT_EQ(Other.IsSet(Copy), Expected) << Other.What;
      }
    }
  }
  // Written back to their defaults, the texts read empty again.
  TVXLExprToken T;
  T.SetAlias("a");
  T.SetAlias(std::string());
  EXPECT_TRUE(T.Alias().empty());
  EXPECT_TRUE(Plain.Alias().empty());
  EXPECT_EQ(Plain.JoinedTableRef(), nullptr);
}

// Short texts (up to 15 characters) are held once by the pool and shared;
// the pool never holds more than it was sized for, and answers nullptr for
// a new text once the text's shard is full while still sharing the texts
// it holds.
TEST(ShortTextPool, SharesShortTextsAndStaysBounded) {
  TVXLShortTextPool Pool(2, 3);
  struct Case {
    std::string Text;
    bool Held;
  } Cases[] = {
      {"", false},
      {"1", true},
      {"A", true},
      {std::string(15, 'x'), true},
      {std::string(16, 'x'), false},
      {std::string("a\0b", 3), true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Text);
    const std::string* First = Pool.Intern(C.Text);
    EXPECT_EQ(First != nullptr, C.Held);
    if (First == nullptr) continue;
    EXPECT_EQ(*First, C.Text);
    EXPECT_EQ(Pool.Intern(std::string(C.Text)), First);
  }
  EXPECT_LE(Pool.Count(), 6u);
  // Many more distinct texts than the pool has room for.
  size_t Held = 0;
  for (int32_t I = 0; I < 200; ++I) {
    const std::string Text = "t" + std::to_string(I);
    if (const std::string* P = Pool.Intern(Text)) {
      ++Held;
      EXPECT_EQ(*P, Text);
    }
  }
  EXPECT_LE(Held, 6u);
  EXPECT_EQ(Pool.Count(), 6u);
  for (const Case& C : Cases)
    if (C.Held) {
      EXPECT_NE(Pool.Intern(C.Text), nullptr) << C.Text;
    }
}

// Threads interning the same texts at once all get the same copy of each.
TEST(ShortTextPool, ThreadsInterningTheSameTextsShareOneCopy) {
  TVXLShortTextPool Pool(4, 1000);
  constexpr int32_t Threads = 8;
  constexpr int32_t Texts = 300;
  std::vector<std::vector<const std::string*>> Seen(Threads, std::vector<const std::string*>(Texts));
  std::vector<std::thread> Workers;
  for (int32_t W = 0; W < Threads; ++W)
    Workers.emplace_back([&Pool, &Seen, W] {
      // Each thread in its own order.
      for (int32_t K = 0; K < Texts; ++K) {
        const int32_t I = (K * 7 + W * 31) % Texts;
        Seen[W][I] = Pool.Intern("c" + std::to_string(I));
      }
    });
  for (std::thread& T : Workers) T.join();
  EXPECT_EQ(Pool.Count(), static_cast<size_t>(Texts));
  for (int32_t I = 0; I < Texts; ++I) {
    ASSERT_NE(Seen[0][I], nullptr);
    EXPECT_EQ(*Seen[0][I], "c" + std::to_string(I));
    for (int32_t W = 1; W < Threads; ++W) EXPECT_EQ(Seen[W][I], Seen[0][I]) << I;
  }
}

// A token's short text is the process pool's shared copy; a longer one is
// its own. Copies, moves and reassignments keep each text right whichever
// way it is held.
TEST(SparseText, ShortTextsAreSharedAndLongOnesOwned) {
  const std::string Long = "a text longer than fifteen characters";
  struct Case {
    std::string Text;
    bool Shared;
  } Cases[] = {{"1", true}, {"A", true}, {"abcdefghijklmno", true}, {"abcdefghijklmnop", false}, {Long, false}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Text);
    TVXLSparseText X;
    TVXLSparseText Y;
    X = C.Text;
    Y = std::string_view(C.Text);
    EXPECT_EQ(X, C.Text);
    EXPECT_EQ(X.size(), C.Text.size());
    EXPECT_EQ(X.data() == Y.data(), C.Shared);
    if (C.Shared) {
      EXPECT_EQ(&X.str(), InternShortText(C.Text));
    }
    TVXLSparseText Copy(X);
    EXPECT_EQ(Copy, C.Text);
    EXPECT_EQ(Copy.data() == X.data(), C.Shared);
    TVXLSparseText Moved(std::move(Copy));
    EXPECT_EQ(Moved, C.Text);
    EXPECT_TRUE(Copy.empty());
    // Over a text held either way, and back.
    for (const std::string& Other : {std::string("B"), Long, std::string()}) {
      TVXLSparseText Z = X;
      Z = Other;
      EXPECT_EQ(Z, Other);
      EXPECT_EQ(Z.empty(), Other.empty());
      Z = Moved;
      EXPECT_EQ(Z, C.Text);
      Moved = std::move(Z);
      EXPECT_EQ(Moved, C.Text);
    }
    X.clear();
    EXPECT_TRUE(X.empty());
    EXPECT_EQ(Y, C.Text);
  }
}

TEST(TokenIsEqual, ComparesTheNodeAlone) {
  struct Case {
    const char* What;
    void (*Change)(TVXLExprToken&);
    bool Equal;
  } Cases[] = {
      {"same", [](TVXLExprToken&) {}, true},
      {"name case and trailing blanks", [](TVXLExprToken& T) { T.Name = "NAME  "; }, true},
      {"schema differs", [](TVXLExprToken& T) { T.SetSchemaName("other"); }, false},
      {"alias differs", [](TVXLExprToken& T) { T.SetAlias("x"); }, false},
      {"database differs", [](TVXLExprToken& T) { T.SetDatabaseName("x"); }, false},
      {"code", [](TVXLExprToken& T) { T.Code = 1; }, false},
      {"aux", [](TVXLExprToken& T) { T.SetAux(1); }, false},
      {"type", [](TVXLExprToken& T) { T.DataType = DataTypeInteger; }, false},
      {"subtype", [](TVXLExprToken& T) { T.SubType = SubTypeDayToMSecond; }, false},
      {"scale", [](TVXLExprToken& T) { T.Scale = 4; }, false},
      {"size", [](TVXLExprToken& T) { T.Size = 1 << 30; }, false},
      {"collation", [](TVXLExprToken& T) { T.Collation = CollationCaseInsensitive; }, false},
      {"partial length", [](TVXLExprToken& T) { T.SetPartialLength(3); }, false},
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

  // The widest subtypes, held narrower than the rules' 32 bits, read back
  // whole, and copies keep them.
  const std::pair<int32_t, int32_t> Widest[] = {{DataTypeLargeObject, SubTypeCLOB},
                                                {DataTypeDayTimeInterval, SubTypeDayToMSecond}};
  for (const auto& [Type, Sub] : Widest) {
    TVXLExprToken U, Copy;
    U.SetDataType(Type);
    U.SetSubType(Sub);
    Copy.Assign(U);
    for (const TVXLExprToken* Read : {&U, &Copy}) {
      EXPECT_EQ(Read->DataType, Type);
      EXPECT_EQ(Read->SubType, Sub);
    }
    EXPECT_TRUE(Copy.IsEqual(U, true));
  }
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
