#include "foundation/vxlpattern.h"

#include "foundation/vxlcollation.h"

namespace vxl {

namespace {

// The walk shared by the matchers: text and pattern left to right, with one
// resumption point at the most recent run-wildcard passed. When a later
// element fails, or the pattern ends while text remains, the walk goes back
// there with the wildcard absorbing one more text character. Single is the
// one-character wildcard, when the matcher has one. Equal(TextChar,
// PatternChar) compares a text character with a literal pattern character.
template <typename TEqual>
bool MatchPattern(std::string_view Text, std::string_view Pattern, char Run, std::optional<char> Single,
                  std::optional<char> Escape, TEqual Equal) {
  size_t T = 0, P = 0;
  bool HaveResume = false;
  size_t ResumeP = 0, ResumeT = 0;
  for (;;) {
    if (T == Text.size() && P == Pattern.size()) return true;
    if (P < Pattern.size()) {
      const char C = Pattern[P];
      const bool Escaped = Escape && C == *Escape && P + 1 < Pattern.size();
      if (!Escaped && C == Run) {
        ++P;
        HaveResume = true;
        ResumeP = P;
        ResumeT = T;
        continue;
      }
      // The text is used up while an element other than the run-wildcard
      // remains: absorbing more text at the resumption point cannot help.
      if (T == Text.size()) return false;
      bool Match;
      size_t Next = P + 1;
      if (Escaped) {
        Match = Equal(Text[T], Pattern[P + 1]);
        Next = P + 2;
      } else if (Single && C == *Single) {
        Match = true;
      } else {
        Match = Equal(Text[T], C);
      }
      if (Match) {
        ++T;
        P = Next;
        continue;
      }
    }
    // A mismatch, or the pattern ended while text remains.
    if (!HaveResume || ResumeT >= Text.size()) return false;
    ++ResumeT;
    T = ResumeT;
    P = ResumeP;
  }
}

}  // namespace

bool Like(uint32_t Collation, std::string_view Text, std::string_view Pattern, std::optional<char> Escape) {
  if ((Collation & CollationLocaleMask) == 0) {
    if (TestBit(Collation, CollationCaseInsensitiveBit))
      return MatchPattern(Text, Pattern, '%', '_', Escape,
                          [](char A, char B) { return UpperCaseChar(A) == UpperCaseChar(B); });
    return MatchPattern(Text, Pattern, '%', '_', Escape, [](char A, char B) { return A == B; });
  }
  return MatchPattern(Text, Pattern, '%', '_', Escape, [Collation](char A, char B) {
    return A == B || CompareCollated(Collation, std::string_view(&A, 1), std::string_view(&B, 1), 1, false) == 0;
  });
}

bool WildcardMatch(std::string_view Text, std::string_view Pattern, std::optional<char> Escape, bool CaseSensitive) {
  if (CaseSensitive)
    return MatchPattern(Text, Pattern, '*', std::nullopt, Escape, [](char A, char B) { return A == B; });
  return MatchPattern(Text, Pattern, '*', std::nullopt, Escape,
                      [](char A, char B) { return UpperCaseChar(A) == UpperCaseChar(B); });
}

bool IsTrailingWildcardPattern(std::string_view Pattern, char Wildcard, std::optional<char> Escape) {
  if (Pattern.empty() || Pattern.back() != Wildcard) return false;
  const size_t Prefix = Pattern.find_last_not_of(Wildcard);
  if (Prefix == std::string_view::npos) return true;  // wildcards only
  if (Escape && Pattern[Prefix] == *Escape) return false;
  return Pattern.substr(0, Prefix + 1).find(Wildcard) == std::string_view::npos;
}

int32_t TrailingWildcardPrefixLength(std::string_view Pattern, char Wildcard, std::optional<char> /*Escape*/) {
  if (Pattern.empty() || Pattern.back() != Wildcard) return 0;
  const size_t Prefix = Pattern.find_last_not_of(Wildcard);
  return Prefix == std::string_view::npos ? 0 : static_cast<int32_t>(Prefix + 1);
}

}  // namespace vxl
