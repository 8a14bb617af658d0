// Filter options, outer references and the filter analysis of a compiled
// expression, on condition trees built by hand.
#include "sql/vxlfilter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sql/vxldatatype.h"
#include "sql/vxltreealgebra.h"

namespace vxl {
namespace filter_test {
namespace {

using TokenPtr = std::unique_ptr<TVXLExprToken>;

// ---- Building trees ----

TokenPtr Tok(TVXLTokenKind Kind, uint8_t Code = 0) {
  auto T = std::make_unique<TVXLExprToken>();
  T->Kind = Kind;
  T->Code = Code;
  return T;
}

// Columns start out as character type, so a test that needs a number column must change the type
// afterwards. The const_cast is there because SetTableRef takes a non-const pointer while the
// tests keep their table tokens const.
TokenPtr Col(const std::string& Name, const TVXLExprToken* TableRef = nullptr,
             TVXLTokenKind Kind = TokenKind::ColumnReference) {
  auto T = Tok(Kind);
  T->Name = Name;
  T->SetDataType(DataTypeCharacter);
  T->SetTableRef(const_cast<TVXLExprToken*>(TableRef));
  return T;
}

TokenPtr CiCol(const std::string& Name) {
  auto T = Col(Name);
  T->SetCaseInsensitive(true);
  return T;
}

TokenPtr Str(const std::string& Text) {
  auto T = Tok(TokenKind::Constant);
  T->SetDataType(DataTypeCharacter);
  T->Text = Text;
  return T;
}

// The value stays text even for a number; only DataType separates Num("5") from Str("5"), and Show
// uses it to decide on the quotes.
TokenPtr Num(const std::string& Text) {
  auto T = Tok(TokenKind::Constant);
  T->SetDataType(DataTypeInteger);
  T->Text = Text;
  return T;
}

// Both operands must be non-null, since their Parent is set here. Parent is a raw back pointer:
// moving the unique_ptr does not move the token, so the address stored before the move stays
// right. AND, OR and comparisons become Boolean; arithmetic such as Add keeps the data type of a
// fresh token.
TokenPtr Bin(uint8_t Code, TokenPtr L, TokenPtr R) {
  auto T = Tok(TokenKind::BinaryOperator, Code);
  if (Code == OperatorCode::And || Code == OperatorCode::Or || IsComparisonCode(Code)) T->SetDataType(DataTypeBoolean);
  L->Parent = T.get();
  R->Parent = T.get();
  T->Left = std::move(L);
  T->Right = std::move(R);
  return T;
}

TokenPtr And(TokenPtr L, TokenPtr R) { return Bin(OperatorCode::And, std::move(L), std::move(R)); }
TokenPtr Or(TokenPtr L, TokenPtr R) { return Bin(OperatorCode::Or, std::move(L), std::move(R)); }
TokenPtr Eq(TokenPtr L, TokenPtr R) { return Bin(OperatorCode::Equal, std::move(L), std::move(R)); }

// A unary operator has its operand in Left and leaves Right null, which is where Show and
// AnalyzeCondition look for it.
TokenPtr Not(TokenPtr X) {
  auto T = Tok(TokenKind::UnaryOperator, OperatorCode::Not);
  X->Parent = T.get();
  T->Left = std::move(X);
  return T;
}

// The fold over the comma operator runs from left to right, so the arguments keep the order of the
// call, and each gets its Parent as soon as it is added. With no arguments the token is returned
// without children.
template <typename... TArgs>
TokenPtr WithArgs(TVXLTokenKind Kind, uint8_t Code, TArgs... Args) {
  auto T = Tok(Kind, Code);
  ((T->AddArg(std::move(Args))->Parent = T.get()), ...);
  return T;
}

template <typename... TArgs>
TokenPtr Pred(uint8_t Code, TArgs... Args) {
  return WithArgs(TokenKind::Predicate, Code, std::move(Args)...);
}

template <typename... TArgs>
TokenPtr Fn(uint8_t Code, TArgs... Args) {
  return WithArgs(TokenKind::Function, Code, std::move(Args)...);
}

// ---- Showing trees ----

std::string OperatorText(uint8_t Code) {
  static const std::map<uint8_t, std::string> Names = {
      {OperatorCode::Add, "+"},   {OperatorCode::And, "AND"},         {OperatorCode::Equal, "="},
      {OperatorCode::Greater, ">"}, {OperatorCode::GreaterOrEqual, ">="}, {OperatorCode::Less, "<"},
      {OperatorCode::LessOrEqual, "<="}, {OperatorCode::NotEqual, "<>"}, {OperatorCode::Or, "OR"},
      {OperatorCode::Not, "NOT"}};
  auto It = Names.find(Code);
  // A code missing from the table still gives readable text with its number, so a failed
  // comparison shows which operator turned up.
  return It != Names.end() ? It->second : "op" + std::to_string(Code);
}

std::string PredicateText(uint8_t Code) {
  static const std::map<uint8_t, std::string> Names = {
      {PredicateCode::Between, "BETWEEN"},       {PredicateCode::Contains, "CONTAINS"},
      {PredicateCode::In, "IN"},                 {PredicateCode::IsNotNull, "IS NOT NULL"},
      {PredicateCode::IsNull, "IS NULL"},        {PredicateCode::Like, "LIKE"},
      {PredicateCode::NotBetween, "NOT BETWEEN"}, {PredicateCode::DoesNotContain, "DOES NOT CONTAIN"},
      {PredicateCode::NotIn, "NOT IN"},          {PredicateCode::NotLike, "NOT LIKE"}};
  auto It = Names.find(Code);
  return It != Names.end() ? It->second : "pred" + std::to_string(Code);
}

// A compact form of a tree: columns by name ("^" before an outer reference),
// "/ci" after a case-insensitive token, a comparison's PartialLength in
// brackets after its operator ("=[2]"), predicates and functions with their
// arguments listed.
std::string Show(const TVXLExprToken* T) {
  if (T == nullptr) return "nil";
  std::string S;
  switch (T->Kind) {
    case TokenKind::ColumnReference:
      S = T->Name;
      break;
    case TokenKind::OuterColumnReference:
      S = "^" + T->Name;
      break;
    case TokenKind::Constant:
      // The null test comes before the type test, so a null constant shows as NULL whatever its
      // DataType. A test that cares about the type of a null has to check it separately.
      S = T->IsNullConstant() ? "NULL" : T->DataType == DataTypeCharacter ? "'" + T->Text + "'" : T->Text;
      break;
    case TokenKind::BinaryOperator:
      // A PartialLength of 0 means a whole comparison and prints nothing. With 2 the operator gets
      // a suffix, as in "(Name =[2] 'Sm')".
      S = "(" + Show(T->Left.get()) + " " + OperatorText(T->Code) +
          (T->PartialLength() != 0 ? "[" + std::to_string(T->PartialLength()) + "]" : "") + " " +
          Show(T->Right.get()) + ")";
      break;
    case TokenKind::UnaryOperator:
      S = "(" + OperatorText(T->Code) + " " + Show(T->Left.get()) + ")";
      break;
    case TokenKind::Predicate:
    case TokenKind::Function: {
      // Predicates print by name, functions by number: Upper on Name gives "(F96 Name)". Expected
      // strings therefore depend on the numeric function codes.
      S = T->Kind == TokenKind::Predicate ? "(" + PredicateText(T->Code) : "(F" + std::to_string(T->Code);
      // The separator is a blank before the first argument and a comma from then on, which gives
      // "(IN Id, 1, 2)", and "(IN Id)" for a list without values.
      const char* Sep = " ";
      for (const auto& A : T->Args()) {
        S += Sep + Show(A.get());
        Sep = ", ";
      }
      S += ")";
      break;
    }
    default:
      // Other kinds show their number and nothing below it. A sub-query appears as "kind36", so a
      // change inside it is invisible here and needs its own check.
      S = "kind" + std::to_string(T->Kind);
  }
  // The mark goes behind the whole token, after the closing bracket of a compound one: "(F96
  // Name)/ci" marks the function, not the column in it.
  if (T->GetCaseInsensitive()) S += "/ci";
  return S;
}

// Every child's Parent is the token that holds it.
bool ParentsRight(const TVXLExprToken* T) {
  // The walk compares the links below T and says nothing about T's own Parent, so a test on a root
  // has to check that one itself.
  if (T == nullptr) return true;
  for (const TVXLExprToken* C : {T->Left.get(), T->Right.get()})
    if (C != nullptr && (C->Parent != T || !ParentsRight(C))) return false;
  for (const auto& A : T->Args())
    if (A != nullptr && (A->Parent != T || !ParentsRight(A.get()))) return false;
  return true;
}

// ---- The filter expression of a test table ----

// A table "Orders" whose indexes serve the single conditions on the columns
// in Indexes: each costs 10 bytes per key.
class TTestFilterExpr : public TVXLCompiledExpr {
 public:
  // The scan name and key count that a condition on the column receives. The map that holds these
  // is keyed by column name.
  struct TIndex {
    std::string Name;
    int32_t Keys;
  };
  // Together these give the cost of a full row scan, 20 * 1000 = 20000. Tests may change them
  // before the analysis runs; the balancing tests vary RowSize to make a scan cheaper or dearer.
  int32_t RowSize = 20;
  int32_t RowCount = 1000;
  std::map<std::string, TIndex> Indexes = {
      {"Id", {"IdxId", 10}}, {"Name", {"IdxName", 50}}, {"Notes", {"TextNotes", 5}}};
  // Each condition handed to AnalyzeCondition, as Show gives it.
  std::vector<std::string> Analyzed;

