// Name resolution of the validater: columns and table references, correlated
// subqueries, correlation names, dynamic parameters, select-column names,
// collations, block scopes and labels, and the databases opened for
// qualified names.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vxlvalidatetest.h"

namespace vxl {
namespace validate_scope_test {
namespace {

using namespace validatetest;

// A select-list entry is a select column token that holds its expression as argument 0, so the
// last step reaches the expression itself. Without Q the root query is used; pass a subquery token
// to look into its select list instead.
TVXLExprToken* SelectExpr(TFixtureExpr& E, int32_t I, TVXLExprToken* Q = nullptr) {
  return (Q ? Q : E.Root())->Arg(QueryArg::SelectList)->Arg(I)->Arg(0);
}
// Hands out the table reference token itself, so a test can compare it by address with the
// TableRef() of a bound column.
TVXLExprToken* FromTable(TVXLExprToken* Query, int32_t I) { return Query->Arg(QueryArg::From)->Arg(I); }

TEST(ValidateScope, UnqualifiedColumnBindsToTheFirstTableThatHasIt) {
  auto E = Query("SELECT X, B.Y, Y FROM A, B");
  E->Prepare();
  EXPECT_EQ(SelectExpr(*E, 0)->TableRef(), FromTable(E->Root(), 0));
  EXPECT_EQ(SelectExpr(*E, 1)->TableRef(), FromTable(E->Root(), 1));
  // Both tables have a Y, since B.Y bound to B just above. The unqualified Y is not refused as
  // ambiguous: the first table in FROM order that has the column wins, here A.
  EXPECT_EQ(SelectExpr(*E, 2)->TableRef(), FromTable(E->Root(), 0));
  EXPECT_EQ(SelectExpr(*E, 0)->DataType, DataTypeInteger);
  ExpectParentLinks(E->Root());
}

TEST(ValidateScope, QualifierMatchesCorrelationNameThenTableName) {
  auto E = Query("SELECT X.Name, Dept.Budget, Emp.Name FROM Emp, Dept X");
  E->Prepare();
  EXPECT_EQ(SelectExpr(*E, 0)->TableRef(), FromTable(E->Root(), 1));
  // Dept and Emp both have a Name column, with sizes 20 and 30. The size therefore shows that the
  // type came from the table the qualifier picked, not from the first table that has a Name.
  EXPECT_EQ(SelectExpr(*E, 0)->Size, 20);
  // A table with a correlation name is still found by its own name.
  EXPECT_EQ(SelectExpr(*E, 1)->TableRef(), FromTable(E->Root(), 1));
  EXPECT_EQ(SelectExpr(*E, 2)->TableRef(), FromTable(E->Root(), 0));
  EXPECT_EQ(SelectExpr(*E, 2)->Size, 30);
}

TEST(ValidateScope, BindingErrors) {
  struct TCase {
    const char* Text;
    TEntry Entry;
    const char* Detail;
    // Counted from 1 in Text: in the first case "SELECT " takes 7 characters, so Z.ID stands at 8.
    int32_t Column;
    bool DefaultTable = true;  // bare expressions over Emp
  };
  // Table names and correlation names share one set of names: in FROM Emp A, Dept Emp the
  // correlation name Emp clashes with the table Emp, even though that table has the correlation
  // name A. The error stands at the later table reference, so the column is 22 there. The wording
  // for an unresolved name depends on the context: a column name where there are tables to search,
  // a variable name for Nope + 1, which has no default table.
  const std::vector<TCase> Cases = {
      {"SELECT Z.ID FROM Emp", TEntry::Query, "Expected column name expression but instead found \"Z\".\"ID\"", 8},
      {"SELECT ID FROM Emp WHERE Nope = 1", TEntry::Query,
       "Expected column name expression but instead found \"Nope\"", 26},
      {"Nope + 1", TEntry::Expression, "Expected variable name expression but instead found \"Nope\"", 1, false},
      {"SELECT ID FROM Nowhere", TEntry::Query, "The table Nowhere does not exist", 16},
      {"SELECT ID FROM Emp, Emp", TEntry::Query,
       "Invalid expression \"Emp\" found, duplicate table or table correlation name found", 21},
      {"SELECT 1 FROM Emp A, Dept Emp", TEntry::Query,
       "Invalid expression \"Dept\" AS \"Emp\" found, duplicate table or table correlation name found", 22},
      {"SELECT 1 FROM Emp X, Dept X", TEntry::Query,
       "Invalid expression \"Dept\" AS \"X\" found, duplicate table or table correlation name found", 22},
      {"SELECT 1 FROM Emp, Dept Emp", TEntry::Query,
       "Invalid expression \"Dept\" AS \"Emp\" found, duplicate table or table correlation name found", 20},
      {"SELECT 1 FROM Emp \"1x\"", TEntry::Query, "Invalid expression \"Emp\" AS \"1x\" found, invalid correlation name",
       15},
      {"SELECT ID AS \"1a\" FROM Emp", TEntry::Query,
       "Invalid expression \"1a\" found, invalid correlation name", 8},
      {"1 + ?", TEntry::Expression, "Invalid expression ? found, the referenced dynamic parameter does not exist", 5},
      {"Name COLLATE Nowhere = 'a'", TEntry::Expression, "The collation Nowhere does not exist", 14},
      // A derived table does not see the columns of the query around it.
      {"SELECT ID FROM Emp WHERE ID IN (SELECT X FROM (SELECT X FROM A WHERE X = Emp.ID) D)", TEntry::Query,
       "Expected column name expression but instead found \"Emp\".\"ID\"", 74},
      // Nor does the right operand of a set operation see its left operand's tables.
      {"SELECT X FROM A UNION SELECT X FROM B WHERE A.Y = 1", TEntry::Query,
       "Expected column name expression but instead found \"A\".\"Y\"", 45},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    auto E = NewExpr(C.Text, C.Entry);
    // A query brings its own FROM; a bare expression needs this table to find its columns. It has
    // to be set before PrepareError prepares the expression.
    if (C.Entry == TEntry::Expression && C.DefaultTable) E->DefaultTable = "Emp";
    const TError Error = PrepareError(*E);
    EXPECT_EQ(Error.Detail, C.Detail);
    EXPECT_EQ(Error.Column, C.Column);
  }
}

// The same table may appear twice as long as the correlation names differ, and a table without one
// may stand beside a table that has one. These texts are the accepted neighbours of the
// duplicate-name cases in BindingErrors.
TEST(ValidateScope, DistinctCorrelationNamesPass) {
  for (const char* Text : {"SELECT E1.ID FROM Emp E1, Emp E2", "SELECT Emp.ID FROM Emp, Dept D"}) {
    auto E = Query(Text);
    E->Prepare();
    EXPECT_TRUE(E->Prepared()) << Text;
  }
}

// Emp.Dept in the innermost query is found two levels up, in the root's FROM. The query over Dept
// lies between the two, so it depends on the outer row as well and is marked correlated, although
// its own FROM has no part in that reference. The root owns Emp and therefore stays unmarked.
TEST(ValidateScope, CorrelatedSubqueriesAreMarkedOnTheWayOut) {
  auto E = Query(
      "SELECT ID FROM Emp WHERE EXISTS (SELECT * FROM Dept WHERE EXISTS (SELECT * FROM A WHERE A.X = Emp.Dept)) "
      "AND ID IN (SELECT ID FROM Dept)");
  E->Prepare();
  // The uncorrelated IN moved to Emp's filter list; the correlated EXISTS
  // stays in WHERE, in place of the AND.
  const TVXLExprToken* Filters = FromTable(E->Root(), 0)->Arg(TableRefArg::Conditions);
  ASSERT_EQ(Filters->ArgCount(), 1);
  // The one filter is the IN condition, and its argument 1 is the subquery.
  const TVXLExprToken* In = Filters->Arg(0)->Arg(1);
  const TVXLExprToken* Where = E->Root()->Arg(QueryArg::Where);
  // Of the two conditions joined by AND one is left here. The ASSERT ends the test on a wrong
  // count, before the lines below reach into an argument that may not exist.
  ASSERT_EQ(Where->ArgCount(), 1);
  // Each EXISTS stands as EXISTS (...) = TRUE.
  const TVXLExprToken* Outer = Where->Arg(0)->Left->Arg(0);  // SELECT * FROM Dept ...
  // The same path one level deeper: argument 0 of WHERE is the comparison, its Left is the EXISTS,
  // and argument 0 of that is the subquery.
  const TVXLExprToken* Inner = Outer->Arg(QueryArg::Where)->Arg(0)->Left->Arg(0);
  EXPECT_EQ(Outer->Code, ClauseCode::CorrelatedQuery);
  EXPECT_EQ(Inner->Code, ClauseCode::CorrelatedQuery);
  EXPECT_EQ(In->Code, ClauseCode::UncorrelatedQuery);
  EXPECT_EQ(E->Root()->Code, 0);
}

TEST(ValidateScope, DynamicParametersAreDefinedInTheOutermostQuery) {
  auto E = Query("SELECT ID FROM Emp WHERE ID = ? AND Dept IN (SELECT ID FROM Dept WHERE Budget > ?)");
  E->Prepare();
  // The second ? stands inside the IN subquery, yet its definition is collected in the root's
  // clause list, after the one from the root's own WHERE.
  const TVXLExprToken* Params = E->Root()->Arg(QueryArg::Clause);
  ASSERT_EQ(Params->ArgCount(), 2);
  struct TExpected {
    const char* Name;
    int32_t DataType;
    int32_t Scale;
  };
  // The types come from the other side of each comparison: ID makes the first parameter an
  // Integer, Budget makes the second a Decimal with scale 4.
  const TExpected Expected[] = {{"Parameter1", DataTypeInteger, 0}, {"Parameter2", DataTypeDecimal, 4}};
  for (int32_t I = 0; I < 2; ++I) {
    const TVXLExprToken* P = Params->Arg(I);
    EXPECT_EQ(P->Kind, TokenKind::DynamicParamDefinition);
    EXPECT_EQ(P->Code, ParamCode::In);
    EXPECT_EQ(P->Name, Expected[I].Name);
    // ColumnNo counts from 0 while the names count from 1, so Parameter1 has number 0.
    EXPECT_EQ(P->ColumnNo(), I);
    EXPECT_EQ(P->DataType, Expected[I].DataType);
    EXPECT_EQ(P->Scale, Expected[I].Scale);
    EXPECT_EQ(P->Parent, Params);
  }
  // Validating again after Init numbers from 1 again.
  E->Reprepare();
  // If the count carried on from the first pass, this definition would be called Parameter3.
  EXPECT_EQ(E->Root()->Arg(QueryArg::Clause)->Arg(0)->Name, "Parameter1");
}

TEST(ValidateScope, SelectColumnNames) {
  auto E = Query(
      "SELECT SUM(ID), SUM(ID), COUNT(*), 1 + 1, Name, Name, MAX(Ratio * 2), 'x' AS Expression, Dept AS D, "
      "UPPER(Name) FROM Emp GROUP BY Name, Dept");
  E->Prepare();
  // A name already taken gets a number: the second SUM(ID) becomes "SUM of ID1". An aggregate over
  // anything but a plain column is named after "Expression", as MAX(Ratio * 2) shows. An explicit
  // alias is numbered too: 1 + 1 has already taken "Expression", so 'x' AS Expression ends up as
  // "Expression1" and UPPER(Name) as "Expression2".
  const std::vector<std::string> Names = {"SUM of ID",          "SUM of ID1", "COUNT of ALL", "Expression", "Name",
                                          "Name1",              "MAX of Expression", "Expression1", "D",
                                          "Expression2"};
  const TVXLExprToken* List = E->Root()->Arg(QueryArg::SelectList);
  // The alias belongs to the select column token, one level above the expression that SelectExpr
  // returns.
  for (size_t I = 0; I < Names.size(); ++I) EXPECT_EQ(List->Arg(static_cast<int32_t>(I))->Alias(), Names[I]);
}

TEST(ValidateScope, CollateClauseGivesTheColumnItsCollation) {
  auto E = Expr("Name COLLATE ANSI_CI = 'a'");
  E->Prepare();
  EXPECT_EQ(E->Root()->Left->Collation, CollationCaseInsensitive);
  // The collation name is an identifier in the text as well, but it must not be listed as a
  // column.
  EXPECT_EQ(E->ReferencedColumns, std::vector<std::string>{"Name"});
}

// ---- Blocks, variables and labels (trees built by hand) ----

class TBlockTree {
 public:
  std::unique_ptr<TVXLExprToken> Root;

