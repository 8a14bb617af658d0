/*
 * Scans short SQL texts and checks the kind, raw text, value and position of the tokens, and the
 * error raised for a token left open. Start already makes the first token current, so the tests
 * call NextToken only to move past it, and a scan ends when the current kind is LexEnd. Scan
 * copies the tokens of a text into a vector for whole-list comparison, and Shapes reduces that
 * list to kinds and raw texts. Lines and columns count from 1.
 */
#include "sql/vxllexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/vxlerror.h"

namespace vxl {
namespace lexer_test {
namespace {

// A copy of one token's details, needed because the lexer exposes just its current token and moves
// on with NextToken.
struct ScannedToken {
  int Kind;
  std::string Text;
  std::string Value;
  int32_t Line;
  int32_t Column;

  // Compares all five fields, so a single EXPECT_EQ on two vectors also checks values and
  // positions.
  bool operator==(const ScannedToken&) const = default;
};

// Lets a failed comparison print readable tokens; the test library finds it through the namespace
// of ScannedToken.
std::ostream& operator<<(std::ostream& Out, const ScannedToken& T) {
  return Out << "{" << T.Kind << ", [" << T.Text << "], [" << T.Value << "], " << T.Line << ":" << T.Column << "}";
}

// Every token of Text up to (not including) the end token.
std::vector<ScannedToken> Scan(const std::string& Text) {
  TVXLLexer Lexer;
  Lexer.Start(Text);
  std::vector<ScannedToken> Tokens;
  // The kind is tested before NextToken is called, so a text without tokens gives an empty vector.
  while (!Lexer.IsKind(LexEnd)) {
    Tokens.push_back({Lexer.TokenKind(), Lexer.GetTokenText(), Lexer.GetTokenValue(), Lexer.TokenLine(),
                      Lexer.TokenColumn()});
    Lexer.NextToken();
  }
  return Tokens;
}

// Kinds and raw texts only.
std::vector<std::pair<int, std::string>> Shapes(const std::string& Text) {
  std::vector<std::pair<int, std::string>> Result;
  for (const ScannedToken& T : Scan(Text)) Result.emplace_back(T.Kind, T.Text);
  return Result;
}

TEST(LexerTest, BlankAndCommentOnlyTextsEndAtOnce) {
  for (const char* Text : {"", "   ", "\r\n\t", "-- nothing", "/* a\r\nb */", " /**/ --x\n/* */ "}) {
    SCOPED_TRACE(Text);
    TVXLLexer Lexer;
    Lexer.Start(Text);
    EXPECT_EQ(Lexer.TokenKind(), LexEnd);
    // Asking for more at the end must keep returning LexEnd instead of running past the text.
    EXPECT_EQ(Lexer.NextToken(), LexEnd);
  }
}

// A punctuation character has its own character code as kind, so <= and || come out as two tokens.
// Digits alone give kind 6, and a point or exponent gives 7, even in 1.2.3 or an unfinished 1e. An
// X starts a byte string only when a quote follows directly, and the raw text then leaves out the
// X.
TEST(LexerTest, TokenKindsAndBoundaries) {
  using Shape = std::vector<std::pair<int, std::string>>;
  struct Case {
    const char* Text;
    Shape Expected;
  };
  const Case Cases[] = {
      {"a--b", {{1, "a"}}},
      {"a-b", {{1, "a"}, {'-', "-"}, {1, "b"}}},
      {"a/*x*/b", {{1, "a"}, {1, "b"}}},
      {"a/b", {{1, "a"}, {'/', "/"}, {1, "b"}}},
      {"_x9 y_", {{1, "_x9"}, {1, "y_"}}},
      {"caf\xE9 \xC9t\xE9", {{1, "caf\xE9"}, {1, "\xC9t\xE9"}}},
      {"12 1.5 1e5 1E+5 1.2.3", {{6, "12"}, {7, "1.5"}, {7, "1e5"}, {7, "1E+5"}, {7, "1.2.3"}}},
      {"1+2", {{6, "1"}, {'+', "+"}, {6, "2"}}},
      {"1e-2-3", {{7, "1e-2"}, {'-', "-"}, {6, "3"}}},
      {".5 5. 5.e3 1e", {{7, ".5"}, {7, "5."}, {7, "5.e3"}, {7, "1e"}}},
      // After a leading '.', a second '.' ends the number.
      {".5.3", {{7, ".5"}, {7, ".3"}}},
      {". 5", {{'.', "."}, {6, "5"}}},
      {"t.a", {{1, "t"}, {'.', "."}, {1, "a"}}},
      {"#65 # #x", {{5, "#65"}, {5, "#"}, {5, "#"}, {1, "x"}}},
      {"X'0AFF' x'' X xy Xyz x1", {{8, "'0AFF'"}, {8, "''"}, {1, "X"}, {1, "xy"}, {1, "Xyz"}, {1, "x1"}}},
      {"<= <> || ;", {{'<', "<"}, {'=', "="}, {'<', "<"}, {'>', ">"}, {'|', "|"}, {'|', "|"}, {';', ";"}}},
      {"(?,*)", {{'(', "("}, {'?', "?"}, {',', ","}, {'*', "*"}, {')', ")"}}},
      // Characters above 127 that are not letters are punctuation.
      {"\x80\xD7", {{0x80, "\x80"}, {0xD7, "\xD7"}}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Text);
    EXPECT_EQ(Shapes(C.Text), C.Expected);
  }
}

// Inside quotes, a doubled quote of the enclosing sort becomes one character, while the other sort
// is kept as written. The value of a byte string is its digits without X and quotes; a character
// code keeps its #.
TEST(LexerTest, QuotedTokenValues) {
  struct Case {
    const char* Text;
    int Kind;
    const char* Value;
  };
  const Case Cases[] = {
      {"'it''s'", LexString, "it's"},
      {"''", LexString, ""},
      {"''''", LexString, "'"},
      {"'say \"\"hi\"\"'", LexString, "say \"\"hi\"\""},
      {"\"a\"\"b\"", LexQuotedIdentifier, "a\"b"},
      {"\"a''b\"", LexQuotedIdentifier, "a'b"},
      {"\"Order Lines\"", LexQuotedIdentifier, "Order Lines"},
      {"X'0AFF'", LexBytes, "0AFF"},
      {"#65", LexCharCode, "#65"},
      {"Select", LexIdentifier, "Select"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Text);
    const std::vector<ScannedToken> Tokens = Scan(C.Text);
    // Stops here on a wrong count, because the checks below index Tokens[0].
    ASSERT_EQ(Tokens.size(), 1u);
    EXPECT_EQ(Tokens[0].Kind, C.Kind);
    EXPECT_EQ(Tokens[0].Value, C.Value);
  }
}

TEST(LexerTest, PositionsAcrossLines) {
  // CR LF, a lone CR and a lone LF each end one line; a string over a line
  // break is one token and the lines inside it count; so do the lines of a
  // block comment and of a byte string.
  const std::string Text =
      "a\r\n"
      "  bb\r"
      "c 'x\r\ny' d\n"
      "/* 1\n2 */ e -- f\n"
      "\tX'0\n1' g";
  const std::vector<ScannedToken> Expected = {
      {1, "a", "a", 1, 1},
      {1, "bb", "bb", 2, 3},
      {1, "c", "c", 3, 1},
      {3, "'x\r\ny'", "x\r\ny", 3, 3},
      {1, "d", "d", 4, 4},
      {1, "e", "e", 6, 6},
      {8, "'0\n1'", "0\n1", 7, 3},
      {1, "g", "g", 8, 4},
  };
  EXPECT_EQ(Scan(Text), Expected);
}

TEST(LexerTest, EndTokenColumnIsTheLastCharacterOfTheLastLine) {
  TVXLLexer Lexer;
  Lexer.Start("x\nabc");
  Lexer.NextToken();
  Lexer.NextToken();
  ASSERT_TRUE(Lexer.IsKind(LexEnd));
  EXPECT_EQ(Lexer.TokenLine(), 2);
  EXPECT_EQ(Lexer.TokenColumn(), 3);

  Lexer.Start("abc\n");
  Lexer.NextToken();
  ASSERT_TRUE(Lexer.IsKind(LexEnd));
  EXPECT_EQ(Lexer.TokenLine(), 2);
  EXPECT_EQ(Lexer.TokenColumn(), 1);
}

TEST(LexerTest, UnclosedTokensRaiseMissingWhereTheTextStops) {
  struct Case {
    const char* Text;
    const char* Missing;
    int32_t Line;
    int32_t Column;
  };
  const Case Cases[] = {
      {"a /* b\n cd", "/", 2, 3},
      {"'it''s", "'", 1, 6},
      {"x\n'ab\ncd", "'", 3, 2},
      {"X'0AF", "'", 1, 5},
      {"\"name", "\"", 1, 5},
      // A quoted identifier stays on one line: the error is at the break.
      {"a \"na\r\nme\"", "\"", 1, 6},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Text);
    try {
      // The result is dropped because the exception comes out of Start or NextToken inside Scan.
      Scan(C.Text);
      FAIL() << "no error";
    } catch (const EVXLException& E) {
      EXPECT_EQ(E.ErrorCode(), 700);
      EXPECT_EQ(E.ErrorLine(), C.Line);
      EXPECT_EQ(E.ErrorColumn(), C.Column);
      EXPECT_EQ(E.ErrorMessage(), "An error was found in the expression at line " + std::to_string(C.Line) +
                                      " and column " + std::to_string(C.Column) + " (Missing " + C.Missing + ")");
    }
  }
}

TEST(LexerTest, KeywordsMatchUnquotedWordsInAnyCase) {
  for (const char* Text : {"select", "SELECT", "Select"}) {
    TVXLLexer Lexer;
    Lexer.Start(Text);
    EXPECT_TRUE(Lexer.IsKeyword("SELECT")) << Text;
    // One word longer and one shorter than the token show that the whole word is compared, not a
    // prefix.
    EXPECT_FALSE(Lexer.IsKeyword("SELECTS")) << Text;
    EXPECT_FALSE(Lexer.IsKeyword("SELEC")) << Text;
  }
  TVXLLexer Lexer;
  Lexer.Start("\"SELECT\" 'SELECT'");
  // Quoting keeps a word an identifier but stops it from being a keyword, so a reserved word can
  // serve as a name.
  EXPECT_TRUE(Lexer.IsIdentifier());
  EXPECT_FALSE(Lexer.IsKeyword("SELECT"));
  Lexer.NextToken();
  EXPECT_FALSE(Lexer.IsIdentifier());
  EXPECT_FALSE(Lexer.IsKeyword("SELECT"));
}

// The token after NOT is a string that crosses a line break, so a peek has to read over that break
// and then put back the position, the line and the current token.
TEST(LexerTest, PeekLeavesTheScannerWhereItWas) {
  TVXLLexer Lexer;
  Lexer.Start("a\n  NOT 'x\ny' b");
  Lexer.NextToken();  // NOT
  const int32_t Position = Lexer.Position();
  EXPECT_TRUE(Lexer.PeekKind(LexString));
  // The peek looks one token ahead, at the string; b is two tokens away.
  EXPECT_FALSE(Lexer.PeekKeyword("b"));
  EXPECT_TRUE(Lexer.IsKeyword("not"));
  EXPECT_EQ(Lexer.Position(), Position);
  EXPECT_EQ(Lexer.TokenLine(), 2);
  EXPECT_EQ(Lexer.TokenColumn(), 3);
  EXPECT_EQ(Lexer.Line(), 2);
  Lexer.NextToken();  // the string moves the line on
  Lexer.NextToken();
  EXPECT_TRUE(Lexer.IsKeyword("B"));
  EXPECT_EQ(Lexer.TokenLine(), 3);
  EXPECT_EQ(Lexer.TokenColumn(), 4);
  EXPECT_TRUE(Lexer.PeekKind(LexEnd));
}

}  // namespace
}  // namespace lexer_test
}  // namespace vxl