  int32_t GetRowSize() override { return RowSize; }
  int32_t GetRowCount() override { return RowCount; }
  std::string GetScanName() override { return "Orders"; }
  void AnalyzeCondition(TVXLExprToken* Condition, bool WithCostsArg) override {
    // Recorded before the early returns below, so the list also holds conditions that no index
    // serves.
    Analyzed.push_back(Show(Condition));
    // Predicates and functions keep the tested value as their first argument, while comparisons
    // and unary operators keep it in Left.
    const TVXLExprToken* Column = Condition->Kind == TokenKind::Predicate || Condition->Kind == TokenKind::Function
                                      ? Condition->Arg(0)
                                      : Condition->Left.get();
    // A condition without a plain column in that place keeps the values it came with. An outer
    // reference has another Kind and is turned away here too.
    if (Column == nullptr || Column->Kind != TokenKind::ColumnReference) return;
    auto It = Indexes.find(Column->Name);
    if (It == Indexes.end()) return;
    Condition->SetOptLevel(OptLevel::IndexScan);
    Condition->SetScanName(It->second.Name);
    // Without costs the key count and cost are not touched, so tests of that mode can expect 0 for
    // both.
    if (WithCostsArg) {
      Condition->SetKeyCount(It->second.Keys);
      // The int64_t factor makes the multiplication 64 bits wide. Id with 10 keys costs 100, Name
      // with 50 costs 500.
      Condition->SetCost(int64_t{10} * It->second.Keys);
    }
  }