  // The new token has no parent and no owner yet; Add supplies both.
  static std::unique_ptr<TVXLExprToken> Token(TVXLTokenKind Kind, uint8_t Code, const std::string& Name = "") {
    auto T = std::make_unique<TVXLExprToken>();
    T->Kind = Kind;
    T->Code = Code;
    T->Name = Name;
    return T;
  }
  // The parent takes ownership, and the returned raw pointer is good for as long as the parent
  // keeps the child. The Parent link is set here because variable and label lookups start at a
  // token and work outwards from it.
  static TVXLExprToken* Add(TVXLExprToken* Parent, std::unique_ptr<TVXLExprToken> Child) {
    Child->Parent = Parent;
    return Parent->AddArg(std::move(Child));
  }
  // A block with one DECLARE of the variables (Integer, or Float when
  // FloatVars) and an empty statement list.
  static TVXLExprToken* Block(TVXLExprToken* Parent, uint8_t Code, const std::string& Label,
                              std::vector<std::string> Variables, bool FloatVars = false) {
    // The layout is block, declarations clause, DECLARE statement, inner clause, variable
    // declaration. A declaration is therefore four parents below its block, which the test relies
    // on when it climbs back up.
    TVXLExprToken* B = Add(Parent, Token(TokenKind::Block, Code, Label));
    TVXLExprToken* Decls = Add(B, Token(TokenKind::Clause, 0));
    TVXLExprToken* Declare = Add(Decls, Token(TokenKind::ProceduralStatement, ProcedureCode::Declare));
    TVXLExprToken* Clause = Add(Declare, Token(TokenKind::Clause, 0));
    for (const auto& V : Variables)
      Add(Clause, Token(TokenKind::VariableDeclaration, 0, V))->SetDataType(FloatVars ? DataTypeFloat : DataTypeInteger);
    // This clause must be added after the declarations, because Statements() takes argument 1 of
    // the block.
    Add(B, Token(TokenKind::Clause, 0));  // statements
    return B;
  }
  static TVXLExprToken* Statements(TVXLExprToken* Block) { return Block->Arg(1); }
};

TEST(ValidateScope, VariablesAndLabelsFollowTheBlocks) {
  // Outer: BEGIN (label Outer) DECLARE X, Y; WHILE (label L1) ... body: a
  // block declaring X (Float) whose statements are the references; then a
  // plain BEGIN block (label Inner).
  TVXLExprToken Holder;
  // Holder owns the whole tree; Outer, While, Body and Inner are plain pointers into it.
  TVXLExprToken* Outer = TBlockTree::Block(&Holder, ClauseCode::BeginEnd, "Outer", {"X", "Y"});
  TVXLExprToken* While = TBlockTree::Add(TBlockTree::Statements(Outer),
                                         TBlockTree::Token(TokenKind::ProceduralStatement, ProcedureCode::While, "L1"));
  // Body has code 0 instead of BeginEnd and no label of its own. An unlabelled LEAVE inside it
  // goes to the While, whereas in Inner, which is a BeginEnd block, it stops at Inner itself.
  TVXLExprToken* Body = TBlockTree::Block(While, 0, "", {"X"}, true);
  TVXLExprToken* Inner = TBlockTree::Block(TBlockTree::Statements(Outer), ClauseCode::BeginEnd, "Inner", {});

  auto Ref = [](TVXLExprToken* Block, TVXLTokenKind Kind, uint8_t Code, const std::string& Name) {
    return TBlockTree::Add(TBlockTree::Statements(Block), TBlockTree::Token(Kind, Code, Name));
  };
  TFixtureExpr E;
  TVXLExprValidater& V = E.Validater;
  // The validater is called directly in this test and not through Prepare, so it is initialised by
  // hand before the first token is validated.
  V.Init(&E);

  // Inner declarations hide outer ones.
  TVXLExprToken* X = Ref(Body, TokenKind::VariableReference, 0, "x");
  TVXLExprToken* Y = Ref(Body, TokenKind::VariableReference, 0, "Y");
  // The reference is spelled x and the declaration X: variable names match regardless of case.
  V.ValidateToken(X, X->Parent);
  V.ValidateToken(Y, Y->Parent);
  EXPECT_EQ(X->TableRef()->Parent->Parent->Parent->Parent, Body);
  EXPECT_EQ(X->DataType, DataTypeFloat);
  // Body declares no Y, so the search goes on past the While to the block around it.
  EXPECT_EQ(Y->TableRef()->Parent->Parent->Parent->Parent, Outer);
  EXPECT_EQ(Y->DataType, DataTypeInteger);
  // An unqualified column name inside a block is a variable when one is declared.
  TVXLExprToken* C = Ref(Body, TokenKind::ColumnReference, 0, "Y");
  V.ValidateToken(C, C->Parent);
  // The token is converted in place, so pointers to it stay usable but its kind has changed.
  EXPECT_EQ(C->Kind, TokenKind::VariableReference);

  struct TLabelCase {
    TVXLExprToken* Block;
    uint8_t Code;
    const char* Label;
    TVXLExprToken* Expected;  // nullptr: an error
    const char* Detail;
  };
  // Labels match regardless of case, as "outer" shows. RETRY with L1 resolves to Outer, the block
  // that contains the labelled WHILE, and not to the WHILE itself. From Inner the label L1 is not
  // found, because the WHILE is a sibling of Inner and does not enclose it. ITERATE with the label
  // Outer does find its block, but that block is no loop, so the message differs from the one for
  // an unknown label.
  const std::vector<TLabelCase> Cases = {
      {Body, ProcedureCode::Leave, "", While, ""},
      {Body, ProcedureCode::Iterate, "", While, ""},
      {Body, ProcedureCode::Leave, "outer", Outer, ""},
      {Body, ProcedureCode::Retry, "L1", Outer, ""},
      {Inner, ProcedureCode::Leave, "", Inner, ""},
      {Inner, ProcedureCode::Iterate, "", nullptr, "ITERATE not allowed in non-looping statement block"},
      {Inner, ProcedureCode::Leave, "L1", nullptr, "the referenced label does not exist"},
      {Body, ProcedureCode::Iterate, "Outer", nullptr, "ITERATE not allowed in non-looping statement block"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(std::to_string(Case.Code) + " " + Case.Label);
    TVXLExprToken* R = Ref(Case.Block, TokenKind::ProceduralStatement, Case.Code, Case.Label);
    if (Case.Expected) {
      V.ResolveLabel(R);
      // The target is stored in TableRef, the same link that columns and variables use for what
      // they refer to.
      EXPECT_EQ(R->TableRef(), Case.Expected);
    } else {
      try {
        V.ResolveLabel(R);
        // Reached when ResolveLabel returns normally. ADD_FAILURE records the failure without
        // ending the test, so the remaining cases still run.
        ADD_FAILURE() << "no error";
      } catch (const EVXLException& Error) {
        // The detail is searched for inside the message, so text around it does not matter.
        EXPECT_NE(Error.ErrorMessage().find(Case.Detail), std::string::npos) << Error.ErrorMessage();
      }
    }
  }
  // Outside every block.
  TVXLExprToken Lone;
  // Lone gets no Parent, so there is neither a block nor a loop for an unlabelled LEAVE to find.
  Lone.Kind = TokenKind::ProceduralStatement;
  Lone.Code = ProcedureCode::Leave;
  EXPECT_THROW(V.ResolveLabel(&Lone), EVXLException);
  TVXLExprToken Missing;
  Missing.Kind = TokenKind::VariableReference;
  Missing.Name = "Z";
  // Only the upward link is set: Missing stays on the stack and is not handed to the list as an
  // argument. Neither Inner nor Outer, the blocks around it, declares a Z.
  Missing.Parent = TBlockTree::Statements(Inner);
  try {
    V.ValidateToken(&Missing, Missing.Parent);
    ADD_FAILURE() << "no error";
  } catch (const EVXLException& Error) {
    EXPECT_NE(Error.ErrorMessage().find("the referenced variable does not exist"), std::string::npos);
  }
}

// ---- Databases opened for qualified names ----

TEST(ValidateScope, EveryOpenedDatabaseIsClosedAgain) {
  struct TCase {
    const char* Text;
    // Tells whether preparing Text is expected to end in an error; the balance of opens and closes
    // is checked in both outcomes.
    bool Fails;
  };
  // The failing texts are built so that the error comes from a different place than the remote
  // name. In the last one Remote.Emp itself is fine, but Name is a character column and cannot be
  // paired with the integer X of the left operand.
  const std::vector<TCase> Cases = {
      {"SELECT E.ID FROM Remote.Emp E, Remote.Dept D WHERE E.Dept = D.ID", false},
      {"SELECT Nope FROM Remote.Emp", true},
      // A derived table's query, then a failure further on.
      {"SELECT * FROM (SELECT ID FROM Remote.Emp) D WHERE Nope = 1", true},
      {"SELECT * FROM (SELECT ID FROM Remote.Emp) D", false},
      // HAVING, and a failure after it.
      {"SELECT Dept FROM Emp GROUP BY Dept HAVING EXISTS (SELECT * FROM Remote.Dept)", false},
      {"SELECT Dept FROM Emp GROUP BY Dept HAVING EXISTS (SELECT * FROM Remote.Dept) ORDER BY Nope", true},
      // Aggregates copied into hidden companions.
      {"SELECT AVG((SELECT MAX(Budget) FROM Remote.Dept)), STDDEV(ID) FROM Emp", false},
      {"SELECT Dept FROM Emp GROUP BY Dept HAVING AVG((SELECT MAX(Budget) FROM Remote.Dept)) > 1", false},
      // WHERE subqueries, pushed down or not, and ORDER BY made hidden columns.
      {"SELECT ID FROM Emp WHERE Dept IN (SELECT ID FROM Remote.Dept) ORDER BY Name", false},
      {"SELECT ID FROM Emp WHERE Dept IN (SELECT ID FROM Remote.Dept) AND 'x' + 1 = 2", true},
      {"SELECT X FROM A UNION SELECT ID FROM Remote.Emp", false},
      {"SELECT X FROM A UNION SELECT Name FROM Remote.Emp", true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    ExpectOpensBalanced(*Query(C.Text), C.Fails);
  }
}

}  // namespace
}  // namespace validate_scope_test
}  // namespace vxl
