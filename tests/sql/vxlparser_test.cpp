/*
 * Checks expression parsing by comparing dumps of parsed trees with expected strings, and failures
 * by their message, line and column. Tables of rows drive many of the tests: a source text goes
 * through the shared test helpers with a set of permission flags, and the result is compared as
 * text, so a changed code, type or argument order shows up as a string difference. Other tests
 * drive the parser directly: set an expression's text, call Init on the parser, then run one
 * production and look at the token it stopped at. The last part goes through a compiled
 * expression's Prepare, which parses by way of an override and reports errors under the
 * expression's own description.
 */
#include "sql/vxlparser.h"

#include <gtest/gtest.h>

#include "sql/vxldatatype.h"
#include "vxlparsertest.h"

namespace vxl {
namespace parser_test {
namespace {

using namespace parsertest;

// Everything allowed that a caller may allow (user functions allowed, COLLATE
// read by the reference).
constexpr TVXLParseFlags AllowAll = ParseFlag::Aggregates | ParseFlag::Wildcard | ParseFlag::DynamicParams |
                                    ParseFlag::Queries | ParseFlag::ExceptionHandling | ParseFlag::TableQualifier |
                                    ParseFlag::SchemaQualifier | ParseFlag::Contains;

// A row for parses that must succeed. The flags are not part of it because ExpectShapes applies
// one set to the whole table.
struct ShapeCase {
  const char* Text;
  // Expected dump: the node kind with its code after a colon, then in braces the attributes that
  // are set, with () for written parentheses. Square brackets hold the left and right operand,
  // round ones the arguments, and a dash marks an empty place. Attributes that are not set are
  // left out, so the empty string '' is const{dt=1} without t or sz.
  const char* Tree;
};

// Uses a non-fatal check, so a mismatch in one row does not keep the later rows from being
// compared.
void ExpectShapes(std::initializer_list<ShapeCase> Cases, TVXLParseFlags Flags) {
  for (const ShapeCase& C : Cases) {
    // All rows fail at the same source line, so the trace is what tells which text went wrong.
    SCOPED_TRACE(C.Text);
    EXPECT_EQ(ParseAndDump(C.Text, Flags), C.Tree);
  }
}

// Nesting in the dump shows the grouping. 1 - 2 - 3 must come out as (1 - 2) - 3, which is -4;
// grouping from the right would give 2. In 1 + 2 * 3 MOD 4 the product is the left operand of MOD
// and the whole MOD is the right operand of the sum, so it means 1 + (6 MOD 4) = 3.
TEST(ParserExpressionTest, PrecedenceAndAssociativity) {
  // Parentheses add no node, they set the () mark on the operator inside them. A unary plus leaves
  // no trace in the tree, while a unary minus is a node whose right operand is empty. || shares
  // code 1 with +, and in the row here the string result type dt=1 sets it apart. An operator over
  // untyped columns, such as a / -b, has no dt.
  ExpectShapes(
      {
          {"a OR b AND NOT c", "op:14{dt=4}[col{n=a}, op:2{dt=4}[col{n=b}, unary:13{dt=4}[col{n=c}, -]]]"},
          {"a AND b AND c", "op:2{dt=4}[op:2{dt=4}[col{n=a}, col{n=b}], col{n=c}]"},
          {"1 - 2 - 3", "op:15{dt=6}[op:15{dt=6}[const{t='1' dt=6}, const{t='2' dt=6}], const{t='3' dt=6}]"},
          {"1 + 2 * 3 MOD 4",
           "op:1{dt=6}[const{t='1' dt=6}, op:9{dt=6}[op:10{dt=6}[const{t='2' dt=6}, const{t='3' dt=6}], "
           "const{t='4' dt=6}]]"},
          {"a / -b", "op:3[col{n=a}, unary:12[col{n=b}, -]]"},
          {"-2.5", "unary:12{dt=8}[const{t='2.5' dt=8}, -]"},
          {"+a", "col{n=a}"},
          {"'x' || a", "op:1{dt=1}[const{t='x' dt=1 sz=1}, col{n=a}]"},
          {"(a + b) * c", "op:10[op:1{()}[col{n=a}, col{n=b}], col{n=c}]"},
          {"NOT a = b", "unary:13{dt=4}[op:4{dt=4}[col{n=a}, col{n=b}], -]"},
      },
      AllowAll);
}

// The negated predicates have codes of their own, such as 103 against 97 for BETWEEN, and are not
// wrapped in a unary NOT. A comparison sign may be split by a blank: < = gives the same tree as
// <=.
TEST(ParserExpressionTest, ComparisonsAndPredicates) {
  // The bounds of BETWEEN are additive expressions, so the first one stops at AND and 2 + 3
  // becomes the whole upper bound. IN keeps the tested value as its first argument, followed by
  // one argument per list item or by a single query node. LIKE has a third argument only when
  // ESCAPE is written.
  ExpectShapes(
      {
          {"1 <= 2", "op:7{dt=4}[const{t='1' dt=6}, const{t='2' dt=6}]"},
          {"1 < = 2", "op:7{dt=4}[const{t='1' dt=6}, const{t='2' dt=6}]"},
          {"a <> b", "op:11{dt=4}[col{n=a}, col{n=b}]"},
          {"a >< b", "op:11{dt=4}[col{n=a}, col{n=b}]"},
          {"a >= b", "op:5{dt=4}[col{n=a}, col{n=b}]"},
          {"a > b", "op:6{dt=4}[col{n=a}, col{n=b}]"},
          {"a < b", "op:8{dt=4}[col{n=a}, col{n=b}]"},
          {"a IS NULL", "pred:101{dt=4}(col{n=a}, const{t='NULL'})"},
          {"a IS NOT NULL", "pred:100{dt=4}(col{n=a}, const{t='NULL'})"},
          {"a BETWEEN 1 AND 2 + 3",
           "pred:97{dt=4}(col{n=a}, const{t='1' dt=6}, op:1{dt=6}[const{t='2' dt=6}, const{t='3' dt=6}])"},
          {"a NOT BETWEEN b AND c", "pred:103{dt=4}(col{n=a}, col{n=b}, col{n=c})"},
          {"a LIKE 'x%' ESCAPE '\\'",
           "pred:102{dt=4}(col{n=a}, const{t='x%' dt=1 sz=2}, const{t='\\' dt=1 sz=1})"},
          {"a NOT LIKE b", "pred:106{dt=4}(col{n=a}, col{n=b})"},
          {"a IN (1)", "pred:99{dt=4}(col{n=a}, const{t='1' dt=6})"},
          {"a NOT IN (1, b)", "pred:105{dt=4}(col{n=a}, const{t='1' dt=6}, col{n=b})"},
          {"a IN (SELECT b FROM t)",
           "pred:99{dt=4}(col{n=a}, query(clause, clause, clause:107(selcol(col{n=b})), -, "
           "clause(table{n=t}(-, clause, clause)), -, -, -, -, -))"},
          {"a CONTAINS 'x'", "pred:98{dt=4}(col{n=a}, const{t='x' dt=1 sz=1})"},
          {"a DOES NOT CONTAIN 'x'", "pred:104{dt=4}(col{n=a}, const{t='x' dt=1 sz=1})"},
      },
      AllowAll);
}

// The size of a whole number picks its type: 2147483647 is dt=6, one more is dt=7, and
// 9223372036854775808, one past the signed 64-bit maximum, is dt=8. The size of a string is
// counted after doubled quotes are joined, so 'it''s' has sz=4. Five hex digits in X'0AFF1' give
// sz=2, the number of whole pairs, though the text keeps all five.
TEST(ParserExpressionTest, Literals) {
  // The st value of an interval is the sum of its units. The rows give YEAR 4, MONTH 2, DAY 128,
  // HOUR 64, MINUTE 32, SECOND 16 and MSECOND 8, and a range includes the units between its ends.
  // HOUR TO SECOND is therefore 64 + 32 + 16 = 112, and DAY TO MSECOND is 128 + 64 + 32 + 16 + 8 =
  // 248. NULL has no type, so its dump shows no dt.
  ExpectShapes(
      {
          {"2147483647", "const{t='2147483647' dt=6}"},
          {"2147483648", "const{t='2147483648' dt=7}"},
          {"9223372036854775808", "const{t='9223372036854775808' dt=8}"},
          {"12345678901234567890", "const{t='12345678901234567890' dt=8}"},
          {"1.5e3", "const{t='1.5e3' dt=8}"},
          {".5", "const{t='.5' dt=8}"},
          {"'it''s'", "const{t='it's' dt=1 sz=4}"},
          {"''", "const{dt=1}"},
          {"#65", "const{t='A' dt=1 sz=1}"},
          {"X'0AFF1'", "const{t='0AFF1' dt=2 sz=2}"},
          {"TRUE", "const{t='TRUE' dt=4}"},
          {"false", "const{t='false' dt=4}"},
          {"Null", "const{t='Null'}"},
          {"DATE '2020-01-31'", "const{t='2020-01-31' dt=10 sz=10}"},
          {"TIME '10:30'", "const{t='10:30' dt=11 sz=5}"},
          {"TIMESTAMP '2020-01-31 10:30'", "const{t='2020-01-31 10:30' dt=12 sz=16}"},
          {"INTERVAL '5' YEAR", "const{t='5' dt=13 st=4 sz=1}"},
          {"INTERVAL '1-2' YEAR TO MONTH", "const{t='1-2' dt=13 st=6 sz=3}"},
          {"INTERVAL '3' MONTH", "const{t='3' dt=13 st=2 sz=1}"},
          {"INTERVAL '1 2' DAY TO HOUR", "const{t='1 2' dt=14 st=192 sz=3}"},
          {"INTERVAL '1' DAY TO MSECOND", "const{t='1' dt=14 st=248 sz=1}"},
          {"INTERVAL '1' HOUR TO SECOND", "const{t='1' dt=14 st=112 sz=1}"},
          {"INTERVAL '1' MINUTE", "const{t='1' dt=14 st=32 sz=1}"},
          {"INTERVAL '1' SECOND TO MSECOND", "const{t='1' dt=14 st=24 sz=1}"},
          {"INTERVAL '1' MSECOND", "const{t='1' dt=14 st=8 sz=1}"},
          {"?", "param"},
      },
      AllowAll);
}

// Quoting lets a name hold blanks or spell a keyword, and the quotes do not reach the tree. A name
// followed by parentheses that is no built-in becomes function code 95 with its name kept. COLLATE
// becomes a child clause of the column, not an operator above it.
TEST(ParserExpressionTest, References) {
  ExpectShapes(
      {
          {"a", "col{n=a}"},
          {"\"Order Date\"", "col{n=Order Date}"},
          {"\"SELECT\"", "col{n=SELECT}"},
          {"t.a", "col{n=a s=t}"},
          {"t.\"b c\"", "col{n=b c s=t}"},
          {"*", "col{n=*}"},
          {"t.*", "col{n=* s=t}"},
          {"a COLLATE ANSI_CI", "col{n=a}(clause:109(collation{n=ANSI_CI}))"},
          {"f()", "fn:95{n=f}"},
          {"f(1, g(a, b))", "fn:95{n=f}(const{t='1' dt=6}, fn:95{n=g}(col{n=a}, col{n=b}))"},
          // A keyword is a keyword only where the grammar asks for it.
          {"Select_ + \"Date\"", "op:1[col{n=Select_}, col{n=Date}]"},
      },
      AllowAll);
  // With the sort item's flag the reference leaves COLLATE unread.
  EXPECT_EQ(ParseError("a COLLATE x", ParseFlag::CollateToSortItem).Message,
            "Expected end of expression but instead found COLLATE");
}

// A qualifier after a parenthesized subtraction turns code 15 into 16 and gives the node an
// interval type. DAY TO SECOND yields dt=14 with st = 128 + 64 + 32 + 16 = 240, YEAR TO MONTH
// yields dt=13 with st = 4 + 2 = 6. Without a qualifier the node stays a plain subtraction.
TEST(ParserExpressionTest, DateDifferenceNeedsParenthesesAndAQualifier) {
  ExpectShapes(
      {
          {"(d1 - d2) DAY TO SECOND", "op:16{dt=14 st=240 ()}[col{n=d1}, col{n=d2}]"},
          {"(d1 - d2) YEAR TO MONTH", "op:16{dt=13 st=6 ()}[col{n=d1}, col{n=d2}]"},
          {"(a - b)", "op:15{()}[col{n=a}, col{n=b}]"},
      },
      AllowAll);
  // After a parenthesized sum the qualifier is not read at all, so DAY is left over and fails as
  // trailing text rather than as a bad interval.
  EXPECT_EQ(ParseError("(a + b) DAY", AllowAll).Message, "Expected end of expression but instead found DAY");
}

// The parser accepts an aggregate inside an aggregate, as SUM(SUM(x)) shows, so a rule against
// nesting cannot be taken as enforced at this stage. The separator of LIST may follow USING or a
// comma with the same tree, and when it is missing no default argument is added. These nodes carry
// no dt.
TEST(ParserExpressionTest, Aggregates) {
  ExpectShapes(
      {
          {"COUNT(*)", "fn:31(col{n=*})"},
          {"count(t.*)", "fn:31(col{n=* s=t})"},
          {"SUM(SUM(x))", "fn:88(fn:88(col{n=x}))"},
          {"AVG(a) + MIN(b) - MAX(c)", "op:15[op:1[fn:23(col{n=a}), fn:67(col{n=b})], fn:66(col{n=c})]"},
          {"RUNSUM(a) * STDDEV(b)", "op:10[fn:81(col{n=a}), fn:86(col{n=b})]"},
          {"LIST(a)", "fn:61(col{n=a})"},
          {"LIST(a USING ';')", "fn:61(col{n=a}, const{t=';' dt=1 sz=1})"},
          {"LIST(a, ',')", "fn:61(col{n=a}, const{t=',' dt=1 sz=1})"},
          // SUMSQUARE has no word: it is read as a user-defined function.
          {"SUMSQUARE(a)", "fn:95{n=SUMSQUARE}(col{n=a})"},
      },
      AllowAll);
}

// Many functions take either a keyword or a comma between arguments, and the tree does not record
// which was used. Arguments stay in written order: REPLACE has the searched text first and the
// column last. Functions without arguments parse with or without empty parentheses, as PI and PI()
// show.
TEST(ParserExpressionTest, BuiltInFunctions) {
  // Some words choose a function code instead of becoming an argument: EXTRACT(YEAR, d) is code 54
  // and EXTRACT(DAYOFWEEK FROM d) is code 46, each with d as sole argument. TRIM does the same
  // with LEADING, BOTH and TRAILING, and LTRIM(x) gets code 92 with a supplied ' ', the shape of
  // TRIM(LEADING ' ' FROM x). Functions such as ROUND, IF and COALESCE have no dt here.
  ExpectShapes(
      {
          {"LOWER(a)", "fn:65{dt=1}(col{n=a})"},
          {"ucase(a)", "fn:96{dt=1}(col{n=a})"},
          {"LEFT(a FOR 2)", "fn:59{dt=1}(col{n=a}, const{t='2' dt=6})"},
          {"RIGHT(a, 2)", "fn:77{dt=1}(col{n=a}, const{t='2' dt=6})"},
          {"CONCAT(a WITH b)", "fn:28{dt=1}(col{n=a}, col{n=b})"},
          {"CHAR_LENGTH(a)", "fn:60{dt=6}(col{n=a})"},
          {"SUBSTRING(a FROM 2)", "fn:87{dt=1}(col{n=a}, const{t='2' dt=6})"},
          {"SUBSTR(a, 2, 3)", "fn:87{dt=1}(col{n=a}, const{t='2' dt=6}, const{t='3' dt=6})"},
          {"REPLACE('a' WITH 'b' IN c)", "fn:76{dt=1}(const{t='a' dt=1 sz=1}, const{t='b' dt=1 sz=1}, col{n=c})"},
          {"POSITION('a' IN b)", "fn:71{dt=6}(const{t='a' dt=1 sz=1}, col{n=b})"},
          {"OCCURS('a', b)", "fn:69{dt=6}(const{t='a' dt=1 sz=1}, col{n=b})"},
          {"CAST(a AS INTEGER)", "fn:25(col{n=a}, type{dt=6})"},
          {"CAST(a, VARCHAR)", "fn:25(col{n=a}, type{dt=1}(-, -))"},
          {"TRIM(LEADING '0' FROM a)", "fn:92{dt=1}(const{t='0' dt=1 sz=1}, col{n=a})"},
          {"TRIM(BOTH ' ', a)", "fn:91{dt=1}(const{t=' ' dt=1 sz=1}, col{n=a})"},
          {"TRIM(TRAILING 'x' FROM a)", "fn:93{dt=1}(const{t='x' dt=1 sz=1}, col{n=a})"},
          {"LTRIM(x)", "fn:92{dt=1}(const{t=' ' dt=1 sz=1}, col{n=x})"},
          {"ALLTRIM(x)", "fn:91{dt=1}(const{t=' ' dt=1 sz=1}, col{n=x})"},
          {"EXTRACT(DAYOFWEEK FROM d)", "fn:46{dt=6}(col{n=d})"},
          {"EXTRACT(YEAR, d)", "fn:54{dt=6}(col{n=d})"},
          {"ROUND(a)", "fn:78(col{n=a})"},
          {"ROUND(a TO 2)", "fn:78(col{n=a}, const{t='2' dt=6})"},
          {"TRUNC(a, 2)", "fn:94(col{n=a}, const{t='2' dt=6})"},
          {"ATAN2(a, b)", "fn:22{dt=8}(col{n=a}, col{n=b})"},
          {"CEIL(a) + FLOOR(b)", "op:1{dt=7}[fn:26{dt=7}(col{n=a}), fn:55{dt=7}(col{n=b})]"},
          {"PI", "fn:70{dt=8}"},
          {"PI()", "fn:70{dt=8}"},
          {"POWER(a TO 2)", "fn:72{dt=8}(col{n=a}, const{t='2' dt=6})"},
          {"RAND", "fn:74{dt=8}"},
          {"RAND()", "fn:74{dt=8}"},
          {"RAND(10)", "fn:74{dt=8}(const{t='10' dt=6})"},
          {"RAND(RANGE 10)", "fn:74{dt=8}(const{t='10' dt=6})"},
          {"SIGN(a)", "fn:83{dt=6}(col{n=a})"},
          {"IF(a = 1 THEN 'x' ELSE 'y')",
           "fn:58(op:4{dt=4}[col{n=a}, const{t='1' dt=6}], const{t='x' dt=1 sz=1}, const{t='y' dt=1 sz=1})"},
          {"IFNULL(a, 0, 1)", "fn:57(col{n=a}, const{t='0' dt=6}, const{t='1' dt=6})"},
          {"NULLIF(a, '')", "fn:68(col{n=a}, const{dt=1})"},
          {"EXISTS(SELECT * FROM t)",
           "fn:43{dt=4}(query(clause, clause, clause:107(selcol{t='*'}(col{n=*})), -, "
           "clause(table{n=t}(-, clause, clause)), -, -, -, -, -))"},
          {"COALESCE(a, b, 0)", "fn:27(col{n=a}, col{n=b}, const{t='0' dt=6})"},
          {"ERRORCODE() + LENGTH(ERRORMSG)", "op:1{dt=6}[fn:41{dt=6}, fn:60{dt=6}(fn:42{dt=1})]"},
          {"ABORTED AND LOADINGUPDATES()", "op:2{dt=4}[fn:17{dt=4}, fn:62{dt=4}]"},
          {"BOF(c) OR EOF(\"c 2\")", "op:14{dt=4}[fn:24{dt=4}(cursor{n=c}), fn:40{dt=4}(cursor{n=c 2})]"},
          {"ROWCOUNT(c) + ROWSAFFECTED(s)", "op:1{dt=6}[fn:79{dt=6}(cursor{n=c}), fn:80{dt=6}(stmtref{n=s})]"},
          {"SENSITIVE(c)", "fn:82{dt=4}(cursor{n=c})"},
          {"CURRENT_DATABASE", "fn:32{dt=1}"},
          {"CURRENT_DATE", "fn:33{dt=10}"},
          {"CURRENT_TIME()", "fn:35{dt=11}"},
          {"CURRENT_TIMESTAMP(UTC)", "fn:36{dt=12}(const{t='UTC'})"},
          {"CURRENT_GUID", "fn:34{dt=1 st=140 sz=38}"},
          {"CURRENT_USER()", "fn:37{dt=1}"},
          {"CURRENT_VERSION", "fn:38{dt=9 sc=2}"},
      },
      AllowAll);
}

// CASE becomes function 56 over two parallel lists, conditions under 135 and results under 136,
// matched by position. A TRUE constant with code 139 closes the conditions and pairs with the ELSE
// result, or with a NULL when ELSE is missing. Both lists thus have equal length: two WHEN
// branches and an ELSE give three entries in each.
TEST(ParserExpressionTest, Case) {
  ExpectShapes(
      {
          // Conditions (x = 1, TRUE) and results ('a', NULL); the operand is
          // copied into each comparison.
          {"CASE x WHEN 1 THEN 'a' END",
           "fn:56(fn:135(op:4{dt=4}[col{n=x}, const{t='1' dt=6}], const:139{t='TRUE' dt=4}), "
           "fn:136(const{t='a' dt=1 sz=1}, const{t='NULL'}))"},
          {"CASE WHEN a > 1 THEN b WHEN c THEN d ELSE e END",
           "fn:56(fn:135(op:6{dt=4}[col{n=a}, const{t='1' dt=6}], col{n=c}, const:139{t='TRUE' dt=4}), "
           "fn:136(col{n=b}, col{n=d}, col{n=e}))"},
          {"CASE t.x + 1 WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'c' END",
           "fn:56(fn:135(op:4{dt=4}[op:1[col{n=x s=t}, const{t='1' dt=6}], const{t='1' dt=6}], "
           "op:4{dt=4}[op:1[col{n=x s=t}, const{t='1' dt=6}], const{t='2' dt=6}], const:139{t='TRUE' dt=4}), "
           "fn:136(const{t='a' dt=1 sz=1}, const{t='b' dt=1 sz=1}, const{t='c' dt=1 sz=1}))"},
      },
      AllowAll);
}

// Argument places are fixed, so a missing part leaves a dash: DECIMAL(10) has the precision and an
// empty scale, and CLOB COLLATE ANSI has an empty length before the collation. CHAR and BYTE
// without a length get a supplied 1, while VARCHAR and VARBYTE leave it empty. The () mark appears
// only where parentheses were written, which keeps CHAR distinct from CHAR(1).
TEST(ParserExpressionTest, DataTypes) {
  ExpectShapes(
      {
          {"CAST(a AS BOOL)", "fn:25(col{n=a}, type{dt=4})"},
          {"CAST(a AS SMALLINT)", "fn:25(col{n=a}, type{dt=5})"},
          {"CAST(a AS INT)", "fn:25(col{n=a}, type{dt=6})"},
          {"CAST(a AS BIGINT)", "fn:25(col{n=a}, type{dt=7})"},
          {"CAST(a AS DECIMAL)", "fn:25(col{n=a}, type{dt=9}(-, -))"},
          {"CAST(a AS NUMERIC(10, 2))", "fn:25(col{n=a}, type{dt=9 ()}(const{t='10' dt=6}, const{t='2' dt=6}))"},
          {"CAST(a AS DECIMAL(10))", "fn:25(col{n=a}, type{dt=9 ()}(const{t='10' dt=6}, -))"},
          {"CAST(a AS FLOAT)", "fn:25(col{n=a}, type{dt=8})"},
          {"CAST(a AS FLOAT(15))", "fn:25(col{n=a}, type{dt=8 ()}(const{t='15' dt=6}, -))"},
          {"CAST(a AS DOUBLE PRECISION)", "fn:25(col{n=a}, type{dt=8})"},
          {"CAST(a AS CHAR)", "fn:25(col{n=a}, type{dt=1 st=130}(const{t='1' dt=6}, -))"},
          {"CAST(a AS CHARACTER(10) COLLATE DEU_CI)",
           "fn:25(col{n=a}, type{dt=1 st=130 ()}(const{t='10' dt=6}, collation{n=DEU_CI}))"},
          {"CAST(a AS CHAR VARYING(5))", "fn:25(col{n=a}, type{dt=1 ()}(const{t='5' dt=6}, -))"},
          {"CAST(a AS CHARACTER VARYING)", "fn:25(col{n=a}, type{dt=1}(-, -))"},
          {"CAST(a AS VARCHAR(20) COLLATE ANSI)",
           "fn:25(col{n=a}, type{dt=1 ()}(const{t='20' dt=6}, collation{n=ANSI}))"},
          {"CAST(a AS CHARACTER LARGE OBJECT)", "fn:25(col{n=a}, type{dt=3 st=150}(-, -))"},
          {"CAST(a AS CLOB COLLATE ANSI)", "fn:25(col{n=a}, type{dt=3 st=150}(-, collation{n=ANSI}))"},
          {"CAST(a AS GUID)", "fn:25(col{n=a}, type{dt=1 st=140 sz=38}(-, -))"},
          {"CAST(a AS BYTE)", "fn:25(col{n=a}, type{dt=2 st=130}(const{t='1' dt=6}))"},
          {"CAST(a AS BYTE VARYING(8))", "fn:25(col{n=a}, type{dt=2 ()}(const{t='8' dt=6}))"},
          {"CAST(a AS VARBYTE)", "fn:25(col{n=a}, type{dt=2}(-))"},
          {"CAST(a AS BINARY LARGE OBJECT)", "fn:25(col{n=a}, type{dt=3})"},
          {"CAST(a AS BLOB)", "fn:25(col{n=a}, type{dt=3})"},
          {"CAST(a AS DATE)", "fn:25(col{n=a}, type{dt=10})"},
          {"CAST(a AS TIME)", "fn:25(col{n=a}, type{dt=11})"},
          {"CAST(a AS TIMESTAMP)", "fn:25(col{n=a}, type{dt=12})"},
          {"CAST(a AS INTERVAL DAY TO MINUTE)", "fn:25(col{n=a}, type{dt=14 st=224})"},
      },
      AllowAll);
}

// The data-type production on its own: the optional and length-required
// switches of column definitions and declarations.
TEST(ParserExpressionTest, DataTypeSwitches) {
  // One parser serves several texts in turn. Each SetText is followed by Init before anything is
  // parsed.
  TVXLCompiledExpr Expression;
  TVXLExprParser Parser;
  TVXLExprToken Token;

  Expression.SetText("VARCHAR");
  Parser.Init(Expression);
  // With both switches off a bare VARCHAR passes. The same text fails further down, where the
  // second argument is true.
  EXPECT_TRUE(Parser.ParseDataType(Token, false, false));

  Expression.SetText("NOTATYPE");
  Parser.Init(Expression);
  // A token of its own, since the one above was already filled by VARCHAR and could not show that
  // nothing was written.
  TVXLExprToken Untouched;
  // With the third argument true, a word that is no type returns false instead of raising an
  // error, as CAST(a AS FOO) does. The word stays the current token and the type stays 0, so a
  // caller can go on to read it as something else.
  EXPECT_FALSE(Parser.ParseDataType(Untouched, false, true));
  EXPECT_TRUE(Parser.IsKeyword("NOTATYPE"));
  EXPECT_EQ(Untouched.DataType, 0);

  // Column definitions need a length for the varying types.
  for (const auto& [Text, Message] : {std::pair{"VARCHAR", "Missing ("},
                                      std::pair{"VARBYTE NOT NULL", "Expected ( but instead found NOT"}}) {
    Expression.SetText(Text);
    Parser.Init(Expression);
    // A fresh token per row keeps whatever a failing parse filled in from reaching the next one.
    TVXLExprToken Column;
    try {
      Parser.ParseDataType(Column, true, false);
      // Reached only when no exception came. It records a failure without leaving the loop, so the
      // other row still runs.
      ADD_FAILURE() << Text;
    } catch (const EVXLException& E) {
      // The exception wraps the message in a full sentence that ends with it in parentheses, so
      // the search includes those: for VARCHAR it looks for "(Missing ()". The text ends there,
      // hence Missing, while VARBYTE has NOT next and gives the Expected form.
      EXPECT_NE(E.ErrorMessage().find(std::string("(") + Message + ")"), std::string::npos) << E.ErrorMessage();
    }
  }
}

TEST(ParserExpressionTest, RoutineCall) {
  TVXLCompiledExpr Expression;
  TVXLExprParser Parser;
  for (const auto& [Text, Tree] :
       {std::pair{"p", "call{n=p}"}, std::pair{"p()", "call{n=p}"},
        std::pair{"p(1, a + b)", "call{n=p}(const{t='1' dt=6}, op:1[col{n=a}, col{n=b}])"}}) {
    Expression.SetText(Text);
    Parser.Init(Expression);
    // The returned pointer owns the tree and lives until the end of this statement, long enough
    // for Dump to read it.
    EXPECT_EQ(Dump(Parser.ParseRoutineCall(0).get()), Tree);
    // Being at the end shows that the closing parenthesis was read as part of the call. Comparing
    // the trees alone would not reveal a leftover token.
    EXPECT_TRUE(Parser.IsKind(LexEnd));
  }
}

// Stored texts (defaults, checks, view queries) are the source exactly as
// written, up to the token after them.
TEST(ParserExpressionTest, MarkedTextIsTheSourceAsWritten) {
  TVXLCompiledExpr Expression;
  TVXLExprParser Parser;
  // The comments and the CR LF lie between the value and NOT, so they test what the marked text
  // keeps besides tokens.
  Expression.SetText("DEFAULT Current_Date -- today\r\n  /* x */ NOT NULL");
  Parser.Init(Expression);
  Parser.SkipKeyword("DEFAULT");
  // The mark is set at the current token. It has to come after DEFAULT is skipped, or the keyword
  // would be part of the stored text, and before the value is parsed, or the value would be
  // missing from it.
  Parser.MarkTextStart();
  // Parsing at the additive level stops before NOT, which belongs to the column definition and not
  // to the default.
  Parser.ParseAdditive(0);
  // The text runs up to the first character of NOT, so it includes the trailing comments, line
  // break and blank, and keeps the case of Current_Date.
  EXPECT_EQ(Parser.GetMarkedText(), "Current_Date -- today\r\n  /* x */ ");

  Expression.SetText("CHECK (a > 0)\n");
  Parser.Init(Expression);
  Parser.SkipKeyword("CHECK");
  Parser.MarkTextStart();
  Parser.ParseOr(0);
  EXPECT_TRUE(Parser.IsKind(LexEnd));
  // With no token left, the marked text reaches the end of the source and includes the final line
  // break.
  EXPECT_EQ(Parser.GetMarkedText(), "(a > 0)\n");
}

TEST(ParserExpressionTest, TokensCarryTheirSourcePosition) {
  // The text mixes CR LF, a lone LF and a tab to pin down how each one counts.
  const auto Root = Parse("a +\r\n  f(\n\tb)", AllowAll);
  EXPECT_EQ(Root->Line, 1);
  // An operator node has the position of its sign, not of its left operand, which starts at column
  // 1.
  EXPECT_EQ(Root->Column, 3);  // the operator
  EXPECT_EQ(Root->Left->Line, 1);
  EXPECT_EQ(Root->Left->Column, 1);
  EXPECT_EQ(Root->Right->Line, 2);
  EXPECT_EQ(Root->Right->Column, 3);
  EXPECT_EQ(Root->Right->Arg(0)->Line, 3);
  // A tab counts as one column, which puts b at column 2 however wide an editor shows the tab.
  EXPECT_EQ(Root->Right->Arg(0)->Column, 2);
}

TEST(ParserExpressionTest, WildcardOnlyWhereAllowedAndNeverUnderAnOperator) {
  // Wildcards are allowed here, so the rows using these flags fail because of where the star
  // stands, not for want of permission.
  constexpr TVXLParseFlags Star = ParseFlag::Wildcard | ParseFlag::TableQualifier | ParseFlag::Aggregates;
  EXPECT_EQ(ParseAndDump("t.*", Star), "col{n=* s=t}");
  struct Case {
    const char* Text;
    TVXLParseFlags Flags;
    // The token the message must name. A star as left operand has already been read when the
    // operator appears, so * + 1 names the +. A star in a right operand, in parentheses, after a
    // minus or as an argument is rejected itself, so 1 + * names the star.
    const char* Found;
  };
  for (const Case& C : {Case{"*", 0, "*"}, Case{"t.*", ParseFlag::TableQualifier, "*"}, Case{"* + 1", Star, "+"},
                        Case{"1 + *", Star, "*"}, Case{"* = 1", Star, "="}, Case{"* OR a", Star, "OR"},
                        Case{"* IS NULL", Star, "IS"}, Case{"(*)", Star, "*"}, Case{"-*", Star, "*"},
                        Case{"SUM(*)", Star, "*"}, Case{"f(*)", Star, "*"}}) {
    SCOPED_TRACE(C.Text);
    EXPECT_EQ(ParseError(C.Text, C.Flags).Message,
              std::string("Invalid expression ") + C.Found + " found, columns wildcard (*) not allowed");
  }
}

// A compiled expression that parses its text as an expression.
class TExpressionUnderTest : public TVXLCompiledExpr {
 public:
  // Keeps a reference to the parser, so the parser must outlive this object.
  explicit TExpressionUnderTest(TVXLExprParser& Parser) : Parser_(Parser) {}
  // Reached through Prepare, and the returned pointer hands the tree over to the caller.
  std::unique_ptr<TVXLExprToken> Parse() override {
    // Points the parser at this object's current text. Without it a second Prepare would not start
    // on the text set since the first.
    Parser_.Init(*this);
    return Parser_.ParseExpression(ParseFlags::CatalogExpression);
  }
  std::string GetDescription() const override { return "constraint"; }

