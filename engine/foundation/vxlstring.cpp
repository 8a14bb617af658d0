/*
 * Provides text helpers that mostly read views and return new strings, keeping no state between
 * calls. Ordering is delegated to CompareBinary, while searching and replacing compare the bytes
 * or their upper-case mapping directly. Searches work on 0-based indexes and convert only the
 * final result to a 1-based position, which leaves 0 free to mean "not found". A few routines
 * write through their arguments instead: SplitFirst consumes its text, so repeated calls walk
 * through a delimited list, and SplitQualifiedName fills four strings.
 */
#include "foundation/vxlstring.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/vxlerror.h"
#include "foundation/vxlstrbuilder.h"

namespace vxl {

namespace {

int32_t ToPosition(size_t Index) { return static_cast<int32_t>(Index + 1); }

// Unlike the collation comparisons, this counts trailing blanks: "AB " and "ab" differ.
// ReplaceText relies on that, since it skips exactly as many characters as it matched.
bool EqualIgnoringCase(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I)
    if (UpperCaseChar(A[I]) != UpperCaseChar(B[I])) return false;
  return true;
}

}  // namespace

bool SameStr(std::string_view S1, std::string_view S2) { return CompareBinary(S1, S2, 0, false) == 0; }
int32_t CompareText(std::string_view S1, std::string_view S2) { return CompareBinary(S1, S2, 0, true); }
int32_t CompareStr(std::string_view S1, std::string_view S2) { return CompareBinary(S1, S2, 0, false); }

std::string UpperCase(std::string_view S) { return UpperCaseAnsi(S); }

std::string UpperFirstChar(std::string_view S) {
  std::string R(S);
  if (!R.empty()) R[0] = UpperCaseChar(R[0]);
  return R;
}

int32_t PosText(std::string_view Substr, std::string_view S) {
  if (Substr.empty()) return 0;
  const size_t P = S.find(Substr);
  return P == std::string_view::npos ? 0 : ToPosition(P);
}

int32_t LastPos(std::string_view Substr, std::string_view S) {
  if (Substr.empty()) return 0;
  const size_t P = S.rfind(Substr);
  return P == std::string_view::npos ? 0 : ToPosition(P);
}

int32_t CountOccurrences(std::string_view Substr, std::string_view S) {
  if (Substr.empty()) return 0;
  int32_t Count = 0;
  // Resuming after the whole match keeps occurrences from overlapping: "aa" is found twice in
  // "aaaaa", at indexes 0 and 2.
  for (size_t P = S.find(Substr); P != std::string_view::npos; P = S.find(Substr, P + Substr.size())) ++Count;
  return Count;
}

int32_t TextLength(std::string_view S) { return static_cast<int32_t>(S.size()); }

int32_t TrimmedLength(std::string_view S) {
  size_t N = S.size();
  while (N > 0 && S[N - 1] == ' ') --N;
  return static_cast<int32_t>(N);
}

std::string TrimText(std::string_view S) {
  // The loops compare as unsigned char because characters above 127 would be negative where char
  // is signed, and would then be trimmed as if they were blanks.
  size_t First = 0, Last = S.size();
  while (First < Last && static_cast<unsigned char>(S[First]) <= 32) ++First;
  while (Last > First && static_cast<unsigned char>(S[Last - 1]) <= 32) --Last;
  return std::string(S.substr(First, Last - First));
}

std::string TrimLeftChar(std::string_view S, std::optional<char> C) {
  if (!C) return std::string(S);
  const size_t First = S.find_first_not_of(*C);
  return First == std::string_view::npos ? std::string() : std::string(S.substr(First));
}

std::string TrimRightChar(std::string_view S, std::optional<char> C) {
  if (!C) return std::string(S);
  const size_t Last = S.find_last_not_of(*C);
  return Last == std::string_view::npos ? std::string() : std::string(S.substr(0, Last + 1));
}

std::string TrimChar(std::string_view S, std::optional<char> C) {
  if (!C) return std::string(S);
  const size_t First = S.find_first_not_of(*C);
  // An empty text or one made only of C must end here, since substr with First at npos would throw
  // std::out_of_range.
  if (First == std::string_view::npos) return std::string();
  const size_t Last = S.find_last_not_of(*C);
  return std::string(S.substr(First, Last + 1 - First));
}

std::string StripLeadingZeros(std::string_view S) {
  // The loop tests First + 1 < size rather than size - 1, which would wrap for an empty text.
  // "000" stops at index 2 and keeps its last zero.
  size_t First = 0;
  while (First + 1 < S.size() && S[First] == '0') ++First;
  return std::string(S.substr(First));
}

