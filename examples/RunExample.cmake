# Runs PROGRAM in WORK_DIR (made afresh) and compares what it prints with
# the file EXPECTED; any difference, or a failing exit, fails.
#   cmake -DPROGRAM=... -DEXPECTED=... -DWORK_DIR=... -P RunExample.cmake
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${PROGRAM} WORKING_DIRECTORY ${WORK_DIR}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} failed (${rc}):\n${out}${err}")
endif()
file(READ ${EXPECTED} expected)
if(NOT out STREQUAL expected)
  message(FATAL_ERROR "${PROGRAM} printed:\n${out}\ninstead of:\n${expected}")
endif()
