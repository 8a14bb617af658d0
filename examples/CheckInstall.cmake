# Installs the built engine into a prefix of its own under WORK_DIR, then
# builds the first example against it as an outside project would (through
# the CMake package, then through the pkg-config file when pkg-config is
# there) and runs each build.
#   cmake -DBUILD_DIR=... -DEXAMPLES_DIR=... -DWORK_DIR=... -DGENERATOR=...
#         -DCXX_COMPILER=... [-DCXX_LAUNCHER=...] [-DBUILD_TYPE=...] -P CheckInstall.cmake
function(run)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} failed (${rc}):\n${out}${err}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The CMake package.
set(options -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_PREFIX_PATH=${prefix})
if(CXX_LAUNCHER)
  list(APPEND options -DCMAKE_CXX_COMPILER_LAUNCHER=${CXX_LAUNCHER})
endif()
if(BUILD_TYPE)
  list(APPEND options -DCMAKE_BUILD_TYPE=${BUILD_TYPE})
endif()
run(${CMAKE_COMMAND} -S ${EXAMPLES_DIR} -B ${WORK_DIR}/build ${options})
# The first example alone: the second links the same target, and the
# engine's own build runs it.
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build --target vxl_example_first)
set(programs ${WORK_DIR}/build/vxl_example_first)

# The pkg-config file, with the compiler alone.
find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
  file(GLOB pc_dir LIST_DIRECTORIES true ${prefix}/lib*/pkgconfig ${prefix}/lib/*/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "${pc_dir}")
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs vexalon OUTPUT_VARIABLE flags RESULT_VARIABLE rc
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config knows no vexalon in ${pc_dir}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run(${CXX_COMPILER} -std=c++20 ${EXAMPLES_DIR}/first.cpp -o ${WORK_DIR}/first-pkgconfig ${flags})
  list(APPEND programs ${WORK_DIR}/first-pkgconfig)
endif()

foreach(program ${programs})
  get_filename_component(name ${program} NAME)
  string(REGEX REPLACE "^(vxl_example_)?([a-z]+).*" "\\2" example ${name})
  execute_process(COMMAND ${CMAKE_COMMAND} -DPROGRAM=${program} -DEXPECTED=${EXAMPLES_DIR}/${example}.out
                          -DWORK_DIR=${WORK_DIR}/run-${name} -P ${EXAMPLES_DIR}/RunExample.cmake
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${program}, built against the installed copy, failed")
  endif()
endforeach()
