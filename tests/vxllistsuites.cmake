# Run at build time (cmake -P) after a test program is linked: lists its test
# suites and writes one ctest test per suite to OUT, each running the
# program with a filter on that suite.
#   EXE          the test program
#   OUT          the file of add_test calls ctest includes
#   PREFIX       prepended to each test's name
#   ENVIRONMENT  the ENVIRONMENT property of every test
#   TIMEOUT      seconds the listing may take
#   LONG         suites that take long, as name=seconds,...: their COST, so
#                that ctest starts them first and no long suite is left to
#                end the run alone (a clean run has no timings of its own)
#   EACH         suites run as one ctest test per test case, name,...:
#                those whose cases together take too long for one process
#                on a loaded machine, so that ctest spreads them over the
#                cores and each stays well under its time limit
cmake_policy(SET CMP0057 NEW)  # if(... IN_LIST ...)
execute_process(COMMAND "${EXE}" --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE result TIMEOUT ${TIMEOUT})
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${result}):\n${listing}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
string(REPLACE "," ";" long "${LONG}")
string(REPLACE "," ";" each "${EACH}")
set(content "")
# One ctest test named Name running the cases Filter selects, with the cost
# given to Suite.
function(add_one name filter suite)
  string(APPEND content
         "add_test([=[${PREFIX}${name}]=] [=[${EXE}]=] [=[--gtest_filter=${filter}]=])\n"
         "set_tests_properties([=[${PREFIX}${name}]=] PROPERTIES ENVIRONMENT [=[${ENVIRONMENT}]=])\n")
  foreach(entry IN LISTS long)
    if(entry MATCHES "^${suite}=([0-9]+)$")
      string(APPEND content "set_tests_properties([=[${PREFIX}${name}]=] PROPERTIES COST ${CMAKE_MATCH_1})\n")
    endif()
  endforeach()
  set(content "${content}" PARENT_SCOPE)
endfunction()
set(suite "")
foreach(line IN LISTS lines)
  # A suite's line starts in the first column and ends with its dot (a
  # parameterised or typed suite is followed by a comment); its cases
  # follow, indented (a parameterised case is followed by a comment).
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    if(NOT suite IN_LIST each)
      add_one("${suite}" "${suite}.*" "${suite}")
    endif()
  elseif(suite IN_LIST each AND line MATCHES "^  ([^ #]+)( .*)?$")
    add_one("${suite}.${CMAKE_MATCH_1}" "${suite}.${CMAKE_MATCH_1}" "${suite}")
  endif()
endforeach()
file(WRITE "${OUT}" "${content}")
