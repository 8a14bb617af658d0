// Statement grammar: the positions each statement kind fills, the DML query
// shapes, the end of a statement and the errors of each family.
#include "vxlgrammartest.h"

namespace vxl {
namespace parsestmt_test {
namespace {

using namespace grammartest;

// Nearly every parse below uses these flags. The one case that passes 0 shows that without them
// even a plain SELECT is refused.
constexpr TVXLParseFlags Client = ParseFlags::ClientStatement;

// Pins the argument layout of each statement kind. Arguments are found by index, so an optional
// part that is left out must still hold its place as "-"; dropping it would shift the ones behind
// it.
TEST(StatementGrammar, PositionsOfEachStatementKind) {
  struct Case {
    std::string Text;
    // Statement code, then the kinds of its arguments in order. A number after a slash tells
    // variants of one code apart: GRANT with privileges is 207, with 1 for DATABASE, 5 for STORE,
    // 9 for TABLE and 14 for VIEW.
    std::string Expected;
  };
  // Most optional parts are tried both present and absent. BACKUP DATABASE has seven positions,
  // the last four "-" when no option is given. MIGRATE fills its third position only for WITH
  // DATA; WITH NO DATA and no WITH at all give the same tree. GRANT and REVOKE take another code
  // for roles (208, 220) than for privileges (207, 219), and have no object argument there.
  const Case Cases[] = {
      {"INSERT INTO t (a, b) VALUES (1, ?)", "210 (query)"},
      {"UPDATE t SET a = 1", "223 (query)"},
      {"DELETE FROM t", "201 (query)"},
      {"DELETE FILE f FROM STORE s", "202 (file store)"},
      {"SET BACKUPS STORE TO s", "198 (store)"},
      {"SET FILES STORE TO s", "206 (store)"},
      {"SET UPDATES STORE TO s", "224 (store)"},
      {"BACKUP DATABASE d AS b TO STORE s TABLES t1, t2 DESCRIPTION 'x' COMPRESSION 5 INCLUDE CATALOG",
       "197 (db backup store clause const const const)"},
      {"BACKUP DATABASE d AS b TO STORE s", "197 (db backup store - - - -)"},
      {"RESTORE DATABASE d FROM b IN STORE s", "218 (db backup store - -)"},
      {"RESTORE DATABASE d FROM b IN STORE s TABLES t INCLUDE CATALOG", "218 (db backup store clause const)"},
      {"MIGRATE DATABASE FROM m USING a = 1, b COLLATE ANSI = 'x' WITH DATA", "212 (migrator clause clause)"},
      {"MIGRATE DATABASE FROM m WITH NO DATA", "212 (migrator - -)"},
      {"MIGRATE DATABASE FROM m", "212 (migrator - -)"},
      {"REPAIR TABLE t", "217 (tablename)"},
      {"OPTIMIZE TABLE t USING i", "213 (tablename index)"},
      {"OPTIMIZE TABLE t", "213 (tablename -)"},
      {"IMPORT TABLE s.t FROM f IN STORE st (a, b) DELIMITER CHAR ',' QUOTE CHAR '\"' DATE FORMAT 'yyyy' "
       "TIME FORMAT 'hh' AM LITERAL 'a' PM LITERAL 'p' DECIMAL CHAR '.' BOOLEAN TRUE LITERAL 'y' "
       "FALSE LITERAL 'n' USE HEADERS MAX ROWS -10",
       "209 (tablename file store clause const const const const const clause clause unary)"},
      {"EXPORT TABLE t TO f IN STORE s INCLUDE HEADERS", "205 (tablename file store - - - - - - - clause -)"},
      {"DISCONNECT SERVER SESSION 5", "203 (const)"},
      {"REMOVE SERVER SESSION 5", "215 (const)"},
      {"GRANT r1, r2 TO u", "208 (clause clause)"},
      {"GRANT SELECT, insert ON TABLE t TO u, r", "207/9 (clause tablename clause)"},
      {"GRANT ALL PRIVILEGES ON DATABASE d TO u", "207/1 (clause db clause)"},
      {"GRANT BACKUP ON STORE s TO u", "207/5 (clause store clause)"},
      {"GRANT SELECT ON VIEW v TO u", "207/14 (clause view clause)"},
      {"REVOKE EXECUTE ON PROCEDURE p FROM u", "219/7 (clause procedure clause)"},
      {"REVOKE EXECUTE ON FUNCTION f FROM u", "219/2 (clause function clause)"},
      {"REVOKE r FROM u1, u2", "220 (clause clause)"},
      {"PUBLISH DATABASE d TABLES t", "214 (db clause)"},
      {"UNPUBLISH DATABASE d", "222 (db -)"},
      {"SAVE UPDATES FOR DATABASE d AS up TO STORE s COMPRESSION 9", "221 (db updates store - - const)"},
      {"LOAD UPDATES FOR DATABASE d FROM up IN STORE s IGNORE MISSING UPDATES", "211 (db updates store - clause)"},
      {"COPY FILE a IN STORE s TO b", "199 (file store file -)"},
      {"COPY FILE a IN STORE s TO b IN STORE t", "199 (file store file store)"},
      {"RENAME FILE a IN STORE s TO b", "216 (file store file)"},
      {"CREATE ROLE r", "200/8 (role -)"},
  };
  for (const Case& C : Cases) {
    TokenPtr T = Statement(C.Text, Client);
    // INSERT, UPDATE and DELETE are wrapped too, with their query as the only argument, whereas a
    // SELECT comes back as a bare query token.
    EXPECT_EQ(T->Kind, TokenKind::Statement) << C.Text;
    EXPECT_EQ(Positions(T.get()), C.Expected) << C.Text;
    EXPECT_TRUE(ParentsLinked(T.get())) << C.Text;
  }
}

// INSERT, UPDATE and DELETE reuse the query token, so what matters is which of its positions stay
// empty. The fourth is filled only by INSERT from a SELECT. The sixth holds WHERE and is "-" in an
// UPDATE without one; INSERT stops at five.
TEST(StatementGrammar, DmlQueryShapes) {
  TokenPtr Insert = Statement("INSERT INTO d.t (a, t.b) VALUES (1)", Client);
  const TVXLExprToken* Q = Insert->Arg(0);
  EXPECT_EQ(Positions(Q), "0 (clause clause clause - clause)");
  EXPECT_EQ(Positions(Q->Arg(QueryArg::From)->Arg(0)), "0 (- clause clause)");
  // The qualifier of the target table is read as a database, while the one on column t.b below
  // lands in the schema name.
  EXPECT_EQ(Q->Arg(QueryArg::From)->Arg(0)->DatabaseName(), "d");
  const TVXLExprToken* Items = Q->Arg(QueryArg::SelectList);
  // Stops the test on a wrong count, since the lines below index both items.
  ASSERT_EQ(Items->ArgCount(), 2);
  EXPECT_EQ(Items->Arg(1)->Left->SchemaName(), "t");
  // Columns and values pair up by position, column in Left and value in Right: a gets 1, and b,
  // with no value left, keeps a null Right.
  EXPECT_NE(Items->Arg(0)->Right, nullptr);
  EXPECT_EQ(Items->Arg(1)->Right, nullptr) << "a column without a value keeps an empty value";

  // Without a column list there is one item for each value, and Left stays null.
  TokenPtr NoColumns = Statement("INSERT INTO t VALUES (1, 2)", Client);
  const TVXLExprToken* Values = NoColumns->Arg(0)->Arg(QueryArg::SelectList);
  ASSERT_EQ(Values->ArgCount(), 2);
  EXPECT_EQ(Values->Arg(0)->Left, nullptr);
  EXPECT_EQ(Values->Arg(1)->Right->Text, "2");

  TokenPtr Source = Statement("INSERT INTO t (a) (SELECT x FROM u)", Client);
  const TVXLExprToken* SourceQuery = Source->Arg(0)->Arg(QueryArg::InsertSource);
  // Must be fatal, because the next lines dereference the pointer.
  ASSERT_NE(SourceQuery, nullptr);
  EXPECT_EQ(SourceQuery->Kind, TokenKind::Query);
  EXPECT_TRUE(SourceQuery->Parenthesized);
  EXPECT_TRUE(ParentsLinked(Source.get()));
  // The temporary returned by Statement lives until the end of the full expression, so the raw
  // pointer from Arg(0) is valid here. Keeping that pointer in a variable would leave it dangling.
  EXPECT_EQ(Positions(Statement("INSERT INTO t SELECT * FROM u", Client)->Arg(0)),
            "0 (clause clause clause query clause)");

  // The alias is written with AS here and without it in the DELETE below; both forms must reach
  // Alias().
  TokenPtr Update = Statement("UPDATE t AS x SET a = ?, b = b + 1 WHERE a CONTAINS 'x'", Client);
  EXPECT_EQ(Positions(Update->Arg(0)), "0 (clause clause clause - clause clause)");
  EXPECT_EQ(Update->Arg(0)->Arg(QueryArg::From)->Arg(0)->Alias(), "x");
  EXPECT_EQ(Update->Arg(0)->Arg(QueryArg::SelectList)->Arg(0)->Right->Kind, TokenKind::DynamicParamReference);
  EXPECT_EQ(Positions(Statement("UPDATE t SET a = 1", Client)->Arg(0)), "0 (clause clause clause - clause -)");

  TokenPtr Delete = Statement("DELETE FROM t x WHERE x.a = 1", Client);
  // DELETE assigns nothing and has no source, so its third and fourth positions are both empty.
  EXPECT_EQ(Positions(Delete->Arg(0)), "0 (clause clause - - clause clause)");
  EXPECT_EQ(Delete->Arg(0)->Arg(QueryArg::From)->Arg(0)->Alias(), "x");

  // Administration table lists carry the statement's database.
  TokenPtr Backup = Statement("BACKUP DATABASE d AS b TO STORE s TABLES t1, t2", Client);
  EXPECT_EQ(Backup->Arg(3)->Arg(1)->DatabaseName(), "d");
  EXPECT_EQ(Backup->Arg(3)->Arg(1)->Name, "t2");
  // ALL PRIVILEGES becomes a single entry named ALL and is not expanded into the separate
  // privileges.
  EXPECT_EQ(Statement("GRANT ALL PRIVILEGES ON DATABASE d TO u", Client)->Arg(0)->Arg(0)->Name, "ALL");
}

TEST(StatementGrammar, EndOfStatement) {
  EXPECT_EQ(Statement("SELECT 1 FROM t;", Client)->Kind, TokenKind::Query) << "a query is not wrapped";
  // A semicolon ends the parse, so a second statement after it is an error.
  EXPECT_EQ(StatementError("SELECT 1 FROM t; SELECT 2 FROM t", Client),
            "Expected end of expression but instead found SELECT");
  // The terminator is optional unless this flag is set, as the first SELECT without one would
  // otherwise parse.
  EXPECT_EQ(StatementError("SELECT 1 FROM t", Client | ParseFlag::TerminatorRequired), "Missing ;");
  EXPECT_NO_THROW(Statement("DROP ROLE r;", Client | ParseFlag::TerminatorRequired));
}

TEST(StatementGrammar, Errors) {
  struct Case {
    std::string Text;
    // Set per case because the first one needs parsing without the client flags.
    TVXLParseFlags Flags;
    std::string Expected;
  };
  // Several cases mark where similar statements differ. UPDATE takes an alias, but INSERT reports
  // AS as unexpected. IMPORT accepts s.t, but REPAIR and GRANT stop at the dot. Once GRANT has
  // read SELECT as a privilege, the r after the comma must be one as well and is not taken as a
  // role.
  const Case Cases[] = {
      {"SELECT a FROM t", 0, "Invalid expression SELECT found, query expression not allowed"},
      {"FROB x", Client,
       "Expected SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, GRANT, REVOKE, BACKUP, RESTORE, SET "
       "BACKUPS, MIGRATE, REPAIR, OPTIMIZE, IMPORT, EXPORT, DISCONNECT, REMOVE, PUBLISH, UNPUBLISH, SAVE, LOAD, "
       "SET UPDATES, COPY FILE, RENAME FILE, DELETE FILE but instead found FROB"},
      {"INSERT INTO t SELECT * FROM u ORDER BY 1", Client, "Expected end of expression but instead found ORDER"},
      {"INSERT INTO t x", Client, "Expected VALUES, SELECT but instead found x"},
      {"INSERT INTO t (1) VALUES (1)", Client, "Expected column name but instead found 1"},
      {"INSERT INTO t AS x VALUES (1)", Client, "Expected VALUES, SELECT but instead found AS"},
      {"UPDATE t SET a 1", Client, "Expected = but instead found 1"},
      {"DELETE t", Client, "Expected FROM, FILE but instead found t"},
      {"SET PASSWORD TO x", Client, "Expected BACKUPS, FILES, UPDATES but instead found PASSWORD"},
      {"REPAIR TABLE s.t", Client, "Invalid expression . found, schema qualifier not allowed"},
      {"GRANT SELECT ON TABLE s.t TO u", Client, "Invalid expression . found, schema qualifier not allowed"},
      {"GRANT SELECT ON SCHEMA x TO u", Client,
       "Expected DATABASE, STORE, TABLE, VIEW, PROCEDURE, FUNCTION but instead found SCHEMA"},
      {"GRANT SELECT, r TO u", Client,
       "Expected SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, MAINTAIN, BACKUP, RESTORE, EXECUTE but "
       "instead found r"},
      {"EXPORT TABLE t TO f IN STORE s USE HEADERS", Client, "Expected end of expression but instead found USE"},
      {"BACKUP DATABASE d AS b TO STORE s TABLES x.t", Client,
       "Invalid expression . found, schema qualifier not allowed"},
      {"UPDATE t SET a = 1 WHERE", Client, "Missing expression"},
  };
  for (const Case& C : Cases) EXPECT_EQ(StatementError(C.Text, C.Flags), C.Expected) << C.Text;

  // REVOKE reads the table name with the statement's own qualifier rights.
  EXPECT_EQ(Statement("REVOKE SELECT ON TABLE s.t FROM u", Client)->Arg(1)->SchemaName(), "s");
}

}  // namespace
}  // namespace parsestmt_test
}  // namespace vxl