std::string PadLeft(std::string_view S, int32_t Width, char PadChar) {
  std::string R;
  // Width is checked for being positive before the cast, which would turn a negative value into an
  // enormous size. "42" with a Width of 5 gets 3 pad characters.
  if (Width > 0 && S.size() < static_cast<size_t>(Width)) R.assign(static_cast<size_t>(Width) - S.size(), PadChar);
  R.append(S);
  return R;
}

std::string PadLeftZeros(std::string_view S, int32_t Width) { return PadLeft(S, Width, '0'); }

std::string RightStr(std::string_view S, int32_t Count) {
  if (Count <= 0) return std::string();
  // Returning early for a large Count keeps the subtraction below from wrapping.
  if (static_cast<size_t>(Count) >= S.size()) return std::string(S);
  return std::string(S.substr(S.size() - static_cast<size_t>(Count)));
}

std::string RepeatText(std::string_view S, int32_t Count) {
  std::string R;
  if (Count <= 0 || S.empty()) return R;
  R.reserve(S.size() * static_cast<size_t>(Count));
  for (int32_t I = 0; I < Count; ++I) R.append(S);
  return R;
}

std::string QuoteText(std::string_view S, char Q) {
  std::string R;
  R.reserve(S.size() + 2);
  R.push_back(Q);
  for (char C : S) {
    if (C == Q) R.push_back(Q);
    R.push_back(C);
  }
  R.push_back(Q);
  return R;
}

std::string DoubleChar(char C, std::string_view S) {
  std::string R;
  R.reserve(S.size());
  for (char Ch : S) {
    if (Ch == C) R.push_back(C);
    R.push_back(Ch);
  }
  return R;
}

std::string UndoubleChar(char C, std::string_view S) {
  // Built backwards: a pair found from the end is emitted once.
  std::string R;
  R.reserve(S.size());
  size_t I = S.size();
  while (I > 0) {
    --I;
    R.push_back(S[I]);
    if (S[I] == C && I > 0 && S[I - 1] == C) --I;
  }
  return std::string(R.rbegin(), R.rend());
}

std::string ReplaceText(std::string_view S, std::string_view Old, std::string_view New, bool IgnoreCase) {
  if (Old.empty()) return std::string(S);
  std::string R;
  R.reserve(S.size());
  size_t I = 0;
  while (I < S.size()) {
    // Near the end of S, substr returns fewer characters than Old has, so the size is tested
    // before comparing.
    const std::string_view Here = S.substr(I, Old.size());
    if (Here.size() == Old.size() && (IgnoreCase ? EqualIgnoringCase(Here, Old) : Here == Old)) {
      R.append(New);
      // Moving on in S, not in R, keeps inserted text from being matched again: replacing "a" with
      // "aa" in "aba" gives "aabaa" and ends.
      I += Old.size();
    } else {
      R.push_back(S[I]);
      ++I;
    }
  }
  return R;
}

void AppendWithSeparator(std::string_view S, TVXLStringBuilder& Builder, std::string_view Separator) {
  // The test looks at the builder, not at S. Adding "" and then "x" gives "x", while "x" and then
  // "" gives "x" followed by the separator.
  if (Builder.Length() > 0) Builder.Append(std::string(Separator));
  Builder.Append(std::string(S));
}

std::string JoinLines(const TVXLStringsArray& Lines, int32_t Count) {
  std::string R;
  const size_t N = Count <= 0 ? 0 : std::min(Lines.size(), static_cast<size_t>(Count));
  for (size_t I = 0; I < N; ++I) {
    if (I > 0) R.append("\r\n");
    R.append(Lines[I]);
  }
  return R;
}

std::string NewGUIDString() {
  uint8_t Bytes[16];
  size_t Got = 0;
  while (Got < sizeof Bytes) {
    // getrandom may deliver fewer bytes than requested or be interrupted by a signal, so the loop
    // continues from Got until all 16 bytes are filled.
    const ssize_t N = getrandom(Bytes + Got, sizeof Bytes - Got, 0);
    if (N < 0) {
      if (errno == EINTR) continue;
      throw EVXLPlatformError(std::string("Cannot create a GUID: ") + std::strerror(errno));
    }
    Got += static_cast<size_t>(N);
  }
  // The masks replace only the fixed bits: 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8 becomes
  // 0xBF. The other 122 bits stay random.
  Bytes[6] = static_cast<uint8_t>((Bytes[6] & 0x0F) | 0x40);  // version 4: random
  Bytes[8] = static_cast<uint8_t>((Bytes[8] & 0x3F) | 0x80);  // the standard variant

  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string R = "{";
  for (size_t I = 0; I < sizeof Bytes; ++I) {
    if (I == 4 || I == 6 || I == 8 || I == 10) R.push_back('-');
    R.push_back(Hex[Bytes[I] >> 4]);
    R.push_back(Hex[Bytes[I] & 0x0F]);
  }
  R.push_back('}');
  return R;
}

