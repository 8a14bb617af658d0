# Run as a test (cmake -D DIR=<folder> -D UPPER=<folder> -P
# vxlstoragelayer.cmake): fails when a source file (.h, .cpp) under DIR
# includes a header of local/management or local/execution, or declares
# ahead a class that a header of UPPER/management or UPPER/execution
# defines. The table managers, cursors and files of engine/local/storage sit
# below the session and database managers and the evaluator and reach them
# only through the interfaces storage declares (vxltablehost.h,
# vxlevalcontext.h), so an upward include is a layering fault even when it
# compiles, and so is a pointer to an upper class held through a forward
# declaration. Every offending line is listed.
cmake_policy(SET CMP0057 NEW)
if(NOT DIR OR NOT IS_DIRECTORY "${DIR}")
  message(FATAL_ERROR "DIR must name the folder to check (got '${DIR}')")
endif()
if(NOT UPPER OR NOT IS_DIRECTORY "${UPPER}/management" OR NOT IS_DIRECTORY "${UPPER}/execution")
  message(FATAL_ERROR "UPPER must name the folder of management/ and execution/ (got '${UPPER}')")
endif()
file(GLOB_RECURSE sources "${DIR}/*.h" "${DIR}/*.cpp")
if(NOT sources)
  message(FATAL_ERROR "No source files under ${DIR}")
endif()

# The classes the upper layers define at namespace scope: a line that
# opens a class or struct with its body or its bases (a declaration ahead
# ends in ";" and is not one; a nested class is indented).
file(GLOB upper_headers "${UPPER}/management/*.h" "${UPPER}/execution/*.h")
set(upper_classes "")
foreach(header IN LISTS upper_headers)
  file(STRINGS "${header}" definitions REGEX "^(class|struct)[ \t]+[A-Za-z_][A-Za-z0-9_]*([ \t]+final)?[ \t]*[:{]")
  foreach(line IN LISTS definitions)
    string(REGEX REPLACE "^(class|struct)[ \t]+([A-Za-z_][A-Za-z0-9_]*).*$" "\\2" name "${line}")
    list(APPEND upper_classes "${name}")
  endforeach()
endforeach()
list(REMOVE_DUPLICATES upper_classes)
if(NOT upper_classes)
  message(FATAL_ERROR "No class definitions under ${UPPER}/management or ${UPPER}/execution")
endif()

set(faults 0)
foreach(source IN LISTS sources)
  file(RELATIVE_PATH name "${DIR}" "${source}")
  file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]local/(management|execution)/")
  foreach(line IN LISTS includes)
    string(STRIP "${line}" line)
    message("${name}: ${line}")
    math(EXPR faults "${faults} + 1")
  endforeach()
  file(STRINGS "${source}" ahead REGEX "^[ \t]*(class|struct)[ \t]+[A-Za-z_][A-Za-z0-9_]*[ \t]*;")
  foreach(line IN LISTS ahead)
    string(REGEX MATCH "^[ \t]*(class|struct)[ \t]+([A-Za-z_][A-Za-z0-9_]*)" declaration "${line}")
    if(CMAKE_MATCH_2 IN_LIST upper_classes)
      string(STRIP "${declaration}" declaration)
      message("${name}: ${declaration};")
      math(EXPR faults "${faults} + 1")
    endif()
  endforeach()
endforeach()
list(LENGTH sources count)
if(faults GREATER 0)
  message(FATAL_ERROR "${faults} upward include(s) or declaration(s) in ${DIR}")
endif()
message("${count} files under ${DIR} include nothing from local/management or local/execution and declare none of its classes")
