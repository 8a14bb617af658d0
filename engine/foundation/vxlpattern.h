// The engine's two pattern matchers: SQL LIKE under a collation, and the "*"
// wildcard match of file masks,
// address lists, wildcard words and partial-match filters, and the tests that
// turn a pattern ending in wildcards into an index range search.
//
// An escape character is given as std::optional<char>: std::nullopt means the
// pattern has none (use FirstChar of vxlstring.h to pass the first character
// of an SQL argument, which is none for the empty text). The escape makes the
// next pattern character a literal; an escape that is the last character of
// the pattern is an ordinary character.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vxl {

// SQL LIKE: True when the whole Text matches the whole Pattern, in which "%"
// matches any run of characters (none included), "_" exactly one character
// and every other character one text character that compares equal to it
// under Collation (CompareCollated of the two single characters, so case- and
// accent-insensitivity come from the collation alone). A text that is used up
// while only "%" remain in the pattern matches; the empty pattern matches only
// the empty text.
bool Like(uint32_t Collation, std::string_view Text, std::string_view Pattern, std::optional<char> Escape);

// True when the whole Text matches the whole Pattern, in which "*" matches any
// run of characters (none included) and every other character, "_", "%" and
// "?" among them, matches itself. Characters are compared singly under the
// engine's byte order (collation 0): exactly when CaseSensitive, else through
// the engine's case mapping. A text that is used up while only "*" remain in
// the pattern matches.
bool WildcardMatch(std::string_view Text, std::string_view Pattern, std::optional<char> Escape, bool CaseSensitive);

// True when Pattern ends in a run of Wildcard characters that is not preceded
// by Escape and the part before the run holds no Wildcard (a pattern made of
// wildcards only gives True); False for an empty pattern or one that does not
// end in Wildcard.
bool IsTrailingWildcardPattern(std::string_view Pattern, char Wildcard, std::optional<char> Escape);

// The length of Pattern without its trailing run of Wildcard characters; 0
// when it does not end in Wildcard. The escape does not change the length:
// callers test the pattern with IsTrailingWildcardPattern first.
int32_t TrailingWildcardPrefixLength(std::string_view Pattern, char Wildcard, std::optional<char> Escape);

}  // namespace vxl