  // Root := a copy of Tree, prepared.
  void Use(const TokenPtr& Tree) {
    // Callers often pass a temporary that dies at the end of the statement, which works because
    // the expression keeps its own copy. Clearing the list afterwards means Analyzed holds just
    // what the test itself sets off.
    SetRoot(Tree.get());
    Analyzed.clear();
  }
};

// ---- Filter options ----

struct TOptionCase {
  const char* Name;
  // A factory rather than a tree, so that each case builds its own tokens at the moment it runs.
  std::function<TokenPtr()> Tree;
  bool CaseInsensitive;
  bool NoPartialCompare;
  const char* Expected;
};

TEST(FilterOptions, Rewrites) {
  // In the prefix cases 'Sm*' loses its trailing star and the two remaining characters become the
  // PartialLength, giving "=[2] 'Sm'"; 'Sm**' ends the same way. A star inside the text, an
  // ordering comparison or NoPartialCompare leaves the constant whole. With the constant first the
  // sides are swapped and the operator is mirrored, so 'Sm*' < Name turns into Name > 'Sm*'.
  const TOptionCase Cases[] = {
      {"prefix", [] { return Eq(Col("Name"), Str("Sm*")); }, true, false, "(Name/ci =[2] 'Sm')"},
      {"prefix, constant first", [] { return Eq(Str("Sm*"), Col("Name")); }, true, false, "(Name/ci =[2] 'Sm')"},
      {"several wildcards", [] { return Eq(Col("Name"), Str("Sm**")); }, false, false, "(Name =[2] 'Sm')"},
      {"no partial compare", [] { return Eq(Col("Name"), Str("Sm*")); }, true, true, "(Name/ci = 'Sm*')"},
      {"case kept", [] { return Eq(Col("Name"), Str("Sm*")); }, false, false, "(Name =[2] 'Sm')"},
      {"insensitive column stays so", [] { return Eq(CiCol("Name"), Str("x")); }, false, false, "(Name/ci = 'x')"},
      {"not equal prefix", [] { return Bin(OperatorCode::NotEqual, Col("Name"), Str("Sm*")); }, true, false,
       "(Name/ci <>[2] 'Sm')"},
      {"only wildcards", [] { return Eq(Col("Name"), Str("*")); }, true, false, "(IS NOT NULL Name/ci, NULL)"},
      {"only wildcards, constant first", [] { return Eq(Str("**"), Col("Name")); }, false, false,
       "(IS NOT NULL Name, NULL)"},
      {"only wildcards, not equal", [] { return Bin(OperatorCode::NotEqual, Col("Name"), Str("*")); }, false, false,
       "(Name <> Name)"},
      {"wildcard inside", [] { return Eq(Col("Name"), Str("S*m")); }, true, false, "(Name/ci = 'S*m')"},
      {"ordering comparison", [] { return Bin(OperatorCode::Greater, Col("Name"), Str("Sm*")); }, true, false,
       "(Name > 'Sm*')"},
      {"ordering comparison reversed", [] { return Bin(OperatorCode::Less, Str("Sm*"), Col("Name")); }, true, false,
       "(Name > 'Sm*')"},
      {"number constant reversed",
       [] {
         // Col makes character columns, and against one of those "5 = Name" is expected to keep
         // its order. The number type set here is what lets this case expect the swap to "Id = 5".
         TokenPtr Id = Col("Id");
         Id->SetDataType(DataTypeBigInt);
         return Eq(Num("5"), std::move(Id));
       },
       true, false, "(Id = 5)"},
      // A number read as text orders otherwise than a text read as a number.
      {"number constant against a text column", [] { return Eq(Num("5"), Col("Name")); }, true, false,
       "(5 = Name)"},
      {"two columns", [] { return Eq(Col("Name"), Col("City")); }, true, false, "(Name = City)"},
      {"expression side", [] { return Eq(Fn(FunctionCode::Upper, Col("Name")), Str("AB*")); }, true, false,
       "((F96 Name)/ci =[2] 'AB')"},
      {"both sides columns: operands walked",
       [] { return Eq(Fn(FunctionCode::If, Eq(Col("Name"), Str("a*")), Col("City"), Col("Zip")), Col("Street")); },
       true, false, "((F58 (Name/ci =[1] 'a'), City, Zip) = Street)"},
      {"one column side: operands not walked",
       [] { return Eq(Fn(FunctionCode::If, Eq(Col("Name"), Str("a*")), Num("1"), Num("0")), Num("1")); }, true,
       false, "((F58 (Name = 'a*'), 1, 0) = 1)"},
      {"NOT pushed down", [] { return Not(Eq(Col("Name"), Str("x"))); }, true, false, "(Name/ci <> 'x')"},
      {"NOT of a prefix", [] { return Not(Eq(Col("Name"), Str("Sm*"))); }, false, false, "(Name <>[2] 'Sm')"},
      {"NOT below OR",
       [] { return Or(Eq(Col("Name"), Str("a*")), Not(Eq(Col("City"), Str("b")))); }, true, false,
       "((Name/ci =[1] 'a') OR (City/ci <> 'b'))"},
      {"NOT kept above a function", [] { return Not(Fn(FunctionCode::Exists, Eq(Col("Name"), Str("a*")))); }, true,
       false, "(NOT (F43 (Name/ci =[1] 'a')))"},
      {"predicate", [] { return Pred(PredicateCode::Like, Col("Name"), Str("x%")); }, true, false,
       "(LIKE Name/ci, 'x%')"},
      {"predicate arguments walked",
       [] { return Pred(PredicateCode::IsNull, Fn(FunctionCode::If, Eq(Col("Name"), Str("a*")), Col("City"))); },
       true, false, "(IS NULL (F58 (Name/ci =[1] 'a'), City)/ci)"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TTestFilterExpr E;
    E.Use(C.Tree());
    // The case option adds the mark to the text side of equality, inequality and LIKE, but not to
    // ordering comparisons or to a comparison of two columns. Passing false does not clear a mark
    // already there, as the CiCol case shows.
    E.ApplyFilterOptions(C.CaseInsensitive, C.NoPartialCompare);
    EXPECT_EQ(Show(E.Root()), C.Expected);
    // Swapped sides, removed NOTs and replaced tokens all move children to new holders, and a
    // stale Parent would not show up in the text compared above.
    EXPECT_TRUE(ParentsRight(E.Root()));
    // A rewrite can replace the root itself: pushing down a NOT leaves the comparison on top, and
    // it must not still point to the token that held it.
    EXPECT_EQ(E.Root()->Parent, nullptr);
  }
}

// After the first pass the constant is 'Sm' without a star, so the length 2 can no longer be
// worked out from the text. The second pass has to leave it alone instead of setting it back to 0,
// and the null test has to survive as well.
TEST(FilterOptions, SecondApplicationChangesNothing) {
  TTestFilterExpr E;
  E.Use(And(Eq(Col("Name"), Str("Sm*")), Eq(Col("City"), Str("*"))));
  E.ApplyFilterOptions(true, false);
  const std::string Once = Show(E.Root());
  EXPECT_EQ(Once, "((Name/ci =[2] 'Sm') AND (IS NOT NULL City/ci, NULL))");
  E.ApplyFilterOptions(true, false);
  EXPECT_EQ(Show(E.Root()), Once);
}

// Looks at what Show cannot tell: a predicate prints its arguments only, so operands left behind
// in Left or Right would go unnoticed, and a null constant prints the same for every type.
TEST(FilterOptions, WildcardsOnlyBecomesNullTest) {
  TTestFilterExpr E;
  E.Use(Eq(Col("Name"), Str("*")));
  E.ApplyFilterOptions(false, false);
  const TVXLExprToken* T = E.Root();
  ASSERT_EQ(T->Kind, TokenKind::Predicate);
  EXPECT_EQ(T->Code, PredicateCode::IsNotNull);
  EXPECT_EQ(T->Left, nullptr);
  EXPECT_EQ(T->Right, nullptr);
  // An ASSERT, because the next lines read Arg(1) and would be meaningless with fewer arguments.
  ASSERT_EQ(T->ArgCount(), 2);
  EXPECT_TRUE(T->Arg(1)->IsNullConstant());
  EXPECT_EQ(T->Arg(1)->DataType, DataTypeUnknown);
}

// ---- Outer references ----

TEST(FilterOuterReferences, Marking) {
  // Two separate table tokens, told apart by address. They are declared ahead of the trees that
  // point to them, so they outlive those trees.
  const auto Own = Tok(TokenKind::TableReference);
  const auto Other = Tok(TokenKind::TableReference);
  // A = B AND UPPER(C) IS NULL AND NOT D AND E IN (subquery reading F),
  // with A and D of the filtered table, B and C of another, E of none.
  auto Build = [&](TVXLTokenKind KindB) {
    // Built as a named local so it can be moved into the IN predicate. Its column F belongs to
    // Other, so in the "own table" case it would be marked if the walk went into the query.
    auto Query = WithArgs(TokenKind::Query, 0, Col("F", Other.get()));
    // The starting marks are partly wrong on purpose: D is marked although it belongs to Own, and
    // B's kind comes from the case. The test thus sees marks being taken away as well as set.
    return And(And(Eq(Col("A", Own.get()), Col("B", Other.get(), KindB)),
                   Pred(PredicateCode::IsNull, Fn(FunctionCode::Upper, Col("C", Other.get())))),
               And(Not(Col("D", Own.get(), TokenKind::OuterColumnReference)),
                   Pred(PredicateCode::In, Col("E", nullptr, TokenKind::OuterColumnReference), std::move(Query))));
  };
  struct TCase {
    const char* Name;
    TVXLTokenKind KindB;
    const TVXLExprToken* TableRef;
    const char* Expected;
  };
  // A column of another table than TableRef ends up with "^", one of the same table without it. E
  // has no table and loses its mark in every case. A null TableRef marks nothing and clears what
  // was marked, which is why B starts as an outer reference there.
  const TCase Cases[] = {
      {"own table", TokenKind::ColumnReference, Own.get(),
       "(((A = ^B) AND (IS NULL (F96 ^C))) AND ((NOT D) AND (IN E, kind36)))"},
      {"the other table", TokenKind::ColumnReference, Other.get(),
       "(((^A = B) AND (IS NULL (F96 C))) AND ((NOT ^D) AND (IN E, kind36)))"},
      {"none: every mark removed", TokenKind::OuterColumnReference, nullptr,
       "(((A = B) AND (IS NULL (F96 C))) AND ((NOT D) AND (IN E, kind36)))"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TTestFilterExpr E;
    E.Use(Build(C.KindB));
    E.MarkOuterReferences(C.TableRef);
    EXPECT_EQ(Show(E.Root()), C.Expected);
    // The sub-query is not entered.
    const TVXLExprToken* Query = E.Root()->Right->Right->Arg(1);
    EXPECT_EQ(Query->Arg(0)->Kind, TokenKind::ColumnReference);
  }
}

// ---- Level rules ----

TEST(FilterLevels, CombineAnd) {
  // Indexed by the two levels, where 0 is a row scan and 2 an index scan. Two equal levels keep
  // their value, and every other pair gives 1, so the table is symmetric.
  const uint8_t Expected[3][3] = {{0, 1, 1}, {1, 1, 1}, {1, 1, 2}};
  // The casts to int matter for the failure text: a uint8_t would be streamed as a character.
  for (uint8_t A = 0; A < 3; ++A)
    for (uint8_t B = 0; B < 3; ++B) EXPECT_EQ(CombineAndLevels(A, B), Expected[A][B]) << int(A) << "," << int(B);
}

TEST(FilterLevels, CombineOr) {
  struct TCase {
    uint8_t A;
    bool FlagA;
    uint8_t B;
    bool FlagB;
    uint8_t Expected;
  };
  // Equal levels keep their value whatever the flags. Unequal ones give 0, unless the side at
  // level 2 has its flag set, which gives 1; a flag on a side at level 1 does not help. The whole
  // analysis shows the same two outcomes: Id OR Qty ends at 0, Qty OR a CONTAINS at 1.
  const TCase Cases[] = {
      {2, false, 2, false, 2}, {1, false, 1, false, 1}, {2, true, 0, false, 1}, {0, false, 2, true, 1},
      {2, true, 1, false, 1},  {2, false, 0, false, 0}, {2, false, 1, false, 0}, {0, true, 0, true, 0},
      {1, true, 0, false, 0},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(CombineOrLevels(C.A, C.FlagA, C.B, C.FlagB), C.Expected)
        << int(C.A) << C.FlagA << "," << int(C.B) << C.FlagB;
}

TEST(FilterLevels, BetterCondition) {
  struct TCase {
    bool WithCosts;
    uint8_t LevelA;
    int64_t CostA;
    uint8_t LevelB;
    int64_t CostB;
    bool ExpectA;
  };
  // Without costs the higher level wins and the costs are ignored, so 2/9 against 2/1 stays with
  // A. With costs the cheaper side wins even at a lower level: 0/100 beats 2/200. At equal cost
  // the higher level decides, and a full tie goes to A, which keeps the existing order.
  const TCase Cases[] = {
      {false, 1, 0, 1, 0, true},    {false, 0, 0, 2, 0, false}, {false, 0, 0, 1, 0, false},
      {false, 1, 0, 2, 0, false},   {false, 2, 0, 0, 0, true},  {false, 2, 9, 2, 1, true},
      {true, 0, 100, 2, 200, true}, {true, 2, 300, 0, 200, false}, {true, 0, 100, 2, 100, false},
      {true, 1, 100, 1, 100, true},
  };
  for (const auto& C : Cases) {
    TTestFilterExpr E;
    E.WithCosts = C.WithCosts;
    TVXLExprToken A, B;
    A.SetOptLevel(C.LevelA);
    A.SetCost(C.CostA);
    B.SetOptLevel(C.LevelB);
    B.SetCost(C.CostB);
    // The result is one of the two pointers passed in, so comparing addresses is enough.
    EXPECT_EQ(BetterCondition(E, &A, &B), C.ExpectA ? &A : &B)
        << C.WithCosts << " " << int(C.LevelA) << "/" << C.CostA << " " << int(C.LevelB) << "/" << C.CostB;
  }
}

// ---- Which conditions reach AnalyzeCondition ----

TEST(FilterAnalysis, SingleConditions) {
  struct TCase {
    const char* Name;
    std::function<TokenPtr()> Tree;
    std::vector<std::string> Analyzed;
  };
  // A column tested against values gets through, but a column among the other operands stops the
  // condition, as in BETWEEN 1 AND Qty. "5 = Id" is stopped too, so the swap done by
  // ApplyFilterOptions matters for finding an index. Conditions with no column at all, an empty IN
  // list, functions and unary operators are handed over.
  const TCase Cases[] = {
      {"column compared with a value", [] { return Eq(Col("Id"), Num("5")); }, {"(Id = 5)"}},
      {"value compared with a column", [] { return Eq(Num("5"), Col("Id")); }, {}},
      {"two columns", [] { return Eq(Col("Id"), Col("Qty")); }, {}},
      {"expression of a column", [] { return Eq(Bin(OperatorCode::Add, Col("Id"), Num("1")), Num("5")); }, {}},
      {"no column", [] { return Eq(Num("1"), Num("1")); }, {"(1 = 1)"}},
      {"lone column", [] { return Col("Flag"); }, {}},
      {"arithmetic", [] { return Bin(OperatorCode::Add, Col("Id"), Col("Qty")); }, {}},
      {"BETWEEN values",
       [] { return Pred(PredicateCode::Between, Col("Id"), Num("1"), Num("5")); },
       {"(BETWEEN Id, 1, 5)"}},
      {"BETWEEN a column", [] { return Pred(PredicateCode::NotBetween, Col("Id"), Num("1"), Col("Qty")); }, {}},
      {"IN values", [] { return Pred(PredicateCode::In, Col("Id"), Num("1"), Num("2")); }, {"(IN Id, 1, 2)"}},
      {"IN a column", [] { return Pred(PredicateCode::NotIn, Col("Id"), Num("1"), Col("Qty")); }, {}},
      {"IN nothing", [] { return Pred(PredicateCode::In, Col("Id")); }, {"(IN Id)"}},
      {"LIKE", [] { return Pred(PredicateCode::Like, Col("Name"), Str("a%")); }, {"(LIKE Name, 'a%')"}},
      {"LIKE a column", [] { return Pred(PredicateCode::NotLike, Col("Name"), Col("City")); }, {}},
      {"tested value not a column", [] { return Pred(PredicateCode::Like, Str("a"), Col("Name")); }, {}},
      {"CONTAINS",
       [] { return Pred(PredicateCode::Contains, Col("Notes"), Str("x")); },
       {"(CONTAINS Notes, 'x')"}},
      {"IS NULL", [] { return Pred(PredicateCode::IsNull, Col("Id")); }, {"(IS NULL Id)"}},
      {"function", [] { return Fn(FunctionCode::Upper, Col("Name")); }, {"(F96 Name)"}},
      {"unary operator", [] { return Not(Col("Flag")); }, {"(NOT Flag)"}},
      {"AND of two", [] { return And(Eq(Col("Id"), Num("5")), Eq(Col("Qty"), Num("3"))); },
       {"(Id = 5)", "(Qty = 3)"}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TTestFilterExpr E;
    E.WithCosts = true;
    E.Use(C.Tree());
    // Called directly and not through AnalyzeFilter, which may go over the conditions again after
    // a reorder and would then record them twice.
    AnalyzeConditionTree(E, E.Root());
    EXPECT_EQ(E.Analyzed, C.Analyzed);
    if (C.Analyzed.empty()) {
      // The row-scan values stay.
      EXPECT_EQ(E.Root()->OptLevel(), OptLevel::RowScan);
      EXPECT_EQ(E.Root()->ScanName(), "Orders");
      EXPECT_EQ(E.Root()->KeyCount(), 1000);
      EXPECT_EQ(E.Root()->Cost(), 20000);
    }
  }
}

// ---- The whole analysis ----

struct TAnalysisCase {
  const char* Name;
  std::function<TokenPtr()> Tree;
  bool WithCosts;
  const char* Order;  // the tree after the analysis
  uint8_t Level;
  // The name survives when both sides of an AND or OR use the same scan, such as "IdxId" or
  // "Orders" on both; sides with different names leave it empty.
  const char* ScanName;
  int32_t KeyCount;
  int64_t Cost;
};

// These small builders fit the Tree field directly as function pointers. Id, Name and Notes have
// an entry in Indexes; Qty and Price have none and stay row scans.
TokenPtr IdIs5() { return Eq(Col("Id"), Num("5")); }
TokenPtr QtyIs3() { return Eq(Col("Qty"), Num("3")); }
TokenPtr PriceIs1() { return Eq(Col("Price"), Num("1")); }
TokenPtr NameIsX() { return Eq(Col("Name"), Str("x")); }
TokenPtr NotesHaveX() { return Pred(PredicateCode::Contains, Col("Notes"), Str("x")); }

// Rows: 1000 of 20 bytes (a row scan costs 20000); Id has 10 keys (cost
// 100), Name 50 (cost 500), the text index on Notes 5 (cost 50).
TEST(FilterAnalysis, LevelsCostsAndOrder) {
  // For Qty AND Id, the index on Id yields 10 rows for 100. Testing Qty on those rows costs 10 *
  // 20 = 200, far below 20000, so the AND costs 300. Name AND Id ends the same way, because the
  // scan at 200 also beats Name's index at 500. In the chain of pairs the left pair costs 300 and
  // the right pair another 200 over the same 10 rows, 500 in all.
  const TAnalysisCase Cases[] = {
      {"indexed", IdIs5, true, "(Id = 5)", 2, "IdxId", 10, 100},
      {"not indexed", QtyIs3, true, "(Qty = 3)", 0, "Orders", 1000, 20000},
      // The non-indexed side becomes a scan over the 10 rows of the index.
      {"AND indexed first", [] { return And(IdIs5(), QtyIs3()); }, true, "((Id = 5) AND (Qty = 3))", 1, "", 10,
       300},
      {"AND indexed second", [] { return And(QtyIs3(), IdIs5()); }, true, "((Id = 5) AND (Qty = 3))", 1, "", 10,
       300},
      {"AND of two indexes", [] { return And(NameIsX(), IdIs5()); }, true, "((Id = 5) AND (Name = 'x'))", 1, "", 10,
       300},
      {"AND on one index",
       [] {
         // Both sides cost 100 for 10 keys on the same index, so neither becomes a scan. The AND
         // keeps 10 keys and cost 100 instead of adding the two up.
         return And(Bin(OperatorCode::Greater, Col("Id"), Num("1")), Bin(OperatorCode::Less, Col("Id"), Num("9")));
       },
       true, "((Id > 1) AND (Id < 9))", 2, "IdxId", 10, 100},
      {"AND of row scans", [] { return And(QtyIs3(), PriceIs1()); }, true, "((Qty = 3) AND (Price = 1))", 0,
       "Orders", 1000, 20000},
      {"OR indexed and not", [] { return Or(IdIs5(), QtyIs3()); }, true, "((Id = 5) OR (Qty = 3))", 0, "", 1000,
       20000},
      {"OR of two indexes", [] { return Or(IdIs5(), NameIsX()); }, true, "((Id = 5) OR (Name = 'x'))", 2, "", 50, 500},
      {"OR with a text search", [] { return Or(QtyIs3(), NotesHaveX()); }, true,
       "((Qty = 3) OR (CONTAINS Notes, 'x'))", 1, "", 1000, 20000},
      // A text search is never balanced against the other side.
      {"AND with a text search", [] { return And(QtyIs3(), NotesHaveX()); }, true,
       "((CONTAINS Notes, 'x') AND (Qty = 3))", 1, "", 5, 50},
      // The best condition moves from the depth of the chain to its front.
      {"chain, best deepest", [] { return And(QtyIs3(), And(PriceIs1(), IdIs5())); }, true,
       "((Id = 5) AND ((Price = 1) AND (Qty = 3)))", 1, "", 10, 300},
      {"chain of pairs", [] { return And(And(QtyIs3(), PriceIs1()), And(NameIsX(), IdIs5())); }, true,
       "(((Id = 5) AND (Name = 'x')) AND ((Qty = 3) AND (Price = 1)))", 1, "", 10, 500},
      {"chain, best deep on the left", [] { return And(And(QtyIs3(), IdIs5()), PriceIs1()); }, true,
       "((Id = 5) AND ((Qty = 3) AND (Price = 1)))", 1, "", 10, 300},
      {"chain of pairs, best first", [] { return And(And(IdIs5(), NameIsX()), And(QtyIs3(), PriceIs1())); }, true,
       "(((Id = 5) AND (Name = 'x')) AND ((Qty = 3) AND (Price = 1)))", 1, "", 10, 500},
      {"OR inside AND", [] { return And(Or(QtyIs3(), PriceIs1()), IdIs5()); }, true,
       "((Id = 5) AND ((Qty = 3) OR (Price = 1)))", 1, "", 10, 300},
      // Without costs only the levels decide, and counts stay 0.
      {"levels: indexed second", [] { return And(QtyIs3(), IdIs5()); }, false, "((Id = 5) AND (Qty = 3))", 1, "", 0,
       0},
      {"levels: tie keeps the order", [] { return And(NameIsX(), IdIs5()); }, false, "((Name = 'x') AND (Id = 5))", 2,
       "", 0, 0},
      {"levels: partial before row scan", [] { return And(QtyIs3(), Or(PriceIs1(), NotesHaveX())); }, false,
       "(((Price = 1) OR (CONTAINS Notes, 'x')) AND (Qty = 3))", 1, "", 0, 0},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TTestFilterExpr E;
    E.WithCosts = C.WithCosts;
    E.Use(C.Tree());
    E.AnalyzeFilter();
    const TVXLExprToken* R = E.Root();
    EXPECT_EQ(Show(R), C.Order);
    EXPECT_EQ(R->OptLevel(), C.Level);
    EXPECT_EQ(R->ScanName(), C.ScanName);
    // An AND takes the smaller count of its sides and an OR the larger: Id with 10 and Name with
    // 50 give 10 under AND and 50 under OR.
    EXPECT_EQ(R->KeyCount(), C.KeyCount);
    // The cost of an OR is that of its dearer side, not the sum: 100 and 500 give 500. An AND adds
    // its sides just when one of them was turned into a scan over the other's rows.
    EXPECT_EQ(R->Cost(), C.Cost);
    EXPECT_TRUE(ParentsRight(R));
  }
}

TEST(FilterAnalysis, BalancedSideBecomesRowScan) {
  TTestFilterExpr E;
  E.WithCosts = true;
  E.Use(And(QtyIs3(), IdIs5()));
  E.AnalyzeFilter();
  // Qty was built as the left side; the analysis moves the cheaper Id to the front, so the scan is
  // found on the right.
  const TVXLExprToken* Scan = E.Root()->Right.get();
  EXPECT_EQ(Show(Scan), "(Qty = 3)");
  EXPECT_EQ(Scan->OptLevel(), OptLevel::RowScan);
  EXPECT_EQ(Scan->KeyCount(), 10);
  // The 10 rows left by the index times 20 bytes, in place of the 20000 for the whole table.
  EXPECT_EQ(Scan->Cost(), 200);
  EXPECT_EQ(Scan->ScanName(), "Orders");
  // The indexed side keeps its own values.
  EXPECT_EQ(E.Root()->Left->ScanName(), "IdxId");
  EXPECT_EQ(E.Root()->Left->Cost(), 100);
}

TEST(FilterAnalysis, AnalysedAgainOnlyAfterReorder) {
  struct TCase {
    std::function<TokenPtr()> Tree;
    size_t Calls;
  };
  // Two conditions make two calls when the order already suits. Qty AND Id gets swapped, and the
  // new tree is analysed again, which makes four.
  const TCase Cases[] = {{[] { return And(IdIs5(), QtyIs3()); }, 2}, {[] { return And(QtyIs3(), IdIs5()); }, 4}};
  for (const auto& C : Cases) {
    TTestFilterExpr E;
    E.WithCosts = true;
    E.Use(C.Tree());
    E.AnalyzeFilter();
    EXPECT_EQ(E.Analyzed.size(), C.Calls) << Show(E.Root());
  }
}

// ---- Balancing costs on given values ----

// "level/keys/cost".
std::string Values(const TVXLExprToken* T) {
  return std::to_string(T->OptLevel()) + "/" + std::to_string(T->KeyCount()) + "/" + std::to_string(T->Cost());
}

TEST(FilterBalance, Costs) {
  // Used to bring the cost sum to the edge of int64_t: Max - 1 plus a scan of 50 must stop at Max
  // instead of overflowing.
  constexpr int64_t Max = std::numeric_limits<int64_t>::max();
  struct TCase {
    const char* Name;
    int32_t RowSize;
    int64_t CostL;
    int32_t KeysL;
    int64_t CostR;
    int32_t KeysR;
    // The side that comes first afterwards, and the values of the sides L
    // and R and of the AND.
    std::string First, L, R, And;
  };
  // The dearer side is priced as a scan over the cheaper side's keys: 10 keys * 5 bytes = 50,
  // below 200, so R becomes 0/10/50 and the AND costs 150. At 25 bytes the scan would cost 250 and
  // at 20 exactly 200, and in both cases the index stays. With equal costs nothing changes,
  // although a scan at 10 would be cheaper than 100.
  const TCase Cases[] = {
      {"right side scanned over the left's rows", 5, 100, 10, 200, 99, "L", "2/10/100", "0/10/50", "1/10/150"},
      {"scan dearer than the index", 25, 100, 10, 200, 99, "L", "2/10/100", "2/99/200", "2/10/100"},
      {"scan as dear as the index", 20, 100, 10, 200, 99, "L", "2/10/100", "2/99/200", "2/10/100"},
      {"left side scanned, cheaper side moved first", 5, 200, 99, 100, 10, "R", "0/10/50", "2/10/100", "1/10/150"},
      {"equal costs", 1, 100, 10, 100, 10, "L", "2/10/100", "2/10/100", "2/10/100"},
      {"cost sum stops at the limit", 5, Max - 1, 10, Max, 10, "L", "2/10/" + std::to_string(Max - 1), "0/10/50",
       "1/10/" + std::to_string(Max)},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TTestFilterExpr E;
    E.WithCosts = true;
    E.RowSize = C.RowSize;
    E.Use(And(Eq(Col("L"), Num("1")), Eq(Col("R"), Num("2"))));
    TVXLExprToken* T = E.Root();
    // Overwrites whatever the preparation left, so that each case starts from two index scans with
    // known figures.
    auto Set = [](TVXLExprToken* S, int64_t Cost, int32_t Keys) {
      S->SetOptLevel(OptLevel::IndexScan);
      S->SetCost(Cost);
      S->SetKeyCount(Keys);
    };
    Set(T->Left.get(), C.CostL, C.KeysL);
    Set(T->Right.get(), C.CostR, C.KeysR);
    // Starts the AND with the smaller cost and key count of its sides. Cases where no side is
    // replaced expect exactly these values back.
    Set(T, std::min(C.CostL, C.CostR), std::min(C.KeysL, C.KeysR));
    BalanceCosts(E, T);
    // The columns are named L and R, so the name in the first comparison tells which side was
    // moved to the front.
    EXPECT_EQ(T->Left->Left->Name, C.First);
    const bool Moved = C.First == "R";
    // The expected values follow the column and not the position, so after a swap L is read from
    // the right side.
    EXPECT_EQ(Values(Moved ? T->Right.get() : T->Left.get()), C.L);
    EXPECT_EQ(Values(Moved ? T->Left.get() : T->Right.get()), C.R);
    EXPECT_EQ(Values(T), C.And);
    EXPECT_TRUE(ParentsRight(T));
  }
}

TEST(FilterBalance, OnlyAndOrWithColumnsAndNeverContains) {
  TTestFilterExpr E;
  E.WithCosts = true;
  E.RowSize = 1;
  // An OR is only walked: its AND side is balanced, the OR itself is not.
  E.Use(Or(And(Eq(Col("A"), Num("1")), Eq(Col("B"), Num("2"))),
           And(Pred(PredicateCode::DoesNotContain, Col("C"), Str("x")), Eq(Col("D"), Num("3")))));
  TVXLExprToken* T = E.Root();
  // The cheap side of each AND, with one key. At one byte per row, a scan over its rows would cost
  // just 1.
  for (TVXLExprToken* Side : {T->Left->Left.get(), T->Right->Left.get()}) {
    Side->SetCost(10);
    Side->SetKeyCount(1);
  }
  for (TVXLExprToken* Side : {T->Left->Right.get(), T->Right->Right.get()}) {
    Side->SetOptLevel(OptLevel::IndexScan);
    Side->SetCost(1000);
    Side->SetKeyCount(100);
  }
  // Differs from the figures given to the sides, so a cost worked out anew for the OR would show.
  T->SetCost(5);
  BalanceCosts(E, T);
  // B drops from 1000 to a scan of 1 * 1 = 1, while D keeps its index values because the other
  // side of its AND is a DOES NOT CONTAIN.
  EXPECT_EQ(Values(T->Left->Right.get()), "0/1/1");
  EXPECT_EQ(Values(T->Right->Right.get()), "2/100/1000");
  EXPECT_EQ(T->Cost(), 5);
}

// ---- Unprepared expressions ----

TEST(FilterOperations, UnpreparedExpressionIsLeftAlone) {
  TTestFilterExpr E;
  E.WithCosts = true;
  // AdoptRoot takes the tree over without preparing it, unlike Use. The tree has work for each
  // operation: a prefix and a NOT for the options, an outer reference for the marking and indexed
  // columns for the analysis.
  E.AdoptRoot(And(Eq(Col("Name"), Str("Sm*")), Not(Eq(Col("Id", nullptr, TokenKind::OuterColumnReference),
                                                       Num("5")))));
  // If the expression counted as prepared, the checks below would not be about this case, so the
  // test stops here.
  ASSERT_FALSE(E.Prepared());
  const std::string Before = Show(E.Root());
  E.ApplyFilterOptions(true, false);
  E.MarkOuterReferences(nullptr);
  E.AnalyzeFilter();
  EXPECT_EQ(Show(E.Root()), Before);
  EXPECT_TRUE(E.Analyzed.empty());
  // An analysed row scan would carry the name "Orders", so the empty name shows that no scan
  // values were written.
  EXPECT_EQ(E.Root()->ScanName(), "");

  // With no root at all, the three operations must return without reading one and without creating
  // one.
  TTestFilterExpr Empty;
  Empty.ApplyFilterOptions(true, false);
  Empty.MarkOuterReferences(nullptr);
  Empty.AnalyzeFilter();
  EXPECT_EQ(Empty.Root(), nullptr);
}

}  // namespace
}  // namespace filter_test
}  // namespace vxl
