// The engine's general text routines: comparison and case under the engine's
// own byte order (collation 0, where trailing blanks do not count), searching,
// trimming, padding, quoting, splitting and joining, qualified names and line
// wrapping. Texts are single-byte Windows-1252; positions are 1-based where a
// routine returns one. The pattern matchers are in vxlpattern.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/vxlcollation.h"
#include "foundation/vxltype.h"

namespace vxl {

class TVXLStringBuilder;

// Comparison and case under collation 0 (trailing blanks do not count).
// Equal ignoring case (the engine's case mapping) / case-sensitive.
bool SameText(std::string_view S1, std::string_view S2);
bool SameStr(std::string_view S1, std::string_view S2);
// -1, 0 or 1 ignoring case / case-sensitive.
int32_t CompareText(std::string_view S1, std::string_view S2);
int32_t CompareStr(std::string_view S1, std::string_view S2);
// Every character through the engine's upper-case mapping.
std::string UpperCase(std::string_view S);
// S with its first character upper-cased; the empty text stays empty.
std::string UpperFirstChar(std::string_view S);

// The first character of Text, or none for the empty text: the form in which
// SQL hands a one-character argument (a TRIM character, a LIKE escape) to the
// routines below, so that an empty argument is never read past its end.
inline std::optional<char> FirstChar(std::string_view Text) {
  if (Text.empty()) return std::nullopt;
  return Text.front();
}

// Searching and measuring (case-sensitive).
// 1-based position of the first / last occurrence of Substr in S; 0 when it
// is absent or Substr is empty.
int32_t PosText(std::string_view Substr, std::string_view S);
int32_t LastPos(std::string_view Substr, std::string_view S);
// Non-overlapping occurrences counted left to right; 0 for an empty Substr.
int32_t CountOccurrences(std::string_view Substr, std::string_view S);
int32_t TextLength(std::string_view S);
// The length without trailing blanks (code 32 only).
int32_t TrimmedLength(std::string_view S);

// Trimming and padding.
// S without leading and trailing characters of code 32 or below.
std::string TrimText(std::string_view S);
// S without its leading, trailing or both runs of the character C. Without a
// character (an empty trim argument) S is returned unchanged.
std::string TrimLeftChar(std::string_view S, std::optional<char> C);
std::string TrimRightChar(std::string_view S, std::optional<char> C);
std::string TrimChar(std::string_view S, std::optional<char> C);
// S without leading "0" characters, keeping at least its last character
// ('000' gives '0'); the empty text stays empty.
std::string StripLeadingZeros(std::string_view S);
// S preceded by PadChar ("0") up to Width characters; a longer S is unchanged.
std::string PadLeft(std::string_view S, int32_t Width, char PadChar);
std::string PadLeftZeros(std::string_view S, int32_t Width);
// The last Count characters (all of S when it is shorter; empty for Count <= 0).
std::string RightStr(std::string_view S, int32_t Count);

// Building.
// S repeated Count times; empty for Count <= 0.
std::string RepeatText(std::string_view S, int32_t Count);
// S enclosed in Q with every Q inside doubled.
std::string QuoteText(std::string_view S, char Q);
// Every C of S doubled.
std::string DoubleChar(char C, std::string_view S);
// Scanning from the end, every pair of adjacent C collapsed into one: a run of
// n becomes (n + 1) / 2 (three in a row give two, four give two).
std::string UndoubleChar(char C, std::string_view S);
// Every occurrence of Old replaced by New, left to right, without rescanning
// replaced text; case compared with the engine's mapping when IgnoreCase. An
// empty Old changes nothing.
std::string ReplaceText(std::string_view S, std::string_view Old, std::string_view New, bool IgnoreCase);
// Appends Separator and then S to Builder; the separator only when the
// builder is not empty.
void AppendWithSeparator(std::string_view S, TVXLStringBuilder& Builder, std::string_view Separator);
// The first Count strings of Lines (at most all of them) joined by CR LF.
std::string JoinLines(const TVXLStringsArray& Lines, int32_t Count);
// A new random (version 4) GUID as "{" 8-4-4-4-12 upper-case hex digits "}".
// Raises EVXLPlatformError when the system has no random bytes to give.
std::string NewGUIDString();

// Splitting.
// Returns the text of S before the first Delimiter and leaves S holding the
// text after it; without the delimiter (or with an empty one) returns S and
// leaves S empty.
std::string SplitFirst(std::string& S, std::string_view Delimiter);

// Qualified names (parts joined by ".").
// A (when not empty) followed by B, or DefaultB when B is empty; with A empty,
// B alone when not empty; then C and D always. Each part after the first is
// preceded by "." (an empty D leaves the text ending in ".").
// ('DB', '', 'T', 'C', 'Default') gives DB.Default.T.C; ('', '', 'T', 'C', ..)
// gives T.C.
std::string BuildQualifiedName(std::string_view A, std::string_view B, std::string_view C, std::string_view D,
                               std::string_view DefaultB);
// Splits Name at each "." into up to four parts aligned to the right: the last
// part goes to P4, the one before it to P3 and so on; missing leading parts are
// empty. A name of five or more parts keeps its leading parts, dots included,
// in P1.
void SplitQualifiedName(std::string_view Name, std::string& P1, std::string& P2, std::string& P3, std::string& P4);

// Wraps long lines: after MaxColumn characters of a line, the line is broken
// at the most recent character of BreakChars, which is replaced by BreakText
// (or, with Force, after the current character when there is no such place).
// A CR or LF starts a new line. A line without a break character is broken
// only with Force.
std::string WrapText(std::string_view Text, std::string_view BreakText, std::string_view BreakChars,
                     int32_t MaxColumn, bool Force);

}  // namespace vxl
