# Run as a test (cmake -D DIR=<folder> -P vxlstoragelayer.cmake): fails when
# a source file (.h, .cpp) under DIR includes a header of local/management or
# local/execution. The table managers, cursors and files of engine/local/
# storage sit below the session and database managers and the evaluator and
# reach them only through the interfaces storage declares (vxltablehost.h,
# vxlevalcontext.h), so an upward include is a layering fault even when it
# compiles. Every offending line is listed.
if(NOT DIR OR NOT IS_DIRECTORY "${DIR}")
  message(FATAL_ERROR "DIR must name the folder to check (got '${DIR}')")
endif()
file(GLOB_RECURSE sources "${DIR}/*.h" "${DIR}/*.cpp")
if(NOT sources)
  message(FATAL_ERROR "No source files under ${DIR}")
endif()
set(faults 0)
foreach(source IN LISTS sources)
  file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]local/(management|execution)/")
  foreach(line IN LISTS includes)
    file(RELATIVE_PATH name "${DIR}" "${source}")
    string(STRIP "${line}" line)
    message("${name}: ${line}")
    math(EXPR faults "${faults} + 1")
  endforeach()
endforeach()
list(LENGTH sources count)
if(faults GREATER 0)
  message(FATAL_ERROR "${faults} upward include(s) in ${DIR}")
endif()
message("${count} files under ${DIR} include nothing from local/management or local/execution")
