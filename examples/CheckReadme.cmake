# The README's first C++ block must be the file EXAMPLE, line for line, so
# that the program it shows is the one the tests build and run.
#   cmake -DREADME=... -DEXAMPLE=... -P CheckReadme.cmake
file(READ ${README} readme)
string(FIND "${readme}" "```cpp\n" start)
if(start EQUAL -1)
  message(FATAL_ERROR "${README} holds no ```cpp block")
endif()
math(EXPR start "${start} + 7")
string(SUBSTRING "${readme}" ${start} -1 rest)
string(FIND "${rest}" "```" end)
string(SUBSTRING "${rest}" 0 ${end} block)
file(READ ${EXAMPLE} example)
if(NOT block STREQUAL example)
  message(FATAL_ERROR "The first ```cpp block of ${README} differs from ${EXAMPLE}: copy the file into it")
endif()
