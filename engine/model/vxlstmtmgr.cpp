/*
 * Rewrites a query's SQL in one forward pass before it is prepared, and gives the abstract
 * statement manager its few concrete members. PreprocessSQLText drives a small scanner: each round
 * first passes blanks and comments, then picks a case from the next character, so a semicolon or
 * colon inside a comment or quoted text is not taken for syntax. The scanner owns neither text: it
 * reads the caller's view and appends to the caller's Result.
 */
#include "model/vxlstmtmgr.h"

#include <algorithm>

#include "foundation/vxlcharclass.h"
#include "foundation/vxlstring.h"
#include "model/vxlcursor.h"

namespace vxl {

// Params_ is non-null from here on, which Params() relies on when it dereferences it unchecked.
TVXLStatementManager::TVXLStatementManager(std::unique_ptr<TVXLParamValues> Params)
    : Params_(Params ? std::move(Params) : std::make_unique<TVXLParamValues>()) {}

TVXLStatementManager::~TVXLStatementManager() = default;

// Deleting needs the complete cursor type, which the header only forward-declares; hence the
// include of vxlcursor.h above.
void TVXLStatementManager::CloseResult(TVXLCursor* Cursor) noexcept { delete Cursor; }

namespace {

constexpr char ParamDelimiter = '\x04';

// One scan of PreprocessSQLText. P is 0-based.
class TSQLPreprocessor {
 public:
  TSQLPreprocessor(std::string_view SQL, size_t P, bool FirstWordOnly, std::string& Out)
      : SQL_(SQL), P_(P), FirstWordOnly_(FirstWordOnly), Out_(Out) {}

  size_t Position() const { return P_; }
  bool AtEnd() const { return P_ >= SQL_.size(); }
  char Current() const { return SQL_[P_]; }
  // P_ must not lie past the end, or the unsigned subtraction would wrap round; callers test
  // AtEnd() first or come from Skip, which stops at the end.
  bool LookingAt(std::string_view Text) const {
    return SQL_.size() - P_ >= Text.size() && SameText(SQL_.substr(P_, Text.size()), Text);
  }

  // Takes one character (a CR with the LF right after it) and copies it
  // unless the first-word rule keeps it out.
  void Copy(bool FirstWordCopy = false) {
    // The position advances even when nothing is written, so a first-word scan passes over text by
    // the same path.
    const char C = SQL_[P_++];
    if (C == '\r' || C == '\n') {
      if (!FirstWordOnly_) Out_ += C;
      if (C == '\r' && P_ < SQL_.size() && SQL_[P_] == '\n') {
        if (!FirstWordOnly_) Out_ += '\n';
        ++P_;
      }
      return;
    }
    if (!FirstWordOnly_ || FirstWordCopy) Out_ += C;
  }
  void Skip(size_t Count = 1) { P_ = std::min(P_ + Count, SQL_.size()); }
  void Write(std::string_view Text) { Out_ += Text; }

  void SkipSQLComments() {
    for (;;) {
      if (AtEnd()) return;
      const auto C = static_cast<unsigned char>(Current());
      if (C <= 32) {
        Copy();
      } else if (LookingAt("--")) {
        Copy();
        Copy();
        while (!AtEnd() && Current() != '\r' && Current() != '\n') Copy();
      } else if (LookingAt("/*")) {
        Copy();
        Copy();
        while (!AtEnd() && !LookingAt("*/")) Copy();
        if (!AtEnd()) {
          Copy();
          Copy();
        }
      } else {
        return;
      }
    }
  }

  void CopyQuoted() {
    const char Quote = Current();
    Copy();
    while (!AtEnd()) {
      if (Current() != Quote) {
        Copy();
        continue;
      }
      // In 'it''s' the second quote is followed by another, so the text goes on; the last one is
      // not, and ends it.
      Copy();
      if (AtEnd() || Current() != Quote) return;
      Copy();  // a doubled quote continues the text
    }
  }

  std::string ParamName() {
    std::string Name;
    if (!AtEnd() && Current() == ParamDelimiter) {
      Skip();
      while (!AtEnd() && Current() != ParamDelimiter) Name += SQL_[P_++];
      Skip();
      return Name;
    }
    while (!AtEnd() && IsIdentifierStartOrDigitChar(Current())) Name += SQL_[P_++];
    return Name;
  }

 private:
  std::string_view SQL_;
  size_t P_;
  bool FirstWordOnly_;
  std::string& Out_;
};

}  // namespace

void PreprocessSQLText(std::string_view SQL, int32_t& Position, TVXLParamValues* Params,
                       const TVXLParamEvent& OnParam, bool StopAtSemicolon, bool ProcessEscapes, bool FirstWordOnly,
                       std::string& Result) {
  // Result must not be the string SQL views, since it is emptied before the scan reads anything.
  Result.clear();
  Result.reserve(SQL.size());
  TSQLPreprocessor S(SQL, Position > 1 ? static_cast<size_t>(Position) - 1 : 0, FirstWordOnly, Result);
  bool Done = false;
  while (!Done) {
    S.SkipSQLComments();
    if (S.AtEnd()) break;
    switch (S.Current()) {
      case ';':
        if (StopAtSemicolon) {
          // The semicolon is passed but not written: "A;B" from Position 1 gives "A" and leaves
          // Position at 3, where the next call finds B.
          S.Skip();
          Done = true;
        } else {
          S.Copy();
        }
        break;
      case '\'':
      case '"':
        S.CopyQuoted();
        break;
      case ':': {
        S.Skip();
        const std::string Name = S.ParamName();
        if (Name.empty()) {
          S.Write(":");
        } else {
          // Reported in text order and once per occurrence, so ":A + :A" calls OnParam twice and
          // becomes "? + ?".
          if (OnParam) OnParam(Name, 1, Params);
          S.Write("?");
        }
        break;
      }
      case '{':
        if (!ProcessEscapes) {
          S.Copy();
          break;
        }
        S.Skip();
        // Only a prefix is compared, so "ts" must be tested before "t"; otherwise "{ts" would lose
        // the t and leave the s in the text.
        if (S.LookingAt("escape")) {
          S.Skip(6);
        } else if (S.LookingAt("call")) {
          // The procedure's name stays; its argument list goes.
          while (!S.AtEnd() && S.Current() != '(' && S.Current() != '}') S.Copy();
          if (!S.AtEnd() && S.Current() == '(') {
            while (!S.AtEnd() && S.Current() != ')') S.Skip();
            S.Skip();
          }
        } else if (S.LookingAt("ts") || S.LookingAt("oj") || S.LookingAt("fn")) {
          S.Skip(2);
        } else if (S.LookingAt("d") || S.LookingAt("t")) {
          S.Skip();
        }
        break;
      case '}':
        if (ProcessEscapes)
          S.Skip();
        else
          S.Copy();
        break;
      default:
        // For " (select 1" the blank and the bracket are passed unwritten, "select" is copied and
        // the scan ends.
        if (!FirstWordOnly) {
          S.Copy();
        } else if (IsIdentifierStartOrDigitChar(S.Current())) {
          while (!S.AtEnd() && IsIdentifierStartOrDigitChar(S.Current())) S.Copy(true);
          Done = true;
        } else {
          S.Skip();
        }
        break;
    }
  }
  Position = static_cast<int32_t>(S.Position()) + 1;
}

}  // namespace vxl