 private:
  TVXLExprParser& Parser_;
};

TEST(ParserExpressionTest, PreparesACompiledExpressionAndReportsThroughIt) {
  // Declared before the expression that refers to it, so it is destroyed after it.
  TVXLExprParser Parser;
  TExpressionUnderTest Expression(Parser);
  Expression.SetText("Qty > 0 AND Qty < 100");
  Expression.Prepare();
  // A fatal check, because the next statement dumps the tree and there would be none to dump.
  ASSERT_TRUE(Expression.Prepared());
  EXPECT_EQ(Dump(Expression.Root()),
            "op:2{dt=4}[op:6{dt=4}[col{n=Qty}, const{t='0' dt=6}], op:8{dt=4}[col{n=Qty}, const{t='100' dt=6}]]");

  // The error names the expression's kind and honours its position override.
  Expression.SetText("Qty >\n  ) AND 1");
  Expression.ErrorLineOverride = 9;
  try {
    Expression.Prepare();
    ADD_FAILURE() << "prepared";
  } catch (const EVXLException& E) {
    // The doubled parenthesis at the end is right: the first is the offending token, the second
    // closes the wrapped message.
    EXPECT_EQ(E.ErrorMessage(),
              "An error was found in the constraint at line 9 and column 3 (Expected expression but instead found ))");
    EXPECT_EQ(E.ErrorLine(), 9);
    EXPECT_EQ(E.ErrorColumn(), 3);
  }
  // The earlier text was prepared successfully, so these checks also show that its tree does not
  // survive the new text and its failed parse.
  EXPECT_FALSE(Expression.Prepared());
  EXPECT_EQ(Expression.Root(), nullptr);

  // The parser starts afresh on the next text.
  Expression.ErrorLineOverride = 0;
  Expression.SetText("a = 1");
  Expression.Prepare();
  EXPECT_EQ(Dump(Expression.Root()), "op:4{dt=4}[col{n=a}, const{t='1' dt=6}]");
}

// Every error is one of the three forms, at the current token's line and
// column; a failing parse frees what it built (the sanitizer build checks).
TEST(ParserExpressionTest, ErrorMessagesWithLineAndColumn) {
  // A row for parses that must fail. It has its own flags because several errors come from a
  // permission that is not given: a CONTAINS 'x' parses under AllowAll and fails with 0.
  struct Case {
    const char* Text;
    TVXLParseFlags Flags;
    // The bare message, without the sentence about kind, line and column that Prepare's exception
    // puts around it.
    const char* Message;
    int32_t Line;
    int32_t Column;
  };
  // The first error ends the parse, so "a b c" names only b. Where several continuations are
  // possible the message lists them, and the list follows the context: after MINUTE TO it offers
  // just SECOND and MSECOND. In the long CASE row column 59 is the parenthesis right after FOR,
  // where SUBSTRING still needs its length.
  const Case Cases[] = {
      {"a b", AllowAll, "Expected end of expression but instead found b", 1, 3},
      {"a b c", AllowAll, "Expected end of expression but instead found b", 1, 3},
      {"t.a.b", AllowAll, "Expected end of expression but instead found .", 1, 4},
      {"a +", AllowAll, "Missing expression", 1, 3},
      {"a = 1 AND\r\n\r\n", AllowAll, "Missing expression", 3, 1},
      {"a +\n  (b *\n    )", AllowAll, "Expected expression but instead found )", 3, 5},
      {"- -1", AllowAll, "Expected expression but instead found -", 1, 3},
      {"(a", AllowAll, "Missing )", 1, 2},
      {"(a b", AllowAll, "Expected ) but instead found b", 1, 4},
      {"a | b", AllowAll, "Expected | but instead found b", 1, 5},
      {"x NOT y", AllowAll, "Expected BETWEEN, LIKE, IN but instead found y", 1, 7},
      {"a IS x", AllowAll, "Expected NULL, NOT but instead found x", 1, 6},
      {"a IS NOT x", AllowAll, "Expected NULL but instead found x", 1, 10},
      {"a BETWEEN 1 OR 2", AllowAll, "Expected AND but instead found OR", 1, 13},
      {"a IN ()", AllowAll, "Expected expression but instead found )", 1, 7},
      {"a IN 1", AllowAll, "Expected ( but instead found 1", 1, 6},
      {"a CONTAINS 'x'", 0, "Invalid expression CONTAINS found, CONTAINS and DOES NOT CONTAIN operators not allowed",
       1, 3},
      {"a DOES NOT CONTAIN 'x'", 0,
       "Invalid expression DOES found, CONTAINS and DOES NOT CONTAIN operators not allowed", 1, 3},
      {"SUM(a)", 0, "Invalid expression SUM found, aggregate functions not allowed", 1, 1},
      {"?", 0, "Invalid expression ? found, dynamic parameter references not allowed", 1, 1},
      {"a = f(1)", ParseFlags::ColumnDefault,
       "Invalid expression f found, user-defined function references not allowed", 1, 5},
      {"EXISTS(SELECT a FROM t)", 0, "Invalid expression SELECT found, query expression not allowed", 1, 8},
      {"ERRORCODE", 0, "Invalid expression ERRORCODE found, exception handling statements and functions not allowed",
       1, 1},
      {"t.a", 0, "Invalid expression . found, table qualifier not allowed", 1, 2},
      {"t.+", AllowAll, "Expected column name but instead found +", 1, 3},
      {"1e", AllowAll, "Expected numeric constant but instead found 1e", 1, 1},
      {"1.2.3", AllowAll, "Expected numeric constant but instead found 1.2.3", 1, 1},
      {"#256", AllowAll, "Expected character constant but instead found #256", 1, 1},
      {"#", AllowAll, "Expected character constant but instead found #", 1, 1},
      {"TRIM(' ' FROM x)", AllowAll, "Expected LEADING, TRAILING, BOTH but instead found ' '", 1, 6},
      {"LEFT(a 2)", AllowAll, "Expected FOR or , but instead found 2", 1, 8},
      {"REPLACE(a, b c)", AllowAll, "Expected IN or , but instead found c", 1, 14},
      {"CAST(a VARCHAR)", AllowAll, "Expected AS or , but instead found VARCHAR", 1, 8},
      {"CAST(a AS FOO)", AllowAll, "Expected data type but instead found FOO", 1, 11},
      {"CAST(a AS DOUBLE)", AllowAll, "Expected PRECISION but instead found )", 1, 17},
      {"EXTRACT(CENTURY FROM d)", AllowAll,
       "Expected YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, MSECOND but instead found "
       "CENTURY",
       1, 9},
      {"IF(a, b)", AllowAll, "Expected ELSE or , but instead found )", 1, 8},
      {"BOF(1)", AllowAll, "Expected cursor name but instead found 1", 1, 5},
      {"ROWSAFFECTED()", AllowAll, "Expected statement name but instead found )", 1, 14},
      {"LEFT", AllowAll, "Missing (", 1, 4},
      {"CASE WHEN a THEN 1", AllowAll, "Missing END", 1, 18},
      {"CASE a THEN 1 END", AllowAll, "Expected WHEN but instead found THEN", 1, 8},
      {"INTERVAL '5'", AllowAll, "Missing YEAR, MONTH, DAY, HOUR, MINUTE, SECOND, MSECOND", 1, 12},
      {"INTERVAL '5' YEAR TO DAY", AllowAll, "Expected MONTH but instead found DAY", 1, 22},
      {"INTERVAL '5' DAY TO DAY", AllowAll, "Expected HOUR, MINUTE, SECOND, MSECOND but instead found DAY", 1, 21},
      {"INTERVAL '5' HOUR TO x", AllowAll, "Expected MINUTE, SECOND, MSECOND but instead found x", 1, 22},
      {"INTERVAL '5' MINUTE TO HOUR", AllowAll, "Expected SECOND, MSECOND but instead found HOUR", 1, 24},
      {"INTERVAL '5' SECOND TO MINUTE", AllowAll, "Expected MSECOND but instead found MINUTE", 1, 24},
      {"a COLLATE 1", AllowAll, "Expected collation name but instead found 1", 1, 11},
      // A token over a line break is reported where it starts.
      {"a 'x\ny'", AllowAll, "Expected end of expression but instead found 'x\ny'", 1, 3},
      // Scanner errors come out in the same form.
      {"a = 'open", AllowAll, "Missing '", 1, 9},
      {"a /* open", AllowAll, "Missing /", 1, 9},
      // Partly built trees of every level are freed on the way out.
      {"f(a, CASE WHEN x THEN COUNT(*) ELSE SUBSTRING(a FROM 1 FOR) END, 3)", AllowAll,
       "Expected expression but instead found )", 1, 59},
      {"NOT (a + b * c - d IN (1, 2, CAST(x AS CHAR(1 COLLATE", AllowAll, "Expected ) but instead found COLLATE",
       1, 47},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Text);
    // Returns the failure as data, which lets message, line and column be checked separately, so
    // one wrong value does not hide the others.
    const TParseError E = ParseError(C.Text, C.Flags);
    EXPECT_EQ(E.Message, C.Message);
    EXPECT_EQ(E.Line, C.Line);
    EXPECT_EQ(E.Column, C.Column);
  }
}

}  // namespace
}  // namespace parser_test
}  // namespace vxl
