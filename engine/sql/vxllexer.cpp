/*
 * Cuts a SQL text into tokens on demand by moving one cursor through it. Start resets the state
 * and reads the first token; after that NextToken skips blanks and comments, marks where the token
 * begins and picks a scanning branch by its first character. Start, end, line and kind of the
 * token sit together in State_, which the views, columns and keyword tests read and a peek copies
 * and puts back.
 */
#include "sql/vxllexer.h"

#include "foundation/vxlcharclass.h"
#include "foundation/vxlerror.h"
#include "foundation/vxlstring.h"

namespace vxl {

namespace {

constexpr char CR = '\r';
constexpr char LF = '\n';

[[noreturn]] void RaiseExpressionError(const std::string& Msg, int32_t Line, int32_t Column) {
  throw EVXLException(700,
                      FormatVXLMessage("An error was found in the %s at line %s and column %s (%s)",
                                       {"expression", std::to_string(Line), std::to_string(Column), Msg}),
                      Line, Column);
}

}  // namespace

void TVXLLexer::Start(std::string_view Text) {
  Text_ = Text;
  // The cursor must be back at 1 before NextToken runs, since it scans from wherever State_
  // stands; this also lets one scanner read several texts in turn.
  State_ = TVXLLexState{};
  NextToken();
}

// At the end of the text the column is that of the last character: for "ab" the end token starts
// at 3 and the result is 2 - 1 + 1 = 2. After "ab" and a line feed the last line starts past the
// end, which gives 1.
int32_t TVXLLexer::TokenColumn() const {
  if (!AtEnd(State_.TokenStart)) return State_.TokenStart - State_.TokenLineStart + 1;
  if (AtEnd(State_.TokenLineStart)) return 1;
  return TextLength() - State_.TokenLineStart + 1;
}

std::string_view TVXLLexer::TokenView() const {
  const int32_t Length = TextLength();
  const int32_t Start = State_.TokenStart > Length ? Length + 1 : State_.TokenStart;
  const int32_t End = State_.Position > Length + 1 ? Length + 1 : State_.Position;
  if (End <= Start) return {};
  return Text_.substr(static_cast<size_t>(Start - 1), static_cast<size_t>(End - Start));
}

std::string TVXLLexer::GetTokenValue() const {
  std::string_view Raw = TokenView();
  const TVXLLexKind Kind = State_.TokenKind;
  // The size test keeps the unsigned subtraction from wrapping. A byte string's view already
  // starts at its quote, not at the X, so the same trim fits it.
  if ((Kind == LexString || Kind == LexQuotedIdentifier || Kind == LexBytes) && Raw.size() >= 2)
    Raw = Raw.substr(1, Raw.size() - 2);
  if (Kind == LexString) return UndoubleChar('\'', Raw);
  // Identifiers and numbers hold no quotes; only a quoted identifier changes.
  if (Kind != LexQuotedIdentifier) return std::string(Raw);
  // The inner call runs first: "a''b""c" is trimmed, then becomes a'b""c, then a'b"c.
  return UndoubleChar('"', UndoubleChar('\'', Raw));
}

bool TVXLLexer::IsKeyword(std::string_view Word) const {
  if (State_.TokenKind != LexIdentifier) return false;
  const std::string_view Raw = TokenView();
  // An identifier holds no blanks, so a keyword of another length never
  // matches; the length test spares most of the comparisons.
  return Raw.size() == Word.size() && SameText(Raw, Word);
}

bool TVXLLexer::PeekKind(TVXLLexKind Kind) {
  const TVXLLexState Saved = State_;
  NextToken();
  const bool Result = State_.TokenKind == Kind;
  State_ = Saved;
  return Result;
}

bool TVXLLexer::PeekKeyword(std::string_view Word) {
  const TVXLLexState Saved = State_;
  NextToken();
  const bool Result = IsKeyword(Word);
  State_ = Saved;
  return Result;
}

void TVXLLexer::RaiseError(const std::string& Msg, int32_t Line, int32_t Column) {
  ReportError(Msg, Line, Column);
  RaiseExpressionError(Msg, Line, Column);
}

void TVXLLexer::ReportError(const std::string& Msg, int32_t Line, int32_t Column) {
  RaiseExpressionError(Msg, Line, Column);
}

void TVXLLexer::RaiseMissing(std::string_view Missing) {
  RaiseError(FormatVXLMessage("Missing %s", {Missing}), State_.TokenLine, TokenColumn());
}

bool TVXLLexer::SkipLineBreak() {
  const char C = At(State_.Position);
  if (C != CR && C != LF) return false;
  ++State_.Position;
  if (C == CR && At(State_.Position) == LF) ++State_.Position;
  ++State_.Line;
  State_.LineStart = State_.Position;
  return true;
}

// Line and LineStart move on when a token runs over a line break, so the token keeps its own
// copies, taken here.
void TVXLLexer::MarkTokenStart() {
  State_.TokenStart = State_.Position;
  State_.TokenLineStart = State_.LineStart;
  State_.TokenLine = State_.Line;
}

void TVXLLexer::SkipBlanksAndComments() {
  for (;;) {
    if (AtEnd(State_.Position)) return;
    const char C = At(State_.Position);
    if (!IsPrintableChar(C)) {
      if (!SkipLineBreak()) ++State_.Position;
    } else if (C == '-' && At(State_.Position + 1) == '-') {
      State_.Position += 2;
      while (!AtEnd(State_.Position) && !IsLineBreakChar(At(State_.Position))) ++State_.Position;
    } else if (C == '/' && At(State_.Position + 1) == '*') {
      State_.Position += 2;
      for (;;) {
        if (AtEnd(State_.Position)) {
          // Without this the error would carry the position of the token before the comment.
          MarkTokenStart();
          RaiseMissing("/");
        }
        if (At(State_.Position) == '*' && At(State_.Position + 1) == '/') {
          State_.Position += 2;
          break;
        }
        if (!SkipLineBreak()) ++State_.Position;
      }
    } else {
      return;
    }
  }
}

void TVXLLexer::ScanNumberTail(bool AllowDot) {
  for (;;) {
    const char C = At(State_.Position);
    // A sign counts only right after an exponent letter: "1E+5" is one token, while "1+5" stops at
    // the plus. Each character taken here makes the token a LexNumber, so digits with no such tail
    // stay LexInteger.
    if (IsDigitChar(C) || IsExponentChar(C) || (AllowDot && C == '.') ||
        (IsSignChar(C) && IsExponentChar(At(State_.Position - 1)))) {
      ++State_.Position;
      State_.TokenKind = LexNumber;
    } else {
      return;
    }
  }
}

void TVXLLexer::ScanQuoted(char Quote, bool OneLine) {
  ++State_.Position;  // the opening quote
  for (;;) {
    if (AtEnd(State_.Position) || (OneLine && IsLineBreakChar(At(State_.Position)))) {
      MarkTokenStart();
      RaiseMissing(std::string_view(&Quote, 1));
    }
    if (At(State_.Position) == Quote) {
      ++State_.Position;
      // Past the end At gives NUL, which is no quote, so a closing quote there ends the token. In
      // 'it''s' the second quote is followed by a third, and both are passed over.
      if (At(State_.Position) != Quote) return;
      ++State_.Position;  // a doubled quote belongs to the text
    } else if (!SkipLineBreak()) {
      ++State_.Position;
    }
  }
}

TVXLLexKind TVXLLexer::NextToken() {
  SkipBlanksAndComments();
  MarkTokenStart();
  if (AtEnd(State_.Position)) {
    State_.TokenKind = LexEnd;
    return LexEnd;
  }

  const char C = At(State_.Position);
  if (IsIdentifierStartChar(C)) {
    // Tested before plain identifiers, and only with the quote directly after: X '0A' with a blank
    // is an identifier and then a string.
    if ((C == 'X' || C == 'x') && At(State_.Position + 1) == '\'') {
      // A byte string: the token starts at the quote; no doubling inside.
      ++State_.Position;
      MarkTokenStart();
      ++State_.Position;
      for (;;) {
        if (AtEnd(State_.Position)) {
          MarkTokenStart();
          RaiseMissing("'");
        }
        if (At(State_.Position) == '\'') break;
        // Line breaks are counted here as everywhere else, so that the
        // positions of later tokens stay right.
        if (!SkipLineBreak()) ++State_.Position;
      }
      ++State_.Position;
      State_.TokenKind = LexBytes;
    } else {
      ++State_.Position;
      while (IsIdentifierStartOrDigitChar(At(State_.Position))) ++State_.Position;
      State_.TokenKind = LexIdentifier;
    }
  } else if (C == '#') {
    ++State_.Position;
    while (IsDigitChar(At(State_.Position))) ++State_.Position;
    State_.TokenKind = LexCharCode;
  } else if (C == '\'') {
    ScanQuoted('\'', false);
    State_.TokenKind = LexString;
  } else if (C == '"') {
    ScanQuoted('"', true);
    State_.TokenKind = LexQuotedIdentifier;
  } else if (IsDigitChar(C)) {
    while (IsDigitChar(At(State_.Position))) ++State_.Position;
    State_.TokenKind = LexInteger;
    ScanNumberTail(true);
  } else if (C == '.' && IsDigitChar(At(State_.Position + 1))) {
    ++State_.Position;
    State_.TokenKind = LexNumber;
    // The dot is already used up, so ".5.2" gives ".5" and then ".2".
    ScanNumberTail(false);
  } else {
    ++State_.Position;
    // Any other character is its own kind, so "<=" comes out as 60 and then 61.
    State_.TokenKind = static_cast<TVXLLexKind>(static_cast<unsigned char>(C));
  }
  return State_.TokenKind;
}

}  // namespace vxl
