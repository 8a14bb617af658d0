// The one limit of every wait in the tests for something that another
// thread, process or connection does by itself: a reply, a request, a
// child's answer, a server reaching a state.
//
// Such a limit only ends a test whose awaited event never comes (a failure
// then, instead of a hang that ctest ends without a word); it must never end
// a test whose event is merely slow. The slowest are requests that carry
// heavy work through the server (chains of 100,000 terms, compiled by the
// server and again by the client): under the sanitizers on two cores that
// other work keeps busy, one such request takes over half a minute, where a
// quiet core takes a few seconds. The limit leaves that a few times over and
// still ends a hung case well within test.sh's limit of 300 s a test.
//
// A wait that a test expects to run out (a server's time-out under test)
// sets its own short limit instead.
#pragma once

#include <chrono>

namespace vxl::test {

inline constexpr int WaitLimitSeconds = 120;
inline constexpr std::chrono::seconds WaitLimit{WaitLimitSeconds};

}  // namespace vxl::test
