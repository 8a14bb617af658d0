# The test files of the ThreadSanitizer program vxl_tsan_tests, one per line,
# relative to tests/. Only threaded suites belong here: the program is built
# and run by ./test.sh in a build of its own, and any report fails the run.
set(VXL_TSAN_TEST_SOURCES
  foundation/vxllockmgr_test.cpp
  local/vxltablelock_test.cpp
  local/vxlrunstop_test.cpp
  local/vxlopenbesidewriter_test.cpp
  local/vxlsharedworkthreads_test.cpp
  local/vxlscriptmgr_test.cpp
  remote/vxlremotescript_test.cpp
  remote/vxlremotescriptrun_test.cpp
  remote/vxljobscheduler_test.cpp
  remote/vxlremotecursor_test.cpp
  remote/vxlremoteloadthreads_test.cpp
  remote/vxlloopback_test.cpp
  remote/vxlrunningobjects_test.cpp
  remote/vxlmixed_test.cpp
  remote/vxlservertables_test.cpp
  components/vxlenginehost_test.cpp
  components/vxlhostprogram_test.cpp
)
