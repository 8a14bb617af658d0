// The scanner of SQL text: reads one token at a time, in place, from a
// single-byte text, and keeps the 1-based line and column of each token.
//
// Lexical kinds (TokenKind): the TVXLLexKind values below, or, for a single
// punctuation character, the character's code ('(' is 40, ',' is 44). Codes
// 0 to 32 are blanks and never tokens, so the two ranges never meet. Kind 2
// is never produced.
//
// Blanks are every character of code 0 to 32. A CR, a LF or a CR LF pair ends
// a line. Comments run from two hyphens to the end of the line, or from "/*"
// to the next "*/". Strings are in single quotes, quoted identifiers in
// double quotes, both with the quote doubled inside; quoted identifiers stay
// on one line. X'..' is a byte string, '#' and digits a character code.
// Numbers: digits alone are an integer; digits (or '.' and a digit) followed
// by any run of digits, '.', 'E'/'e' and a sign directly after 'E'/'e' are
// one number token (1.5, 1e5, 1E+5, 5., .5, even 1.2.3: the grammar checks
// the value). Two-character operators are two tokens each.
//
// The scanner allocates nothing per token: a token is its start and end in
// the text; GetTokenText and GetTokenValue copy only when asked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vxl {

using TVXLLexKind = uint8_t;

inline constexpr TVXLLexKind LexEnd = 0;               // end of text
inline constexpr TVXLLexKind LexIdentifier = 1;        // letters, '_', digits after the first
inline constexpr TVXLLexKind LexString = 3;            // '...'
inline constexpr TVXLLexKind LexQuotedIdentifier = 4;  // "..."
inline constexpr TVXLLexKind LexCharCode = 5;          // #65
inline constexpr TVXLLexKind LexInteger = 6;           // digits only
inline constexpr TVXLLexKind LexNumber = 7;            // digits with '.' or an exponent
inline constexpr TVXLLexKind LexBytes = 8;             // X'0AFF'

// The part of the scanner's state that a one-token peek saves and restores.
struct TVXLLexState {
  TVXLLexKind TokenKind = LexEnd;
  int32_t Position = 1;
  int32_t TokenStart = 1;
  int32_t TokenLineStart = 1;
  int32_t TokenLine = 1;
  int32_t Line = 1;
  int32_t LineStart = 1;
};

class TVXLLexer {
 public:
  TVXLLexer() = default;
  virtual ~TVXLLexer() = default;
  TVXLLexer(const TVXLLexer&) = delete;
  TVXLLexer& operator=(const TVXLLexer&) = delete;

  // Starts scanning Text and reads its first token. The text is not copied:
  // it must stay unchanged and alive while this scanner reads it.
  void Start(std::string_view Text);

  // Reads the next token and returns its kind; at the end of the text the
  // kind is LexEnd, again on every further call. A block comment, string,
  // byte string or quoted identifier that is not closed raises "Missing %s"
  // (the missing character) through RaiseError, positioned where the text
  // ended (or, for a quoted identifier, at the line break that cut it).
  virtual TVXLLexKind NextToken();

  TVXLLexKind TokenKind() const { return State_.TokenKind; }
  // 1-based index of the next unread character.
  int32_t Position() const { return State_.Position; }
  // 1-based index of the current token's first character.
  int32_t TokenStart() const { return State_.TokenStart; }
  int32_t TokenLine() const { return State_.TokenLine; }
  int32_t TokenLineStart() const { return State_.TokenLineStart; }
  // The line the scanner has reached (after a string that runs over line
  // breaks, later than TokenLine).
  int32_t Line() const { return State_.Line; }
  int32_t LineStart() const { return State_.LineStart; }
  // The current token's 1-based column: its start within its line; for the
  // end of the text, the column of the text's last character on the last
  // line (1 when the last line is empty).
  int32_t TokenColumn() const;

  // The raw source text of the current token, exactly as written.
  std::string_view TokenView() const;
  std::string GetTokenText() const { return std::string(TokenView()); }
  // The token's value: strings, quoted identifiers and byte strings without
  // their enclosing quotes; then, in strings, each doubled single quote as
  // one; in every other kind each doubled single quote and then each doubled
  // double quote as one (so both collapse in a quoted identifier).
  std::string GetTokenValue() const;

  // Kind tests on the current token and on the one after it; a peek reads
  // the next token and puts the scanner back, allocating nothing.
  bool IsKind(TVXLLexKind Kind) const { return State_.TokenKind == Kind; }
  // An identifier, quoted or not.
  bool IsIdentifier() const {
    return State_.TokenKind == LexIdentifier || State_.TokenKind == LexQuotedIdentifier;
  }
  // An unquoted identifier equal to Word ignoring case and trailing blanks.
  bool IsKeyword(std::string_view Word) const;
  bool PeekKind(TVXLLexKind Kind);
  bool PeekKeyword(std::string_view Word);

  std::string_view Text() const { return Text_; }
  int32_t TextLength() const { return static_cast<int32_t>(Text_.size()); }

 protected:
  // Reports a scanning or syntax error at Line and Column; never returns.
  // ReportError raises it: the base raises error 700 for an "expression",
  // the parser reports through the compiled expression it parses. Should an
  // override return, the base's error is raised all the same.
  [[noreturn]] void RaiseError(const std::string& Msg, int32_t Line, int32_t Column);
  virtual void ReportError(const std::string& Msg, int32_t Line, int32_t Column);
  // "Missing %s" for Missing at the current token's position.
  [[noreturn]] void RaiseMissing(std::string_view Missing);

  TVXLLexState SaveState() const { return State_; }
  void RestoreState(const TVXLLexState& Saved) { State_ = Saved; }

 private:
  // The character at 1-based index I, or NUL past the end.
  char At(int32_t I) const {
    return I >= 1 && I <= static_cast<int32_t>(Text_.size()) ? Text_[static_cast<size_t>(I - 1)] : '\0';
  }
  bool AtEnd(int32_t I) const { return I > static_cast<int32_t>(Text_.size()); }
  // When a line break starts at Position: consumes it (CR LF as one), counts
  // the line and answers True.
  bool SkipLineBreak();
  // Skips blanks and comments.
  void SkipBlanksAndComments();
  // Places the token start at Position (used for the end of the text and for
  // errors at the point where a token was cut off).
  void MarkTokenStart();
  void ScanNumberTail(bool AllowDot);
  void ScanQuoted(char Quote, bool OneLine);

  std::string_view Text_;
  TVXLLexState State_;
};

}  // namespace vxl
