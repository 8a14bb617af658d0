// The text pass run over a query's SQL before it is prepared.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vxl {

class TVXLParamValues;

// Told of each named parameter found: its name, the parameter kind (1,
// input) and the list the caller passed through.
using TVXLParamEvent = std::function<void(const std::string& Name, int32_t ParamType, TVXLParamValues* Params)>;

// Scans SQL from Position (1-based; left where the scan stopped) into
// Result:
// - blanks, control characters and comments ("--" to the line end, "/*" to
//   "*/" or the end) are copied; quoted texts ('...' and "...", a doubled
//   quote inside) are copied whole; line ends are copied unchanged;
// - ":" and a name (digits may start it; or any text between two characters
//   of code 4) is reported to OnParam (when assigned) and written as "?"; a
//   ":" without a name stays;
// - StopAtSemicolon: the first ";" outside quotes and comments is consumed
//   and ends the scan;
// - ProcessEscapes: braces are dropped and the escape words "escape", "ts",
//   "oj", "fn", "d" and "t" after "{" are skipped (the clause's value stays);
//   "{call P(...)}" keeps "call P" and drops the argument list;
// - FirstWordOnly: nothing but the first word (a run of identifier
//   characters) is copied, and the scan ends after it; parameter markers are
//   still written.
// Never fails: unclosed quotes and comments run to the end of the text.
void PreprocessSQLText(std::string_view SQL, int32_t& Position, TVXLParamValues* Params,
                       const TVXLParamEvent& OnParam, bool StopAtSemicolon, bool ProcessEscapes, bool FirstWordOnly,
                       std::string& Result);

}  // namespace vxl
