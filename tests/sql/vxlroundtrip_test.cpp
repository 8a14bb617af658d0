// Parse, print and parse again: the text builder's output of a parsed query
// or DML statement reads back as the same tree, and so does the stored text
// of a routine definition through the routine entry points.
#include "sql/vxlbuilder.h"
#include "vxlgrammartest.h"
#include "vxlvalidatestmttest.h"

namespace vxl {
namespace roundtrip_test {
namespace {

using namespace grammartest;

// The round-trip tests read both the source text and the printed text with this one value, so a
// difference between the two trees comes from the printing and not from the flags. Definition
// statements are mostly read with CatalogStatement instead.
constexpr TVXLParseFlags Client = ParseFlags::ClientStatement;

// Borrows the tree and leaves ownership with the caller, and uses a new builder for each call so
// that nothing carries over from an earlier print. The three false arguments ask for plain
// statement text that the parser can read back; PlanTextOfAParsedQuery passes true to get the
// bracketed scan notes.
std::string Print(const TVXLExprToken* T) {
  TVXLExprBuilder Builder;
  return Builder.BuildText(T, false, false, false);
}

TEST(RoundTrip, QueriesAndDmlPrintBackToTheSameTree) {
  // The comparison is between trees, so a text may come back spelled differently: "SELECT a FROM
  // t" prints with ALL and quoted names. The INSERTs whose column and value counts differ belong
  // here too: the parser takes them as they stand, and the printed text has to keep the mismatch.
  const std::string Corpus[] = {
      "SELECT a, b AS \"x y\" FROM t",
      "SELECT DISTINCT t.a, u.* FROM t, u WHERE t.id = u.id AND NOT (a > 1 OR b < 2)",
      "SELECT * FROM a RIGHT JOIN b ON a.x = b.x LEFT OUTER JOIN c ON c.y = b.y",
      "SELECT x FROM a INNER JOIN b ON a.k = b.k JOIN c ON b.k = c.k, d WHERE a.v BETWEEN 1 AND 10",
      "SELECT a x FROM t t1 LEFT JOIN (SELECT b FROM u) AS d ON d.b = t1.a AND d.b > 0, v",
      "SELECT COUNT(*), SUM(a * 2), LIST(name, '; '), AVG(DISTINCT_x) FROM t GROUP BY g COLLATE ANSI_CI, h "
      "HAVING COUNT(*) > 1 ORDER BY 1 DESC, g COLLATE ANSI ASC",
      "SELECT a FROM t UNION ALL SELECT b FROM u INTERSECT ALL SELECT d FROM w EXCEPT (SELECT c FROM v) ORDER BY 1",
      "SELECT a FROM (SELECT a FROM t WHERE a IN (1, 2, 3)) AS d WHERE EXISTS (SELECT 1 FROM u WHERE u.a = d.a)",
      "SELECT (SELECT MAX(b) FROM u) + 1, a FROM t",
      "SELECT a FROM t WHERE name LIKE 'a%' ESCAPE '\\' AND b NOT LIKE '_x' AND c NOT BETWEEN 1 AND 2 "
      "AND d IS NOT NULL AND e IS NULL AND f NOT IN (SELECT g FROM u)",
      "SELECT CASE a WHEN 1 THEN 'one' WHEN 2 THEN 'two' ELSE 'many' END, CASE WHEN b > 0 THEN 1 END FROM t",
      "SELECT CAST(a AS VARCHAR(20) COLLATE ANSI_CI), CAST(b AS DECIMAL(10, 2)), CAST(c AS CHAR), "
      "CAST(d, INTERVAL DAY TO SECOND), CAST(e AS FLOAT), CAST(f AS DECIMAL) FROM t",
      "SELECT TRIM(BOTH 'x' FROM a), LTRIM(b), EXTRACT(YEAR FROM d), SUBSTRING(s FROM 2 FOR 3), "
      "POSITION('a' IN s), UPPER(s) || LOWER(s), REPLACE(s WITH 'a' IN 'b'), LEFT(s, 2) FROM t",
      "SELECT DATE '2020-01-31', TIME '10:30', TIMESTAMP '2020-01-31 10:30', INTERVAL '5' DAY, "
      "INTERVAL '1-2' YEAR TO MONTH, X'0AFF', #65, 'it''s', 1.5E3, 2147483648, TRUE, NULL FROM t",
      "SELECT (d1 - d2) DAY TO SECOND, -a, - (b + c), a - (b - c), (a + b) * c, a MOD 3, a / -2 FROM t",
      "SELECT a FROM t WHERE a <> 1 AND b >= 2 AND c <= 3 AND d >< 4 RANGE 1 TO 10 NOJOINOPTIMIZE JOINOPTIMIZECOSTS",
      "SELECT \"we\"\"ird\", \"a b\" FROM \"my \"\"table\"\"\" AS \"x\"\"y\"",
      "TABLE t",
      "SELECT IF(a > 1 THEN 'y' ELSE 'n'), IFNULL(a, 0, 1), COALESCE(a, b, c), NULLIF(a, b), ROUND(a, 2), "
      "RAND(), PI, CURRENT_DATE, CURRENT_TIMESTAMP(UTC), myfunc(a, 1), ROWCOUNT(c) FROM t",
      "SELECT a FROM d.t, Default.u, d.s.v",
      "SELECT a FROM t WHERE a CONTAINS 'x' AND b DOES NOT CONTAIN 'y' OR c = ?",
      "SELECT a COLLATE ANSI_CI FROM t WHERE (a = 1)",
      "INSERT INTO t (a, b) VALUES (1, 'x')",
      "INSERT INTO t VALUES (1, ?)",
      "INSERT INTO t (a) VALUES (1, 2)",
      "INSERT INTO t (a, b) VALUES (1)",
      "INSERT INTO t (a) (SELECT x FROM u)",
      "INSERT INTO t SELECT * FROM u WHERE u.a > 0",
      "UPDATE t AS x SET a = a + 1, b = ? WHERE x.c = 'z'",
      "UPDATE t SET a = NULL",
      "DELETE FROM t WHERE a IN (1, 2)",
      "DELETE FROM \"we\"\"ird\" w",
      // A RIGHT join after another join of the same table, and chains of them.
      "SELECT * FROM a LEFT OUTER JOIN b ON a.x = b.x RIGHT OUTER JOIN c ON c.y = b.y",
      "SELECT * FROM a LEFT JOIN b ON a.x = b.x RIGHT JOIN c ON c.y = b.y INNER JOIN d ON d.z = c.z",
      "SELECT * FROM a RIGHT JOIN b ON a.x = b.x RIGHT JOIN c ON c.y = b.y RIGHT JOIN d ON d.z = a.x",
      "SELECT * FROM a JOIN b ON a.k = b.k JOIN d ON b.k = d.k RIGHT JOIN c ON c.k = d.k, e RIGHT JOIN f ON f.k = e.k",
      "SELECT * FROM a, b RIGHT JOIN c ON c.y = b.y LEFT JOIN d ON d.y = b.y",
      "SELECT * FROM (SELECT x FROM a) AS p LEFT JOIN b ON b.x = p.x RIGHT JOIN (SELECT x FROM c) AS q ON q.x = b.x",
      "SELECT * FROM p, a JOIN b ON a.k = b.k RIGHT JOIN c ON c.k = b.k JOIN d ON d.k = a.k, e",
      "SELECT * FROM a RIGHT JOIN b ON a.x = b.x JOIN d ON d.x = a.x RIGHT JOIN c ON c.y = d.y LEFT JOIN e ON e.y = c.y",
      // Aliases after a column wildcard; names holding single quotes.
      "SELECT * x, t.* \"y z\", u.* AS_ FROM t, u",
      "SELECT \"it's\", \"a''''b\", \"''\"\"''\" FROM \"o''''brien\" AS \"x''''\" WHERE \"q'\" = 'it''s'",
  };
  for (const std::string& Text : Corpus) {
    // Parsed outside the try on purpose: a corpus entry that does not parse ends the test with its
    // exception, while printed text that does not parse is reported below and the loop goes on to
    // the next entry.
    TokenPtr First = Statement(Text, Client);
    const std::string Printed = Print(First.get());
    TokenPtr Second;
    try {
      Second = Statement(Printed, Client);
    } catch (const EVXLException& E) {
      // ADD_FAILURE records the failure without leaving the test. Second is still null at this
      // point, so the continue is needed to keep the comparisons below from using it.
      ADD_FAILURE() << Text << "\nprinted as\n" << Printed << "\nfails: " << E.what();
      continue;
    }
    EXPECT_TRUE(TreesEqual(First.get(), Second.get())) << Text << "\nprinted as\n" << Printed;
    // Compares characters, not trees: the text printed from the second tree must equal the first
    // printed text. This catches a builder that spells the same tree in two ways, which the tree
    // comparison would let through.
    EXPECT_EQ(Print(Second.get()), Printed) << "printing is stable";
  }
}

// Reading back cannot notice a change of spelling that the parser takes for the same tree, such as
// a dropped ALL or an added blank, so the text itself is fixed here.
TEST(RoundTrip, PrintedLayout) {
  // The exact single-line layout of a few statements.
  struct Case {
    std::string Text;
    // Compared as a whole string, so blanks count: the non-empty layouts start with one blank, and
    // the CASE layout has two before WHEN.
    std::string Expected;
  };
  // Some layouts are not the input's own form. A RIGHT JOIN B prints as B LEFT OUTER JOIN A with
  // the ON condition unchanged; CASE x WHEN 1 prints as WHEN "x" = 1 and gains ELSE NULL. DROP
  // TABLE gives an empty string and no exception, so a caller cannot take a returned text as proof
  // that the statement was printable.
  const Case Cases[] = {
      {"SELECT a FROM t", " SELECT ALL \"a\" FROM \"t\""},
      {"select distinct a as x from t, u where a = 1 group by a order by a desc",
       " SELECT DISTINCT \"a\" AS \"x\" FROM \"t\", \"u\" WHERE \"a\" = 1 GROUP BY \"a\" ORDER BY \"a\" DESC"},
      {"SELECT * FROM a RIGHT JOIN b ON a.x = b.x",
       " SELECT ALL * FROM \"b\" LEFT OUTER JOIN \"a\" ON \"a\".\"x\" = \"b\".\"x\""},
      {"SELECT t.*, COUNT(*) FROM t", " SELECT ALL \"t\".*, COUNT(*) FROM \"t\""},
      {"SELECT a FROM t UNION SELECT b FROM u", " SELECT ALL \"a\" FROM \"t\" UNION SELECT ALL \"b\" FROM \"u\""},
      {"SELECT CASE x WHEN 1 THEN 'a' END FROM t",
       " SELECT ALL CASE  WHEN \"x\" = 1 THEN 'a' ELSE NULL END FROM \"t\""},
      {"INSERT INTO t VALUES (1, 2)", " INSERT INTO \"t\" VALUES (1, 2)"},
      {"INSERT INTO t (a, b) VALUES (1)", " INSERT INTO \"t\" (\"a\", \"b\") VALUES (1)"},
      {"UPDATE t SET a = 1, b = 2 WHERE c = 3", " UPDATE \"t\" SET \"a\" = 1, \"b\" = 2 WHERE \"c\" = 3"},
      {"DELETE FROM t", " DELETE FROM \"t\""},
      {"DROP TABLE t", ""},
  };
  // The temporary tree lives until the end of the full expression, so the raw pointer stays valid
  // while Print builds its own string from it.
  for (const Case& C : Cases) EXPECT_EQ(Print(Statement(C.Text, Client).get()), C.Expected) << C.Text;
}

// A definition statement's stored routine text read back by the routine's
// entry point gives the routine token the statement built.
TEST(RoundTrip, RoutineTextsReadBackAsTheRoutine) {
  struct Case {
    std::string Statement;
    // Reads the stored text alone, without the CREATE statement around it, so it has to be the
    // entry point that matches the kind of routine in Statement.
    std::function<TokenPtr(TVXLExprParser&)> Entry;
  };
  const auto Function = [](TVXLExprParser& P) { return P.ParseFunction(ParseFlags::StoredFunction); };
  const auto Procedure = [](TVXLExprParser& P) { return P.ParseProcedure(ParseFlags::StoredProcedure); };
  const auto Trigger = [](TVXLExprParser& P) { return P.ParseTrigger(ParseFlags::Trigger); };
  // An error trigger goes through the same ParseTrigger as the other triggers and differs only in
  // the flag; its case below uses ERRORCODE() and RETRY in the body.
  const auto ErrorTrigger = [](TVXLExprParser& P) { return P.ParseTrigger(ParseFlags::ErrorTrigger); };
  const auto Job = [](TVXLExprParser& P) { return P.ParseJob(ParseFlags::Job); };
  // The bodies hold line breaks and a "-- count up" comment because the stored text must keep them
  // apart: with the line break after the comment lost, the WHILE loop behind it would become part
  // of the comment.
  const Case Cases[] = {
      {"CREATE FUNCTION \"my \"\"f\"\"\" (a INTEGER, b VARCHAR(10) DESCRIPTION 'b') RETURNS DECIMAL(10, 2)\r\n"
       "BEGIN\r\n  DECLARE x INTEGER DEFAULT 0;\r\n  -- count up\r\n  WHILE x < a DO SET x = x + 1; END WHILE;\r\n"
       "  RETURN x * 2;\r\nEND DESCRIPTION 'doubles'",
       Function},
      {"CREATE FUNCTION f () RETURNS INTEGER EXTERNAL NAME m", Function},
      {"CREATE PROCEDURE p (IN a INTEGER, OUT b INTEGER) BEGIN\r\n"
       "  DECLARE c CURSOR WITH RETURN FOR s;\r\n  DECLARE s STATEMENT;\r\n"
       "  PREPARE s FROM 'SELECT * FROM t WHERE a = ?';\r\n  OPEN c USING a;\r\n"
       "  lbl: LOOP FETCH NEXT FROM c INTO b; IF EOF(c) THEN LEAVE lbl; END IF; END LOOP lbl;\r\n"
       "  CASE b WHEN 1 THEN SET b = 2; ELSE SET b = 3; END CASE;\r\n"
       "  START TRANSACTION ON TABLES t; COMMIT WORK; CLOSE c;\r\n"
       "EXCEPTION\r\n  ROLLBACK; RAISE;\r\nEND",
       Procedure},
      {"CREATE TRIGGER tr BEFORE UPDATE OF a ON t WHEN (NewRow.a > 0) BEGIN SET NewRow.b = OldRow.b + 1; END",
       Trigger},
      {"CREATE TRIGGER \"t\"\"r\" ERROR INSERT ON t BEGIN IF ERRORCODE() = 1 THEN RETRY; END IF; END", ErrorTrigger},
      {"CREATE JOB j RUN AS u FROM DATE '2020-01-01' TO DATE '2021-01-01' DAILY BETWEEN TIME '00:00' "
       "AND TIME '23:59' BEGIN USE db; EXECUTE IMMEDIATE 'OPTIMIZE TABLE t'; END",
       Job},
  };
  for (const Case& C : Cases) {
    // The definition carries both sides of the check: Text is the routine's stored source and
    // Arg(0) the routine token built while reading the statement. It owns that token, so it has to
    // stay alive until the comparison is done.
    TokenPtr Definition = Statement(C.Statement, ParseFlags::CatalogStatement);
    TokenPtr Routine;
    try {
      Routine = ParseWith(Definition->Text, C.Entry);
    } catch (const EVXLException& E) {
      ADD_FAILURE() << C.Statement << "\nstored as\n" << Definition->Text << "\nfails: " << E.what();
      continue;
    }
    // The trigger's timing and event live only in the statement.
    Routine->Code = Definition->Arg(0)->Code;
    // The root's Code was just copied from the statement for each kind of routine, not only for
    // triggers, so this comparison says nothing about that one field. The rest of the tree must
    // come from the stored text alone.
    EXPECT_TRUE(TreesEqual(Definition->Arg(0), Routine.get())) << C.Statement << "\nstored as\n" << Definition->Text;
  }
}

// Every query, INSERT, UPDATE and DELETE inside Tree prints back to the same
// tree (the texts a body holds that the builder regenerates).
void ExpectBuiltPartsReadBack(const TVXLExprToken* Tree, const std::string& Where) {
  // Ends the recursion: operands may be absent and argument lists may hold nil entries, and the
  // calls below pass both on unchecked.
  if (Tree == nullptr) return;
  // Other statements are walked through and not printed, since the builder may have no text for
  // them; for DROP TABLE it returns an empty string.
  const bool Dml = Tree->Kind == TokenKind::Statement &&
                   (Tree->Code == StatementCode::Insert || Tree->Code == StatementCode::Update ||
                    Tree->Code == StatementCode::Delete);
  if (Dml || Tree->Kind == TokenKind::Query) {
    const std::string Printed = Print(Tree);
    try {
      // A sub-query prints in its parentheses and reads back as an expression.
      TokenPtr Again =
          Dml ? Statement(Printed, Client)
              : ParseWith(Printed, [Tree](TVXLExprParser& P) {
                  // The form of the printed text decides the entry point: the subquery in SET n =
                  // (SELECT ...) keeps its parentheses and is an expression, while a view's outer
                  // query has none and is read as a query.
                  return Tree->Parenthesized ? P.ParseExpression(ParseFlags::StoredBody)
                                             : P.ParseQuery(ParseFlags::ViewQuery);
                });
      EXPECT_TRUE(TreesEqual(Tree, Again.get())) << Where << "\nprinted as\n" << Printed;
    } catch (const EVXLException& E) {
      ADD_FAILURE() << Where << "\nprinted as\n" << Printed << "\nfails: " << E.what();
    }
    // Stops at the outermost query or DML statement. Its printed text already contains the
    // subqueries nested in it, so an UPDATE with a subquery in its WHERE clause is checked once,
    // as a whole.
    return;
  }
  ExpectBuiltPartsReadBack(Tree->Left.get(), Where);
  ExpectBuiltPartsReadBack(Tree->Right.get(), Where);
  // Operands and arguments are separate links of a token, so both have to be followed to reach a
  // query that sits, for example, on one side of a comparison inside a call.
  for (const auto& Arg : Tree->Args()) ExpectBuiltPartsReadBack(Arg.get(), Where);
}

// A view stores the text the builder prints of its query.
TEST(RoundTrip, ViewQueriesReadBackAsParsed) {
  const char* const Queries[] = {
      "SELECT a, b AS c FROM t",
      "SELECT * FROM a INNER JOIN b ON a.x = b.x LEFT OUTER JOIN c ON c.y = b.y RIGHT OUTER JOIN d ON d.z = c.y",
      "SELECT * FROM a RIGHT JOIN b ON a.x = b.x, c JOIN d ON c.k = d.k LEFT JOIN e ON e.k = d.k",
      "SELECT p.x, q.* FROM (SELECT x, COUNT(*) AS n FROM a GROUP BY x HAVING COUNT(*) > 1) AS p "
      "LEFT JOIN (SELECT y FROM b UNION SELECT y FROM c) AS q ON q.y = p.x",
      "SELECT a FROM t UNION ALL SELECT b FROM u EXCEPT SELECT c FROM v INTERSECT (SELECT d FROM w) ORDER BY 1 DESC",
      "SELECT AVG(a), STDDEV(b), RUNSUM(c), SUM(d), SUMSQUARE(e), MIN(f), MAX(g), COUNT(*), LIST(h, ', ') FROM t "
      "GROUP BY k COLLATE ANSI_CI",
      "SELECT DISTINCT t.* x FROM t WHERE t.a IN (SELECT b FROM u WHERE u.c = t.c) AND EXISTS (SELECT 1 FROM v)",
      "SELECT \"o'b\", \"a''''b\" \"c''''d\" FROM \"t''''\"",
  };
  for (const char* Query : Queries) {
    // The clause after the query makes the parser find the query's end by itself, for instance
    // right after ORDER BY 1 DESC, and it must not become part of the query's tree.
    const std::string Text = std::string("CREATE VIEW v AS ") + Query + " WITH CHECK OPTION";
    TokenPtr Definition = Statement(Text, ParseFlags::CatalogStatement);
    // A view definition holds its query in Arg(1), whereas the routine definitions hold their
    // routine in Arg(0). The helper accepts nil without a failure, so the index has to be the
    // right one for the check to mean anything.
    ExpectBuiltPartsReadBack(Definition->Arg(1), Text);
  }
}

// The same after the validater rewrote the trees (expanded stars, hidden
// helper aggregates, synthesised sort lists, column aliases): the printed
// text validates to the same tree and prints the same again.
TEST(RoundTrip, ValidatedViewQueriesReadBackAsValidated) {
  // Validation resolves names, so these queries use the tables and columns of the fixture catalog,
  // unlike the parse-only queries above with their free names.
  const char* const Queries[] = {
      "SELECT AVG(Salary), STDDEV(Ratio), RUNSUM(Small), COUNT(*), LIST(Name, ';'), SUM(Big), MIN(ID) "
      "FROM Emp GROUP BY Dept",
      "SELECT E.*, D.Name n FROM Emp E INNER JOIN Dept D ON E.Dept = D.ID WHERE E.ID > 1",
      "SELECT * FROM A LEFT OUTER JOIN B ON A.X = B.X",
      "SELECT * FROM A RIGHT OUTER JOIN B ON A.X = B.X WHERE B.Y > 0",
      "SELECT * x FROM A",
      "SELECT A.* \"y'z\" FROM A",
      "SELECT d.X, d.m FROM (SELECT X, AVG(Y) AS m FROM A GROUP BY X) AS d WHERE d.m > 1",
      "SELECT X FROM A UNION SELECT X FROM B EXCEPT SELECT Y FROM A ORDER BY 1",
      "SELECT ID FROM Emp WHERE Dept IN (SELECT ID FROM Dept) AND EXISTS (SELECT X FROM A WHERE A.X = Emp.ID)",
      "SELECT Dept, AVG(Salary) AS \"avg s\" FROM Emp GROUP BY Dept HAVING AVG(Salary) > 10 ORDER BY 2 DESC",
  };
  for (const char* Text : Queries) {
    // Adds the source query to the failures of this round, which is why the messages below give
    // only the printed text.
    SCOPED_TRACE(Text);
    auto First = validatetest::Query(Text);
    // Has to come before BuildText: the point is to print the tree as the validater left it, not
    // as the parser built it.
    First->Prepare();
    // With nullptr in place of a token the object prints its own tree, the one Root() returns
    // below.
    const std::string Printed = First->BuildText(nullptr, false, false, false);
    auto Second = validatetest::Query(Printed);
    try {
      Second->Prepare();
    } catch (const EVXLException& E) {
      ADD_FAILURE() << "printed as\n" << Printed << "\nfails: " << E.what();
      continue;
    }
    // Validating the printed text must not add anything a second time. If a hidden helper
    // aggregate of AVG(Salary) were printed as an ordinary column, the second tree would hold it
    // as a visible column as well and differ here.
    EXPECT_TRUE(TreesEqual(First->Root(), Second->Root())) << "printed as\n" << Printed;
    EXPECT_EQ(Second->BuildText(nullptr, false, false, false), Printed) << "printing is stable";
  }
}

// Routine, trigger and job definitions over the validater's fixture catalog:
// the stored text reads back through the routine's own entry as the routine
// the statement built, once both are validated, and every query and DML
// statement of the bodies prints back to the same tree.
TEST(RoundTrip, RoutineBodiesReadBackAsParsedAndValidated) {
  using validatetest::TText;
  struct Case {
    const char* Statement;
    // Tells the validater what the stored text is, since that text no longer has the CREATE
    // keyword and the kind that follows it.
    TText Kind;
  };
  // The PREPARE text checks quotes at two depths: ''it''''s'' inside the outer string stands for
  // 'it''s' in the inner statement, and that in turn for the value it's. Losing one doubling at
  // either depth ends a string too early.
  const Case Cases[] = {
      {"CREATE FUNCTION F (a INTEGER, b VARCHAR(10)) RETURNS DECIMAL(10, 2)\r\n"
       "BEGIN\r\n  DECLARE x INTEGER DEFAULT 0;\r\n  WHILE x < a DO SET x = x + 1; END WHILE;\r\n"
       "  RETURN x * 2;\r\nEND",
       TText::Function},
      {"CREATE PROCEDURE P (IN a INTEGER, OUT b INTEGER) BEGIN\r\n"
       "  DECLARE c CURSOR WITH RETURN FOR s;\r\n  DECLARE n, m INTEGER;\r\n"
       "  PREPARE s FROM 'SELECT * FROM Emp E LEFT JOIN Dept D ON D.ID = E.Dept WHERE E.Name = ''it''''s''';\r\n"
       "  OPEN c; FETCH NEXT FROM c INTO m;\r\n"
       "  UPDATE c SET Salary = m * 2; DELETE FROM c; CLOSE c;\r\n"
       "  SET n = (SELECT COUNT(*) FROM Emp WHERE Name = 'it''s' AND Dept IN (SELECT ID FROM Dept));\r\n"
       "  IF EXISTS (SELECT X FROM A RIGHT JOIN B ON A.X = B.X WHERE B.Y = a) THEN SET b = n; ELSE SET b = 0; END IF;\r\n"
       "END",
       TText::Procedure},
      {"CREATE TRIGGER tr BEFORE UPDATE ON Emp BEGIN "
       "SET NewRow.Salary = OldRow.Salary + (SELECT AVG(Budget) FROM Dept WHERE ID = NewRow.Dept); END",
       TText::Trigger},
      {"CREATE JOB j RUN AS u FROM DATE '2020-01-01' TO DATE '2021-01-01' DAILY BETWEEN TIME '00:00' "
       "AND TIME '23:59' BEGIN EXECUTE IMMEDIATE 'DELETE FROM A WHERE X > 5'; END",
       TText::Job},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Statement);
    // As parsed.
    TokenPtr Definition = Statement(C.Statement, ParseFlags::CatalogStatement);
    ExpectBuiltPartsReadBack(Definition.get(), C.Statement);

    // As validated: the statement, then its stored text on its own.
    auto Whole = validatetest::NewText(C.Statement);
    // Set before Prepare so that the text is read as a catalog statement.
    Whole->TextFlags = ParseFlags::CatalogStatement;
    try {
      Whole->Prepare();
    } catch (const EVXLException& E) {
      ADD_FAILURE() << "the statement does not validate: " << E.what();
      continue;
    }
    // Points into the tree owned by Whole, so Whole must stay alive and unchanged until the
    // comparison at the end of the loop.
    const TVXLExprToken* Routine = Whole->Root()->Arg(0);
    auto Stored = validatetest::NewText(Whole->Root()->Text, C.Kind);
    // The stored text of a trigger lacks its timing and event, here BEFORE UPDATE, so they are
    // handed over before Prepare. The parse-only tests copy the code onto the finished token
    // instead.
    if (C.Kind == TText::Trigger) Stored->TriggerCode = Routine->Code;
    try {
      Stored->Prepare();
    } catch (const EVXLException& E) {
      ADD_FAILURE() << "stored as\n" << Whole->Root()->Text << "\nfails: " << E.what();
      continue;
    }
    EXPECT_TRUE(TreesEqual(Routine, Stored->Root())) << "stored as\n" << Whole->Root()->Text;
  }
}

// A definition statement accepts exactly the bodies its stored text reads
// back with: sub-queries and qualified names in both, no dynamic parameter
// or database-qualified three-part name in either, whatever flags the
// statement itself was read with.
TEST(RoundTrip, DefinitionsAcceptTheBodiesTheirStoredTextsReadBack) {
  const auto Function = [](TVXLExprParser& P) { return P.ParseFunction(ParseFlags::StoredFunction); };
  const auto Procedure = [](TVXLExprParser& P) { return P.ParseProcedure(ParseFlags::StoredProcedure); };
  const auto Trigger = [](TVXLExprParser& P) { return P.ParseTrigger(ParseFlags::Trigger); };
  const auto Job = [](TVXLExprParser& P) { return P.ParseJob(ParseFlags::Job); };
  struct Case {
    std::string Statement;
    std::function<TokenPtr(TVXLExprParser&)> Entry;
    // False means the statement itself must already be refused, so that no definition is stored
    // whose text could not be read again later.
    bool Accepted;
  };
  // The accepted and refused cases lie close together: s.t has two parts and passes, d.s.t has
  // three and does not; a subquery as the RETURN value passes, a ? in the same place does not.
  const Case Cases[] = {
      {"CREATE FUNCTION f () RETURNS INTEGER BEGIN RETURN (SELECT COUNT(*) FROM s.t WHERE t.a > 0); END", Function,
       true},
      {"CREATE FUNCTION f () RETURNS INTEGER BEGIN RETURN ?; END", Function, false},
      {"CREATE PROCEDURE p () BEGIN DECLARE n INTEGER; SET n = (SELECT MAX(a) FROM d.s.t); END", Procedure, false},
      {"CREATE PROCEDURE p () BEGIN IF EXISTS (SELECT 1 FROM t) THEN LEAVE; END IF; END", Procedure, true},
      {"CREATE TRIGGER tr AFTER INSERT ON t BEGIN SET NewRow.a = (SELECT MIN(b) FROM u); END", Trigger, true},
      {"CREATE JOB j RUN AS u FROM DATE '2020-01-01' TO DATE '2021-01-01' ONCE BETWEEN TIME '01:00' "
       "AND TIME '02:00' BEGIN DECLARE n INTEGER; USE db; SET n = (SELECT COUNT(*) FROM t); END",
       Job, true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Statement);
    TokenPtr Definition;
    try {
      // Read with the client flags although the bodies are stored ones, to show that the
      // statement's own flags do not widen what a body may hold. A refusal leaves Definition null,
      // and that is the result tested next.
      Definition = Statement(C.Statement, Client);
    } catch (const EVXLException&) {
    }
    EXPECT_EQ(Definition != nullptr, C.Accepted);
    if (!Definition) continue;
    // Not guarded by a try: once a statement was accepted, its stored text has to be readable, and
    // an exception here fails the test.
    TokenPtr Routine = ParseWith(Definition->Text, C.Entry);
    Routine->Code = Definition->Arg(0)->Code;
    EXPECT_TRUE(TreesEqual(Definition->Arg(0), Routine.get())) << Definition->Text;
  }
}

TEST(RoundTrip, PlanTextOfAParsedQuery) {
  TokenPtr Query = Statement("SELECT a FROM t, u WHERE t.a = 1 AND u.b = 2", Client);
  // The WHERE clause holds its condition as Arg(0), here the AND, whose two comparisons are its
  // Left and Right. The plan fields are set on them by hand, so the numbers in the text are known
  // without running an optimiser.
  TVXLExprToken* And = Query->Arg(QueryArg::Where)->Arg(0);
  // Level 2 prints as an index scan, with the scan name as the index and the key count as "5
  // keys"; level 0 below prints as a row scan, with the table's name and "7 rows". The cost is
  // printed in bytes for both.
  And->Left->SetOptLevel(2);
  And->Left->SetScanName("ix_a");
  And->Left->SetKeyCount(5);
  And->Left->SetCost(100);
  And->Right->SetOptLevel(0);
  And->Right->SetScanName("u");
  And->Right->SetKeyCount(7);
  And->Right->SetCost(300);
  TVXLExprBuilder Builder;
  EXPECT_EQ(Builder.BuildText(Query.get(), true, true, true),
            " SELECT ALL \"a\" FROM \"t\", \"u\" WHERE \"t\".\"a\" = 1 [Index scan (ix_a):, 5 keys, 100 bytes "
            "estimated cost] AND \"u\".\"b\" = 2 [Row scan (u): 7 rows, 300 bytes estimated cost]");
  // Turning off the middle argument drops the counts and costs and leaves the kind of scan and its
  // name. The same builder is used again, so the second text must not contain anything of the
  // first.
  EXPECT_EQ(Builder.BuildText(Query.get(), true, false, true),
            " SELECT ALL \"a\" FROM \"t\", \"u\" WHERE \"t\".\"a\" = 1 [Index scan (ix_a)] AND \"u\".\"b\" = 2 "
            "[Row scan (u)]");
}

TEST(RoundTrip, ConditionsPushedDownToTheTargetStillPrint) {
  // The optimiser moves a condition from the WHERE clause to the table it
  // restricts; the statement's text must keep it, or it would read back as
  // a DELETE of every row.
  TokenPtr Delete = Statement("DELETE FROM t WHERE a = 1", Client);
  // The DELETE keeps its target and condition in a query of its own, so the FROM and WHERE clauses
  // are reached through Arg(0).
  TVXLExprToken* Query = Delete->Arg(0);
  // Taking the condition out must come before the WHERE clause is replaced by nil: replacing an
  // entry frees the old one together with whatever it still holds.
  TokenPtr Condition = Query->Arg(QueryArg::Where)->TakeArg(0);
  Query->SetArg(QueryArg::Where, nullptr);
  TVXLExprToken* Target = Query->Arg(QueryArg::From)->Arg(0);
  // The parent link is set while Condition still holds the token; the move in the next statement
  // leaves it empty.
  Condition->Parent = Target->Arg(TableRefArg::Conditions);
  Target->Arg(TableRefArg::Conditions)->AddArg(std::move(Condition));
  EXPECT_EQ(Print(Delete.get()), " DELETE FROM \"t\" WHERE \"a\" = 1");

  // This time the WHERE clause stays and the table gets a further condition, which is printed
  // first. Without the parentheses AND would bind tighter than OR, and a row with b = 2 and c = 9
  // would pass although c = 3 is required.
  TokenPtr Select = Statement("SELECT a FROM t WHERE a = 1 OR b = 2", Client);
  TVXLExprToken* From = Select->Arg(QueryArg::From);
  // The second statement exists only to supply a condition. TakeArg moves it out of that temporary
  // tree, so it survives when the tree is destroyed at the end of the expression.
  From->Arg(0)->Arg(TableRefArg::Conditions)->AddArg(Statement("SELECT x FROM y WHERE c = 3", Client)
                                                          ->Arg(QueryArg::Where)
                                                          ->TakeArg(0));
  // Several conditions join with AND; an OR among them keeps its parentheses.
  EXPECT_EQ(Print(Select.get()), " SELECT ALL \"a\" FROM \"t\" WHERE \"c\" = 3 AND (\"a\" = 1 OR \"b\" = 2)");
}

}  // namespace
}  // namespace roundtrip_test
}  // namespace vxl
