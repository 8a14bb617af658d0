/*
 * Runs the tree functions on small hand-built queries and conditions: copying and comparing,
 * rewriting, asking what a tree holds, climbing to enclosing tokens and reordering joined tables.
 * Builders put a tree together, one function changes or reads it, and the outcome is mostly
 * compared as text, through Show for expressions and FromOrder for table lists, while
 * ParentsConsistent checks the upward links. Tokens own their operands and arguments; Parent and
 * table references are bare pointers. The tests therefore keep raw pointers to tokens that have
 * been moved into a tree, and these hold as long as the tree does.
 */
#include "sql/vxltreealgebra.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sql/vxldatatype.h"
#include "vxltokentest.h"

namespace vxl {
namespace treealgebra_test {
namespace {

using namespace vxl::testing;

// ---- Queries built by hand, in the shape the parser gives them ----

TokenPtr TableRef(const std::string& Name) {
  // The last two slots are empty lists and not null, because the tests append conditions and joins
  // to them without checking. The first stays null for a plain table.
  return WithArgs(MakeToken(TokenKind::TableReference, 0, Name), nullptr, Clause(0), Clause(0));
}

// Joined stays owned by the FROM list and is merely pointed at. Without an ON condition the join
// has no arguments at all, as for a comma join.
TokenPtr Join(uint8_t Code, TVXLExprToken* Joined, TokenPtr On = nullptr) {
  TokenPtr J = MakeToken(TokenKind::Join, Code);
  J->SetJoinedTableRef(Joined);
  if (On) J = WithArgs(std::move(J), std::move(On));
  return J;
}

// SELECT ... FROM the given tables (WHERE absent); ten arguments.
TokenPtr Query(TokenPtr From, TokenPtr Where = nullptr) {
  // The arguments are positional: the FROM list is the fifth and WHERE the sixth. A condition is
  // wrapped in a clause, so tests reach it as Arg(QueryArg::Where)->Arg(0), while an absent WHERE
  // is a null slot.
  return Node(TokenKind::Query, 0, Clause(0), Clause(0), Clause(ClauseCode::All), nullptr, std::move(From),
              Where ? Clause(0, std::move(Where)) : nullptr, nullptr, nullptr, nullptr, nullptr);
}

TVXLExprToken* FromTable(TVXLExprToken* Q, int32_t I) { return Q->Arg(QueryArg::From)->Arg(I); }
TVXLExprToken* Joins(TVXLExprToken* TR) { return TR->Arg(TableRefArg::Joins); }
void AppendJoin(TVXLExprToken* TR, TokenPtr J) {
  // Set before the move on the next line, which leaves J empty.
  J->Parent = Joins(TR);
  Joins(TR)->AddArg(std::move(J));
}

// Gives the FROM list as text: each table's name and number, then its joins as code>table. "a0[
// 117>b 111>d ]" is table a in place 0 with an inner join to b and a comma join to d; 121 is a
// left outer join. A join without a joined table cannot be printed.
std::string FromOrder(TVXLExprToken* Q) {
  std::string S;
  TVXLExprToken* From = Q->Arg(QueryArg::From);
  for (int32_t I = 0; I < From->ArgCount(); ++I) {
    TVXLExprToken* T = From->Arg(I);
    S += T->Name + std::to_string(T->ColumnId());
    S += "[";
    for (const auto& J : Joins(T)->Args()) S += " " + std::to_string(J->Code) + ">" + J->JoinedTableRef()->Name;
    S += " ]";
  }
  return S;
}

// ---- Copy, release, equality ----

TEST(TreeClone, CopiesEveryNodeAndRedirectsInnerReferences) {
  // SELECT ... FROM o WHERE EXISTS (SELECT ... FROM i WHERE i.x = o.y)
  TokenPtr Outer = Query(Clause(0, TableRef("o")));
  // Taken while Outer owns the table; the address stays good when the pieces around it are moved.
  TVXLExprToken* O = FromTable(Outer.get(), 0);
  TokenPtr Inner = Query(Clause(0, TableRef("i")));
  TVXLExprToken* I = FromTable(Inner.get(), 0);
  Inner->Code = ClauseCode::CorrelatedQuery;
  TokenPtr Cond = Bin(OperatorCode::Equal, Col("x", I), Col("y", O));
  // Two different numbers, 2 and 5, so that a copy that drops one or mixes them up shows.
  Cond->Left->SetColumnNo(2);
  Cond->Left->SetColumnId(5);
  Inner->SetArg(QueryArg::Where, Clause(0, std::move(Cond)))->Parent = Inner.get();
  // FROM comes before WHERE among a query's arguments, so this join names a table that stands
  // later in the tree. A copy has to redirect such forward references as well as the backward
  // ones.
  AppendJoin(O, Join(JoinCode::Comma, I));  // a reference to a table inside the subquery
  TVXLExprToken* Exists = Outer->SetArg(QueryArg::Where, Clause(0, Func(FunctionCode::Exists, std::move(Inner))));
  Exists->Parent = Outer.get();
  // SetArg returned the WHERE clause, so Exists is that clause: its first argument is the EXISTS
  // function, whose first argument is the subquery.
  TVXLExprToken* Sub = Exists->Arg(0)->Arg(0);

  // The subquery alone: its own table is copied, the enclosing one is not.
  TokenPtr SubCopy = CloneTree(Sub);
  TVXLExprToken* ICopy = FromTable(SubCopy.get(), 0);
  TVXLExprToken* CondCopy = SubCopy->Arg(QueryArg::Where)->Arg(0);
  EXPECT_NE(ICopy, I);
  EXPECT_EQ(CondCopy->Left->TableRef(), ICopy);
  EXPECT_EQ(CondCopy->Left->ColumnNo(), 2);
  EXPECT_EQ(CondCopy->Left->ColumnId(), 5);
  // Table o lies outside the copied part, so the copied condition goes on pointing at the
  // original.
  EXPECT_EQ(CondCopy->Right->TableRef(), O);
  EXPECT_EQ(SubCopy->Parent, Sub->Parent);  // the copy's top keeps the source's parent
  EXPECT_TRUE(ParentsConsistent(SubCopy.get()));
  EXPECT_TRUE(TreesEqual(SubCopy.get(), Sub));

  // The whole query: both tables copied, every reference follows.
  TokenPtr Copy = CloneTree(Outer.get());
  TVXLExprToken* OCopy = FromTable(Copy.get(), 0);
  TVXLExprToken* SubCopy2 = Copy->Arg(QueryArg::Where)->Arg(0)->Arg(0);
  TVXLExprToken* ICopy2 = FromTable(SubCopy2, 0);
  TVXLExprToken* Cond2 = SubCopy2->Arg(QueryArg::Where)->Arg(0);
  EXPECT_EQ(Cond2->Left->TableRef(), ICopy2);
  EXPECT_EQ(Cond2->Right->TableRef(), OCopy);
  EXPECT_EQ(Joins(OCopy)->Arg(0)->JoinedTableRef(), ICopy2);
  EXPECT_TRUE(ParentsConsistent(Copy.get()));

  // Freeing the source first leaves the copies whole (checked by the
  // sanitizer build when the copies go).
  FreeTree(Outer);
  // From here on, read just the references that lead into a copy. The right operand of CondCopy
  // still names the freed o and must not be followed.
  EXPECT_EQ(Cond2->Right->TableRef()->Name, "o");
  EXPECT_EQ(CondCopy->Left->TableRef()->Name, "i");
}

TEST(TreeClone, ATableReferenceCopiedAloneLeavesItsSourceUntouched) {
  // The copy's top has a parent outside the copy; nothing outside changes.
  TokenPtr Q = Query(Clause(0, TableRef("a"), TableRef("b")));
  TVXLExprToken* A = FromTable(Q.get(), 0);
  TVXLExprToken* B = FromTable(Q.get(), 1);
  // One operand names the table being copied and the other a table outside it, so the single ON
  // condition shows both outcomes: x follows to the copy and y stays with b.
  AppendJoin(A, Join(JoinCode::Inner, B, Bin(OperatorCode::Equal, Col("x", A), Col("y", B))));
  TokenPtr ACopy = CloneTree(A);
  const TVXLExprToken* OnCopy = Joins(ACopy.get())->Arg(0)->Arg(0);
  EXPECT_EQ(OnCopy->Left->TableRef(), ACopy.get());
  EXPECT_EQ(OnCopy->Right->TableRef(), B);
  // The source's own links are read again, to show that redirecting the copy did not write into
  // the tree it came from.
  const TVXLExprToken* On = Joins(A)->Arg(0)->Arg(0);
  EXPECT_EQ(On->Left->TableRef(), A);
  EXPECT_EQ(Joins(A)->Arg(0)->JoinedTableRef(), B);
  EXPECT_EQ(CloneTree(nullptr), nullptr);
}

TEST(TreeEquality, WalksBothTrees) {
  // Names compare without regard to case, so b equals B. Constants compare by their text and not
  // their value, so 1 and 1.0 differ. A null argument counts as an entry: f(x) and f(x, nil) have
  // different lengths.
  struct Case {
    const char* What;
    std::function<TokenPtr()> A, B;
    bool Equal;
  } Cases[] = {
      {"a + b", [] { return Bin(1, Col("a"), Col("b")); }, [] { return Bin(1, Col("a"), Col("B")); }, true},
      {"operand differs", [] { return Bin(1, Col("a"), Col("b")); }, [] { return Bin(1, Col("a"), Col("c")); },
       false},
      {"missing operand", [] { return Bin(1, Col("a"), Col("b")); }, [] { return Bin(1, Col("a"), nullptr); },
       false},
      {"f(x, nil) and f(x, y)", [] { return Func(FunctionCode::Concat, Col("x"), nullptr); },
       [] { return Func(FunctionCode::Concat, Col("x"), Col("y")); }, false},
      {"f(x, nil) twice", [] { return Func(FunctionCode::Concat, Col("x"), nullptr); },
       [] { return Func(FunctionCode::Concat, Col("x"), nullptr); }, true},
      {"argument count", [] { return Func(FunctionCode::Concat, Col("x")); },
       [] { return Func(FunctionCode::Concat, Col("x"), nullptr); }, false},
      {"1 and 1.0", [] { return Lit("1"); }, [] { return Lit("1.0"); }, false},
      {"nil and nil", [] { return TokenPtr(); }, [] { return TokenPtr(); }, true},
      {"nil and a token", [] { return TokenPtr(); }, [] { return Col("a"); }, false},
  };
  for (const auto& C : Cases) {
    TokenPtr A = C.A(), B = C.B();
    EXPECT_EQ(TreesEqual(A.get(), B.get()), C.Equal) << C.What;
    // Asked the other way round too, since a walk led by one tree alone could overlook an operand
    // or argument that just the other one has.
    EXPECT_EQ(TreesEqual(B.get(), A.get()), C.Equal) << C.What;
  }
}

// ---- Rewriting ----

TEST(TreeRewrite, OperatorAndPredicateCodeTables) {
  // Reversed is the code once the operands change sides, Negated the code of the opposite
  // condition. For >= these differ: 5 >= a turns into a <= 5 (code 7), while its opposite is <
  // (code 8). Arithmetic codes have neither and come back unchanged; AND and OR are each other's
  // negation.
  struct Case {
    uint8_t Code, Reversed, Negated;
  } Ops[] = {
      {OperatorCode::Add, 1, 1},   {OperatorCode::And, 2, 14}, {OperatorCode::Or, 14, 2},
      {OperatorCode::Equal, 4, 11}, {OperatorCode::NotEqual, 11, 4}, {OperatorCode::GreaterOrEqual, 7, 8},
      {OperatorCode::Less, 6, 5},   {OperatorCode::Greater, 8, 7},   {OperatorCode::LessOrEqual, 5, 6},
      {OperatorCode::Mod, 9, 9},    {OperatorCode::Subtract, 15, 15},
  };
  for (const auto& C : Ops) {
    TVXLExprToken T;
    T.Code = C.Code;
    ReverseComparison(&T);
    EXPECT_EQ(T.Code, C.Reversed) << int(C.Code);
    // ReverseComparison has changed the token, so the code is put back before the second function
    // is tried.
    T.Code = C.Code;
    NegateOperator(&T);
    EXPECT_EQ(T.Code, C.Negated) << int(C.Code);
  }
  // Each pair is run in both directions by the Side loop, so 97 must give 103 and 103 must give
  // 97.
  const uint8_t Opposites[][2] = {{97, 103}, {98, 104}, {99, 105}, {100, 101}, {102, 106}};
  for (const auto& Pair : Opposites) {
    for (int Side = 0; Side < 2; ++Side) {
      TVXLExprToken T;
      T.Code = Pair[Side];
      NegatePredicate(&T);
      EXPECT_EQ(T.Code, Pair[1 - Side]) << int(Pair[Side]);
    }
  }
  // A code that belongs to no predicate is left as it is.
  TVXLExprToken Other;
  Other.Code = OperatorCode::Equal;
  NegatePredicate(&Other);
  EXPECT_EQ(Other.Code, OperatorCode::Equal);
}

TEST(TreeRewrite, ReverseOperandsAndMirror) {
  // Swapping the operands also turns the operator: 5 > a becomes a < 5, and the same token is
  // returned. For <> below, the operator reads the same both ways, so just the operands move.
  TokenPtr T = Bin(OperatorCode::Greater, Lit("5"), Col("a"));
  EXPECT_EQ(ReverseOperands(T.get()), T.get());
  EXPECT_EQ(Show(T.get()), "(a < 5)");
  TokenPtr U = Bin(OperatorCode::NotEqual, Col("a"), Col("b"));
  ReverseOperands(U.get());
  EXPECT_EQ(Show(U.get()), "(b <> a)");

  // Through AND and NOT; predicates are not entered.
  TokenPtr C = Bin(OperatorCode::And, Bin(OperatorCode::Less, Col("a"), Col("b")),
                   Bin(OperatorCode::Or, Not(Bin(OperatorCode::GreaterOrEqual, Col("c"), Col("d"))),
                       Pred(PredicateCode::Between, Col("e"), Col("f"), Col("g"))));
  // AND and OR keep the order of their own operands; the comparisons beneath them turn: a < b
  // becomes b > a, and c >= d under the NOT becomes d <= c.
  MirrorComparisons(C.get());
  EXPECT_EQ(Show(C.get()), "((b > a) AND ((NOT (d <= c)) OR (e BETWEEN f g)))");
  EXPECT_TRUE(ParentsConsistent(C.get()));

  // Two texts compare under the left one's collation: of different
  // collations they keep their places; of the same one, or with a side
  // that is no text, they turn round.
  const auto Text = [](const char* Name, int32_t Collation) {
    TokenPtr T = Col(Name);
    T->DataType = DataTypeCharacter;
    T->Collation = Collation;
    return T;
  };
  // Three comparisons in one tree: s and c of collations 0 and 1 stay, s and c both of collation 1
  // turn into c > s, and the literal, whose collation is never set here, stays on the left of c.
  TokenPtr M = Bin(OperatorCode::And, Bin(OperatorCode::Equal, Text("s", 0), Text("c", 1)),
                   Bin(OperatorCode::And, Bin(OperatorCode::Less, Text("s", 1), Text("c", 1)),
                       Bin(OperatorCode::Equal, Lit("'x'", DataTypeCharacter), Text("c", 1))));
  EXPECT_FALSE(Reversible(M->Left.get()));
  MirrorComparisons(M.get());
  EXPECT_EQ(Show(M.get()), "((s = c) AND ((c > s) AND ('x' = c)))");
  EXPECT_TRUE(ParentsConsistent(M.get()));
}

// A comparison reads its right operand as its left one's type: operands of
// two types that read each other differently keep their places; numbers of
// any two numeric types, and a side of no known type, turn round.
TEST(TreeRewrite, ReversibleByOperandTypes) {
  // The subtype matters for some types and not for others: a year interval against a year-to-month
  // one must stay, while CHAR against VARCHAR may turn. Mixed pairs such as date and timestamp are
  // listed in both orders, because the answer must not depend on which side comes first.
  struct TCase {
    int32_t LeftType, LeftSub, RightType, RightSub;
    bool Reversible;
  } Cases[] = {
      {DataTypeDate, 0, DataTypeTimestamp, 0, false},
      {DataTypeTimestamp, 0, DataTypeDate, 0, false},
      {DataTypeTime, 0, DataTypeTimestamp, 0, false},
      {DataTypeCharacter, 0, DataTypeInteger, 0, false},
      {DataTypeInteger, 0, DataTypeCharacter, 0, false},
      {DataTypeBytes, 0, DataTypeCharacter, 0, false},
      {DataTypeYearMonthInterval, SubTypeYear, DataTypeYearMonthInterval, SubTypeYearToMonth, false},
      {DataTypeYearMonthInterval, SubTypeYearToMonth, DataTypeYearMonthInterval, SubTypeYearToMonth, true},
      {DataTypeDate, 0, DataTypeDate, 0, true},
      {DataTypeTimestamp, 0, DataTypeTimestamp, 0, true},
      {DataTypeInteger, 0, DataTypeFloat, 0, true},
      {DataTypeSmallInt, 0, DataTypeDecimal, 0, true},
      {DataTypeBigInt, 0, DataTypeInteger, 0, true},
      {DataTypeCharacter, SubTypeChar, DataTypeCharacter, SubTypeVarChar, true},
      {DataTypeUnknown, 0, DataTypeDate, 0, true},
      {DataTypeTimestamp, 0, DataTypeUnknown, 0, true},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::to_string(C.LeftType) + "/" + std::to_string(C.LeftSub) + " against " +
                 std::to_string(C.RightType) + "/" + std::to_string(C.RightSub));
    TokenPtr L = Lit("x", C.LeftType);
    L->SubType = C.LeftSub;
    TokenPtr R = Col("c");
    R->DataType = C.RightType;
    R->SubType = C.RightSub;
    TokenPtr T = Bin(OperatorCode::Less, std::move(L), std::move(R));
    EXPECT_EQ(Reversible(T.get()), C.Reversible);
    // The rewrite has to obey the same rule as the question: x < c becomes c > x where Reversible
    // says yes and is left alone where it says no.
    MirrorComparisons(T.get());
    EXPECT_EQ(Show(T.get()), C.Reversible ? "(c > x)" : "(x < c)");
  }
}

TEST(TreeRewrite, PushNotDown) {
  // Build makes a new tree for each run, because PushNotDown takes ownership of what it is given.
  // Negate set to true acts as if one more NOT stood above the tree, so a negated NOT p gives p.
  struct Case {
    const char* What;
    std::function<TokenPtr()> Build;
    bool Negate;
    const char* Expected;
  } Cases[] = {
      {"NOT (a = 1 AND b LIKE 'x%')",
       [] {
         // The NOT goes to both operands and AND becomes OR: a = 1 turns into a <> 1, and LIKE
         // into NOT LIKE.
         return Not(Bin(OperatorCode::And, Bin(OperatorCode::Equal, Col("a"), Lit("1")),
                        Pred(PredicateCode::Like, Col("b"), Lit("'x%'"))));
       },
       false, "((a <> 1) OR (b NOT LIKE 'x%'))"},
      {"NOT NOT c = 1", [] { return Not(Not(Bin(OperatorCode::Equal, Col("c"), Lit("1")))); }, false, "(c = 1)"},
      {"NOT (x IS NULL)", [] { return Not(Pred(PredicateCode::IsNull, Col("x"))); }, false, "(x IS NOT NULL)"},
      {"NOT (a BETWEEN 1 AND 2 OR b IN (1, 2))",
       [] {
         // The other half of the rule: OR becomes AND, with each predicate replaced by its
         // opposite.
         return Not(Bin(OperatorCode::Or, Pred(PredicateCode::Between, Col("a"), Lit("1"), Lit("2")),
                        Pred(PredicateCode::In, Col("b"), Lit("1"), Lit("2"))));
       },
       false, "((a NOT BETWEEN 1 2) AND (b NOT IN 1 2))"},
      {"a NOT NOT inside AND", [] { return Bin(OperatorCode::And, Not(Not(Col("p"))), Col("q")); }, false,
       "(p AND q)"},
      {"without negation nothing changes",
       [] { return Bin(OperatorCode::Or, Bin(OperatorCode::Less, Col("a"), Lit("1")), Col("p")); }, false,
       "((a < 1) OR p)"},
      {"negated comparison", [] { return Bin(OperatorCode::LessOrEqual, Col("a"), Lit("1")); }, true, "(a > 1)"},
      // A condition that has no opposite keeps its NOT.
      {"NOT EXISTS (...)", [] { return Not(Func(FunctionCode::Exists, MakeToken(TokenKind::Query))); }, false,
       "(NOT F43(K36:0[ ]))"},
      {"NOT (p AND a > 1)",
       [] { return Not(Bin(OperatorCode::And, Col("p"), Bin(OperatorCode::Greater, Col("a"), Lit("1")))); }, false,
       "((NOT p) OR (a <= 1))"},
      {"NOT NOT p", [] { return Not(Not(Col("p"))); }, false, "p"},
      {"NOT NOT NOT p", [] { return Not(Not(Not(Col("p")))); }, false, "(NOT p)"},
      {"negated NOT p", [] { return Not(Col("p")); }, true, "p"},
      {"negated arithmetic", [] { return Bin(OperatorCode::Add, Col("a"), Col("b")); }, true, "(NOT (a + b))"},
      // IN and NOT IN are both False over a list of NULLs: a list that may
      // be all NULL keeps the NOT; a constant item or a sub-query does not.
      {"NOT (7 IN (b))", [] { return Not(Pred(PredicateCode::In, Lit("7"), Col("b"))); }, false,
       "(NOT (7 IN b))"},
      {"NOT (a NOT IN (b, NULL))", [] { return Not(Pred(PredicateCode::NotIn, Col("a"), Col("b"), Lit("NULL"))); },
       false, "(NOT (a NOT IN b NULL))"},
      {"negated a IN (NULL)", [] { return Pred(PredicateCode::In, Col("a"), Lit("NULL")); }, true,
       "(NOT (a IN NULL))"},
      {"NOT (a IN (b, 1))", [] { return Not(Pred(PredicateCode::In, Col("a"), Col("b"), Lit("1"))); }, false,
       "(a NOT IN b 1)"},
      {"NOT (a NOT IN (SELECT ...))",
       [] { return Not(Pred(PredicateCode::NotIn, Col("a"), MakeToken(TokenKind::Query))); }, false,
       "(a IN K36:0[ ])"},
  };
  for (const auto& C : Cases) {
    // Stands in for the token above the tree. It owns nothing and is declared first, so it
    // outlives the tokens that point at it.
    TVXLExprToken Holder;
    TokenPtr Tree = C.Build();
    Tree->Parent = &Holder;
    TokenPtr Result = PushNotDown(std::move(Tree), C.Negate);
    EXPECT_EQ(Show(Result.get()), C.Expected) << C.What;
    // The top token may be a different one afterwards: for NOT NOT c = 1 both NOTs go and the
    // comparison is returned. Whatever comes out must take over the parent of the token that went
    // in.
    EXPECT_EQ(Result->Parent, &Holder) << C.What;
    EXPECT_TRUE(ParentsConsistent(Result.get())) << C.What;
  }
  // Negating nothing gives nothing, not a NOT without an operand.
  EXPECT_EQ(PushNotDown(nullptr, true), nullptr);
}

TEST(TreeRewrite, PushNotDownInPlaceOfAnArgument) {
  TokenPtr Where = Clause(0, Not(Pred(PredicateCode::IsNull, Col("x"))));
  // ArgSlot gives the owning slot itself, so the condition can be moved out, rewritten and put
  // back. No Parent has to be set, because the result keeps the one the old argument had.
  Where->ArgSlot(0) = PushNotDown(std::move(Where->ArgSlot(0)), false);
  EXPECT_EQ(Show(Where.get()), "K6:0[ (x IS NOT NULL) ]");
  EXPECT_TRUE(ParentsConsistent(Where.get()));
}

TEST(TreeRewrite, SwapTokensExchangesPlacesAndParents) {
  TokenPtr T = Bin(OperatorCode::And, Bin(OperatorCode::Equal, Col("a"), Col("b")),
                   Func(FunctionCode::Abs, Col("c")));
  // These pointers follow the tokens and not the places: after the swap A sits inside the function
  // and C is the left operand of the comparison.
  TVXLExprToken* A = T->Left->Left.get();
  TVXLExprToken* C = T->Right->Arg(0);
  SwapTokens(A, C);
  EXPECT_EQ(Show(T.get()), "((c = b) AND F18(a))");
  EXPECT_TRUE(ParentsConsistent(T.get()));
  SwapTokens(T.get(), C);  // T has no parent: nothing happens
  EXPECT_EQ(Show(T.get()), "((c = b) AND F18(a))");
  // A token without a parent has no slot that owns it. For C the slot found is the unique_ptr that
  // now holds it after the swap.
  EXPECT_EQ(FindParentSlot(T.get()), nullptr);
  EXPECT_EQ(FindParentSlot(C)->get(), C);
}

// ---- Questions ----

TEST(TreeQuestions, WalkThroughOperatorsPredicatesAndFunctionsOnly) {
  using Q = bool (*)(const TVXLExprToken*);
  // Each row carries its own question, so trees for different functions share one loop. A query
  // met on the way is itself looked at, which is how ContainsQuery finds it, but what lies inside
  // is not.
  struct Case {
    const char* What;
    Q Question;
    std::function<TokenPtr()> Build;
    bool Expected;
  } Cases[] = {
      {"MAX(a) + 1 aggregates", ContainsAggregate,
       [] { return Bin(OperatorCode::Add, Func(FunctionCode::Max, Col("a")), Lit("1")); }, true},
      {"a subquery that aggregates does not", ContainsAggregate,
       [] {
         TokenPtr Sub = Query(Clause(0, TableRef("t")));
         // The SUM belongs to the subquery's own select list, so the comparison around it does not
         // count as aggregating.
         Sub->ArgSlot(QueryArg::SelectList) = Clause(ClauseCode::All, Func(FunctionCode::Sum, Col("a")));
         return Bin(OperatorCode::Greater, Col("b"), std::move(Sub));
       },
       false},
      {"ABS(x) is no aggregate", ContainsAggregate, [] { return Func(FunctionCode::Abs, Col("x")); }, false},
      {"aggregate under NOT and a predicate", ContainsAggregate,
       [] { return Not(Pred(PredicateCode::In, Col("x"), Func(FunctionCode::Count, Col("y")))); }, true},
      {"user function inside CASE lists", ContainsUserFunction,
       [] {
         // The WHEN and THEN lists are built as function tokens that carry clause codes, which is
         // why the walk gets through them to the user function.
         return Func(FunctionCode::Case, Func(ClauseCode::CaseWhen, Col("c")),
                     Func(ClauseCode::CaseThen, Func(FunctionCode::UserDefined)));
       },
       true},
      {"user function as a select column's argument is not reached", ContainsUserFunction,
       [] { return Node(TokenKind::SelectColumn, 0, Func(FunctionCode::UserDefined)); }, false},
      {"column under unary minus", ReferencesColumn, [] { return Un(OperatorCode::Negate, Col("a")); }, true},
      {"constants only", ReferencesColumn, [] { return Bin(OperatorCode::Add, Lit("1"), Lit("2")); }, false},
      {"sort column", ContainsSortColumn,
       [] { return Func(FunctionCode::Abs, MakeToken(TokenKind::SortColumn)); }, true},
      {"query in IN", ContainsQuery,
       [] { return Pred(PredicateCode::In, Col("a"), MakeToken(TokenKind::Query)); }, true},
      {"correlated query", ContainsCorrelatedQuery,
       [] { return Func(FunctionCode::Exists, MakeToken(TokenKind::Query, ClauseCode::CorrelatedQuery)); }, true},
      {"uncorrelated query", ContainsCorrelatedQuery,
       [] { return Func(FunctionCode::Exists, MakeToken(TokenKind::Query, ClauseCode::UncorrelatedQuery)); },
       false},
      {"correlated query inside a query is not reached", ContainsCorrelatedQuery,
       [] {
         // The query that is met first has code 0, so it is not correlated itself; the correlated
         // one lies in its WHERE clause, beyond the point where the walk stops.
         TokenPtr Q = Query(Clause(0, TableRef("t")),
                            Func(FunctionCode::Exists, MakeToken(TokenKind::Query, ClauseCode::CorrelatedQuery)));
         return Func(FunctionCode::Exists, std::move(Q));
       },
       false},
      {"nil", ReferencesColumn, [] { return TokenPtr(); }, false},
  };
  for (const auto& C : Cases) {
    TokenPtr T = C.Build();
    EXPECT_EQ(C.Question(T.get()), C.Expected) << C.What;
  }
}

TEST(TreeQuestions, QueryUsesInputParameters) {
  // These tokens play the parameter definitions. References point at them through SetTableRef, and
  // the definition's Code tells the direction.
  TVXLExprToken In, InOut, Out;
  In.Code = ParamCode::In;
  InOut.Code = ParamCode::InOut;
  Out.Code = ParamCode::Out;
  auto Param = [](TVXLExprToken* Def) {
    TokenPtr P = MakeToken(TokenKind::DynamicParamReference);
    P->SetTableRef(Def);
    return P;
  };
  auto Cond = [&](TVXLExprToken* Def) { return Bin(OperatorCode::Equal, Col("a"), Param(Def)); };

  EXPECT_TRUE(QueryUsesInputParameters(Cond(&In).get()));
  EXPECT_TRUE(QueryUsesInputParameters(Cond(&InOut).get()));
  EXPECT_FALSE(QueryUsesInputParameters(Cond(&Out).get()));
  // A parameter reference bound to no definition is not counted as input.
  EXPECT_FALSE(QueryUsesInputParameters(Param(nullptr).get()));

  // Pushed down to a table.
  TokenPtr Q = Query(Clause(0, TableRef("t")));
  // This condition goes into the table's own list while WHERE stays absent, so the answer has to
  // come from the list.
  FromTable(Q.get(), 0)->Arg(TableRefArg::Conditions)->AddArg(Cond(&In));
  EXPECT_TRUE(QueryUsesInputParameters(Q.get()));
  // Left in the WHERE clause.
  TokenPtr W = Query(Clause(0, TableRef("t")), Cond(&In));
  EXPECT_TRUE(QueryUsesInputParameters(W.get()));
  // In an ON condition.
  TokenPtr J = Query(Clause(0, TableRef("t"), TableRef("u")));
  AppendJoin(FromTable(J.get(), 0), Join(JoinCode::Inner, FromTable(J.get(), 1), Cond(&In)));
  EXPECT_TRUE(QueryUsesInputParameters(J.get()));
  // In a derived table, and through a subquery in a condition.
  TokenPtr D = Query(Clause(0, TableRef("d")));
  TVXLExprToken* DT = FromTable(D.get(), 0);
  DT->Code = ClauseCode::DerivedTable;
  // Reuses the query W, whose WHERE reads an input parameter, and leaves W empty. The parameter is
  // then two levels down: a derived table inside the subquery of an IN predicate.
  DT->SetArg(TableRefArg::DerivedQuery, std::move(W));
  EXPECT_TRUE(QueryUsesInputParameters(Pred(PredicateCode::In, Col("x"), std::move(D)).get()));
  // Only an OUT parameter, in HAVING.
  TokenPtr H = Query(Clause(0, TableRef("t")));
  H->SetArg(QueryArg::Having, Cond(&Out));
  EXPECT_FALSE(QueryUsesInputParameters(H.get()));
}

TEST(TreeQuestions, QueryShape) {
  TokenPtr Q = Query(Clause(0, TableRef("a")));
  EXPECT_FALSE(QueryHasSeveralTables(Q.get()));
  // The table does have a condition list, but an empty one does not count as a condition.
  EXPECT_FALSE(QueryHasConditions(Q.get()));
  Q->Arg(QueryArg::From)->AddArg(TableRef("b"));
  EXPECT_TRUE(QueryHasSeveralTables(Q.get()));
  // Once a condition is added to the second table the query has conditions, even though it has no
  // WHERE clause.
  FromTable(Q.get(), 1)->Arg(TableRefArg::Conditions)->AddArg(Col("p"));
  EXPECT_TRUE(QueryHasConditions(Q.get()));
  EXPECT_TRUE(QueryHasConditions(Query(Clause(0, TableRef("a")), Col("p")).get()));

  // Ten arguments, whatever they hold, carry no options.
  TokenPtr Ten = Query(Clause(0));
  // Fills the empty slots among the first ten with the very clause that is searched for later. It
  // must not be found there, because options begin after the tenth argument.
  for (int32_t I = 0; I < 10; ++I)
    if (Ten->Arg(I) == nullptr) Ten->SetArg(I, Clause(ClauseCode::NoJoinOptimize));
  EXPECT_EQ(Ten->ArgCount(), 10);
  EXPECT_FALSE(QueryHasNoJoinOptimize(Ten.get()));
  Ten->AddArg(Clause(ClauseCode::Range));
  // The search has to get past an option of another kind and this null entry to reach the clause
  // added next.
  Ten->AddArg(nullptr);
  Ten->AddArg(Clause(ClauseCode::NoJoinOptimize));
  EXPECT_TRUE(QueryHasNoJoinOptimize(Ten.get()));
  EXPECT_FALSE(QueryHasJoinOptimizeCosts(Ten.get()));
  Ten->AddArg(Clause(ClauseCode::JoinOptimizeCosts));
  EXPECT_TRUE(QueryHasJoinOptimizeCosts(Ten.get()));
}

// ---- Navigation ----

TEST(TreeNavigation, EnclosingTokens) {
  // script > block > query (main) > set operand query > where > column
  TokenPtr Script = Node(TokenKind::Script, 0, Node(TokenKind::Block, ClauseCode::BeginEnd));
  TVXLExprToken* Block = Script->Arg(0);
  TVXLExprToken* Main = Block->AddArg(Query(Clause(0, TableRef("a"))));
  // Set by hand after the token is in place, since the climbing functions depend on Parent. Right
  // needs the same further down.
  Main->Parent = Block;
  TokenPtr Operand = Query(Clause(0, TableRef("b")), Col("x"));
  // The operation is recorded on the right-hand query, while that query itself hangs in the set
  // operand slot of Main.
  Operand->SetArg(QueryArg::SetOperation, Clause(ClauseCode::Union));
  TVXLExprToken* Right = Main->SetArg(QueryArg::SetOperand, std::move(Operand));
  Right->Parent = Main;
  TVXLExprToken* X = Right->Arg(QueryArg::Where)->Arg(0);

  EXPECT_EQ(FindEnclosingQuery(X), Right);
  // The nearest query above x is the set operand, but it is part of Main's set operation, so the
  // climb goes on to Main.
  EXPECT_EQ(FindEnclosingMainQuery(X), Main);
  EXPECT_EQ(FindEnclosingQuery(Right), Main);  // the token itself does not count
  EXPECT_EQ(FindEnclosingBlock(X), Block);
  EXPECT_EQ(FindEnclosingRoutine(X), Script.get());
  // Nothing stands above the script, so the climb ends without a query. A null start gives null as
  // well.
  EXPECT_EQ(FindEnclosingQuery(Script.get()), nullptr);
  EXPECT_EQ(FindEnclosingRoutine(nullptr), nullptr);
}

TEST(TreeNavigation, LeftmostToken) {
  // The line decides before the column: 2:1 comes after 1:9 although its column is smaller.
  struct Case {
    int32_t LLine, LCol, RLine, RCol;
    bool Left;
  } Cases[] = {
      {1, 5, 1, 9, true}, {1, 9, 1, 5, false}, {2, 1, 1, 9, false}, {1, 9, 2, 1, true},
      {3, 4, 3, 4, false},  // the same position: the right operand's token
  };
  for (const auto& C : Cases) {
    TokenPtr T = Bin(OperatorCode::Add, At(Col("l"), C.LLine, C.LCol), At(Col("r"), C.RLine, C.RCol));
    EXPECT_EQ(LeftmostToken(T.get())->Name, C.Left ? "l" : "r") << C.LLine << ":" << C.LCol;
  }
  // Nested: (- (b * c)) + a with a first in the text.
  TokenPtr N = Bin(OperatorCode::Add,
                   Un(OperatorCode::Negate, Bin(OperatorCode::Multiply, At(Col("b"), 2, 3), At(Col("c"), 2, 7))),
                   At(Col("a"), 1, 1));
  EXPECT_EQ(LeftmostToken(N.get())->Name, "a");
  // The argument is placed at 1:1, ahead of the function at 5:5, and still the function is the
  // answer: its arguments are not searched.
  TokenPtr F = At(Func(FunctionCode::Abs, At(Col("z"), 1, 1)), 5, 5);
  EXPECT_EQ(LeftmostToken(F.get()), F.get());
}

TEST(TreeNavigation, NextColumnReferenceEnumerates) {
  TokenPtr T = Bin(OperatorCode::And, Bin(OperatorCode::Equal, At(Col("a"), 1, 1), At(Col("b"), 1, 5)),
                   Pred(PredicateCode::Between, At(Col("c"), 2, 1), At(Lit("1"), 2, 11), At(Col("d"), 2, 17)));
  std::string Seen;
  // Null starts the walk, and each call takes the last column found and gives the next one. The
  // constant between c and d is passed over, and null ends the loop.
  for (TVXLExprToken* C = NextColumnReference(T.get(), nullptr); C != nullptr; C = NextColumnReference(T.get(), C))
    Seen += C->Name;
  EXPECT_EQ(Seen, "abcd");
  EXPECT_EQ(NextColumnReference(Lit("1").get(), nullptr), nullptr);
}

TEST(TreeNavigation, AggregateCodeByName) {
  // Upper and lower case are the same and a trailing blank is ignored, so "sum " gives 88 like
  // "sum". An unknown or empty name gives 0.
  struct Case {
    const char* Name;
    uint8_t Code;
  } Cases[] = {{"sum", 88},  {"SumSquare", 89}, {"RUNSUM", 81}, {"avg", 23}, {"stddev", 86}, {"min", 67},
               {"max", 66},  {"count", 31},     {"list", 61},   {"median", 0}, {"", 0},    {"sum ", 88}};
  for (const auto& C : Cases) EXPECT_EQ(AggregateCodeByName(C.Name), C.Code) << C.Name;
}

// ---- Join helpers ----

class JoinTree : public ::testing::Test {
 protected:
  // FROM a, b, c, d: a INNER JOIN b ON a.x = b.x; b LEFT OUTER JOIN c ON
  // b.y < c.y; a comma-joins d.
  void SetUp() override {
    // The tables are owned by the query from here on, and A to D point into it. The joins come
    // next because they need those pointers, and the numbering last, so that FromOrder shows
    // places 0 to 3.
    Q = Query(Clause(0, TableRef("a"), TableRef("b"), TableRef("c"), TableRef("d")));
    A = FromTable(Q.get(), 0);
    B = FromTable(Q.get(), 1);
    C = FromTable(Q.get(), 2);
    D = FromTable(Q.get(), 3);
    AppendJoin(A, Join(JoinCode::Inner, B, Bin(OperatorCode::Equal, Col("x", A), Col("x", B))));
    AppendJoin(B, Join(JoinCode::LeftOuter, C, Bin(OperatorCode::Less, Col("y", B), Col("y", C))));
    AppendJoin(A, Join(JoinCode::Comma, D));
    NumberFromTables(Q.get());
  }
  // Owns the tokens that A, B, C and D point at. The test framework makes a new fixture object for
  // each test, so one test may reorder the tables without affecting the next.
  TokenPtr Q;
  TVXLExprToken *A = nullptr, *B = nullptr, *C = nullptr, *D = nullptr;
};

TEST_F(JoinTree, FindingJoins) {
  EXPECT_EQ(FromOrder(Q.get()), "a0[ 117>b 111>d ]b1[ 121>c ]c2[ ]d3[ ]");
  // The answer is the table whose own join list leads to the one asked about, and the code has to
  // match: c is brought in by an outer join, so asking for an inner one finds nothing.
  EXPECT_EQ(FindJoiningTableRef(Q.get(), JoinCode::Inner, B), A);
  EXPECT_EQ(FindJoiningTableRef(Q.get(), JoinCode::LeftOuter, C), B);
  EXPECT_EQ(FindJoiningTableRef(Q.get(), JoinCode::Inner, C), nullptr);
  EXPECT_TRUE(HasInnerJoinTo(Q.get(), B));
  EXPECT_FALSE(HasInnerJoinTo(Q.get(), C));
  // c is outer-joined itself; b's chain reaches no outer join (a brings b in
  // by an inner join, and nothing brings a in).
  EXPECT_TRUE(JoinChainContains(Q.get(), JoinCode::LeftOuter, C));
  EXPECT_FALSE(JoinChainContains(Q.get(), JoinCode::LeftOuter, B));
  EXPECT_TRUE(JoinChainContains(Q.get(), JoinCode::Inner, B));
  EXPECT_FALSE(JoinChainContains(Q.get(), JoinCode::Comma, B));
  // The join passed in is left out of the search. It is the one join that leads to b, so leaving
  // it out gives false, while null leaves nothing out and gives true.
  TVXLExprToken* AB = Joins(A)->Arg(0);
  EXPECT_FALSE(IsJoinedElsewhere(Q.get(), AB, B));
  EXPECT_TRUE(IsJoinedElsewhere(Q.get(), nullptr, B));
}

TEST_F(JoinTree, ConditionsAndTables) {
  const TVXLExprToken* On = Joins(B)->Arg(0)->Arg(0);  // b.y < c.y
  EXPECT_TRUE(ConditionReferencesTable(On, C));
  EXPECT_FALSE(ConditionReferencesTable(On, A));
  TokenPtr Arith = Bin(OperatorCode::Add, Col("x", A), Col("y", B));
  EXPECT_FALSE(ConditionReferencesTable(Arith.get(), A));  // not a condition
  // Reads as NOT (d.z IS NULL) OR a.flag. The search goes through OR, NOT and the predicate to
  // reach d, and a bare column standing as a condition counts for a.
  TokenPtr Mixed = Bin(OperatorCode::Or, Not(Pred(PredicateCode::IsNull, Col("z", D))), Col("flag", A));
  EXPECT_TRUE(ConditionReferencesTable(Mixed.get(), D));
  EXPECT_TRUE(ConditionReferencesTable(Mixed.get(), A));
  EXPECT_FALSE(ConditionReferencesTable(Mixed.get(), B));
  EXPECT_TRUE(AnyConditionReferencesTable(Joins(B)->Arg(0), C));

  // Asks whether the condition can be decided once the FROM list has been read up to and including
  // the given table. b.y < c.y passes at c, but at b table c is still to come.
  EXPECT_TRUE(ConditionUsesPriorTables(C, On));
  EXPECT_FALSE(ConditionUsesPriorTables(B, On));
  EXPECT_TRUE(ConditionUsesPriorTables(A, Arith.get()));  // other operators pass
  EXPECT_FALSE(ConditionUsesPriorTables(C, Mixed.get()));
  EXPECT_TRUE(ConditionUsesPriorTables(D, Mixed.get()));
}

TEST_F(JoinTree, LastReferencedJoinIndexIsAfterTheLastTableRead) {
  // a's join list: [b, d].
  struct Case {
    // The expected value is one past the last entry of a's join list that the condition reads: b
    // is entry 0 and gives 1, d is entry 1 and gives 2. Table c is not in that list and adds
    // nothing, and a null condition gives 0.
    std::function<TokenPtr()> On;
    int32_t Expected;
  } Cases[] = {
      {[] { return TokenPtr(); }, 0},
      {[this] { return Bin(OperatorCode::Equal, Col("x", C), Col("x", B)); }, 1},
      {[this] { return Bin(OperatorCode::Equal, Col("x", D), Col("x", C)); }, 2},
      {[this] { return Bin(OperatorCode::And, Col("p", B), Col("q", D)); }, 2},
      // A join filter of another table marked d's column an outer reference.
      {[this] {
         // The changed kind must not hide the column: d is still read, so the answer is 2 and not
         // the 1 that b alone would give.
         TokenPtr Outer = Col("x", D);
         Outer->Kind = TokenKind::OuterColumnReference;
         return Bin(OperatorCode::Equal, Col("x", B), std::move(Outer));
       },
       2},
  };
  for (const auto& Case : Cases) {
    TokenPtr List = Clause(0, Case.On());
    EXPECT_EQ(LastReferencedJoinIndex(A, List.get()), Case.Expected);
  }
}

TEST_F(JoinTree, MoveFromTable) {
  // With false the two tables trade places: a b c d becomes c b a d. The places are numbered anew,
  // and each table takes its join list along.
  MoveFromTable(Q.get(), A, C, false);
  EXPECT_EQ(FromOrder(Q.get()), "c0[ ]b1[ 121>c ]a2[ 117>b 111>d ]d3[ ]");
  // With true the second table is taken out and put in front of the first, and those between move
  // back: c b a d becomes c d b a.
  MoveFromTable(Q.get(), B, D, true);
  EXPECT_EQ(FromOrder(Q.get()), "c0[ ]d1[ ]b2[ 121>c ]a3[ 117>b 111>d ]");
  TokenPtr Stranger = TableRef("s");
  MoveFromTable(Q.get(), A, Stranger.get(), true);  // not in the FROM list: nothing
  EXPECT_EQ(FromOrder(Q.get()), "c0[ ]d1[ ]b2[ 121>c ]a3[ 117>b 111>d ]");
}

TEST_F(JoinTree, MakeDrivingTableOfAnOuterJoin) {
  // c is brought in by b, whose own chain has no outer join above it.
  MakeDrivingTable(Q.get(), JoinCode::LeftOuter, C);
  // c now stands in front of b, and the join has moved from b's list to c's and points at b. Its
  // code stays 121, and a's joins are as before.
  EXPECT_EQ(FromOrder(Q.get()), "a0[ 117>b 111>d ]c1[ 121>b ]b2[ ]d3[ ]");
  const TVXLExprToken* J = Joins(C)->Arg(0);
  // The join token has changed lists, so its Parent must name the list of c.
  EXPECT_EQ(J->Parent, Joins(C));
  // The names alone print as y > y whichever way round they are, so the next check looks at the
  // table behind the left operand.
  EXPECT_EQ(Show(J->Arg(0)), "(y > y)");
  EXPECT_EQ(J->Arg(0)->Left->TableRef(), C);  // the sides exchanged roles
  EXPECT_TRUE(ParentsConsistent(Q.get()));
}

TEST_F(JoinTree, MakeDrivingTableThroughAnOwnerOfSeveralJoins) {
  // d is comma-joined by a, which also joins b: d moves in front of a.
  MakeDrivingTable(Q.get(), JoinCode::LeftOuter, D);
  // Just the link to d turns round: it leaves a's list and d now leads to a. The join from a to b
  // stays, and comma joins are turned although the code passed is the outer one.
  EXPECT_EQ(FromOrder(Q.get()), "d0[ 111>a ]a1[ 117>b ]b2[ 121>c ]c3[ ]");
  EXPECT_TRUE(ParentsConsistent(Q.get()));
  // Nothing brings a in by the codes asked for: nothing changes.
  MakeDrivingTable(Q.get(), JoinCode::LeftOuter, D);
  EXPECT_EQ(FromOrder(Q.get()), "d0[ 111>a ]a1[ 117>b ]b2[ 121>c ]c3[ ]");
}

TEST_F(JoinTree, MakeDrivingTableTurnsAWholeChain) {
  // a -comma-> b -comma-> c: driving from c turns both links.
  TokenPtr Q2 = Query(Clause(0, TableRef("a"), TableRef("b"), TableRef("c")));
  // A chain of its own, since in the fixture a owns two joins and here each table brings in at
  // most one.
  TVXLExprToken* A2 = FromTable(Q2.get(), 0);
  TVXLExprToken* B2 = FromTable(Q2.get(), 1);
  TVXLExprToken* C2 = FromTable(Q2.get(), 2);
  AppendJoin(A2, Join(JoinCode::Comma, B2));
  AppendJoin(B2, Join(JoinCode::Comma, C2, Bin(OperatorCode::GreaterOrEqual, Col("k", B2), Col("k", C2))));
  NumberFromTables(Q2.get());
  MakeDrivingTable(Q2.get(), JoinCode::LeftOuter, C2);
  // Both links are turned: c leads to b and b leads to a, and the last table of the chain has
  // become the first of the list.
  EXPECT_EQ(FromOrder(Q2.get()), "c0[ 111>b ]b1[ 111>a ]a2[ ]");
  // The ON condition went along with its join and was mirrored, so b.k >= c.k now reads c.k <=
  // b.k. The link between a and b has no condition to turn.
  EXPECT_EQ(Joins(C2)->Arg(0)->Arg(0)->Code, OperatorCode::LessOrEqual);
  EXPECT_TRUE(ParentsConsistent(Q2.get()));
}

}  // namespace
}  // namespace treealgebra_test
}  // namespace vxl