std::string SplitFirst(std::string& S, std::string_view Delimiter) {
  const size_t P = Delimiter.empty() ? std::string::npos : S.find(Delimiter);
  std::string Head;
  if (P == std::string::npos) {
    // Head is empty, so the swap hands over the whole text and leaves S empty. "a" and "a,"
    // therefore end in the same state, and a caller cannot tell them apart afterwards.
    Head.swap(S);
  } else {
    Head = S.substr(0, P);
    S.erase(0, P + Delimiter.size());
  }
  return Head;
}

std::string BuildQualifiedName(std::string_view A, std::string_view B, std::string_view C, std::string_view D,
                               std::string_view DefaultB) {
  std::string R;
  // An empty part still adds its dot once R holds text, which keeps later parts in position: "DB"
  // with B and DefaultB both empty, then "T" and "C", gives "DB..T.C".
  auto Add = [&R](std::string_view Part) {
    if (!R.empty()) R.push_back('.');
    R.append(Part);
  };
  if (!A.empty()) {
    Add(A);
    Add(B.empty() ? DefaultB : B);
  } else if (!B.empty()) {
    Add(B);
  }
  Add(C);
  Add(D);
  return R;
}

void SplitQualifiedName(std::string_view Name, std::string& P1, std::string& P2, std::string& P3, std::string& P4) {
  // Ordered from the right to match the scan. All four are cleared first so that an early return
  // leaves the missing parts empty; Name must therefore not view any of these strings.
  std::string* Parts[4] = {&P4, &P3, &P2, &P1};
  for (std::string* P : Parts) P->clear();
  // From the right: each "." closes one part; the leftmost part takes the rest.
  size_t End = Name.size();
  for (int I = 0; I < 3; ++I) {
    // The search starts just before the dot found last. For ".T" the first pass sets P4 to "T" and
    // End to 0; End - 1 would then wrap, so End == 0 is handled separately and ends the split with
    // P3 empty.
    const size_t Dot = Name.rfind('.', End == 0 ? std::string_view::npos : End - 1);
    if (End == 0 || Dot == std::string_view::npos) {
      Parts[I]->assign(Name.substr(0, End));
      return;
    }
    Parts[I]->assign(Name.substr(Dot + 1, End - Dot - 1));
    End = Dot;
  }
  P1.assign(Name.substr(0, End));
}

std::string WrapText(std::string_view Text, std::string_view BreakText, std::string_view BreakChars,
                     int32_t MaxColumn, bool Force) {
  static constexpr size_t None = std::string::npos;
  std::string Out;
  Out.reserve(Text.size());
  int32_t Count = 0;
  // This is an offset into Out, not Text, so it stays right after earlier breaks have changed the
  // length of the output.
  size_t BreakPos = None;
  for (const char C : Text) {
    bool SetByThis = false;
    // Tested before BreakChars, so a CR or LF listed there never becomes a break place. Forgetting
    // BreakPos keeps a later overflow from breaking the line already finished.
    if (C == '\r' || C == '\n') {
      Count = 0;
      BreakPos = None;
    } else if (BreakChars.find(C) != std::string_view::npos) {
      BreakPos = Out.size();
      SetByThis = true;
    }
    if (Count >= MaxColumn && (BreakPos != None || Force)) {
      // An earlier break place is used: with a MaxColumn of 4 and a blank as break character, "ab
      // cd" overflows at "d", and the blank at offset 2 is replaced.
      if (BreakPos != None && !SetByThis) {
        Out.push_back(C);
        Out.replace(BreakPos, 1, BreakText);
      } else if (SetByThis && !Force) {
        Out.append(BreakText);
      } else {
        Out.push_back(C);
        Out.append(BreakText);
      }
      Count = 1;
      BreakPos = None;
    } else {
      Out.push_back(C);
      ++Count;
    }
  }
  return Out;
}

}  // namespace vxl
