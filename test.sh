#!/usr/bin/env bash
# Builds Vexalon under AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
set -euo pipefail
cd "$(dirname "$0")"

packages=(cmake ninja-build g++ libgtest-dev libgmock-dev zlib1g-dev libicu-dev libncurses-dev tmux libsqlite3-dev pkg-config)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing missing packages: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}"
fi

build=build-asan
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVXL_SANITIZE=ON
cmake --build "$build" -j "$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" -j "$(nproc)" --output-on-failure --timeout 300

# Some faults of freed memory show only in optimised code, where the heap
# is laid out differently: the SQL-file runner and the application tests
# again, built with -O2 and AddressSanitizer in a build of their own that
# holds only those two programs.
o2=build-asan-o2
cmake -S . -B "$o2" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 \
  -DVXL_SANITIZE=ON
cmake --build "$o2" -j "$(nproc)" --target vxl_sqlfile_runner vxl_app_tests
ctest --test-dir "$o2" -R '^sqlfile[.]' -j "$(nproc)" --output-on-failure --timeout 300
mkdir -p "$o2/testtmp"
VXL_TEST_TMP="$PWD/$o2/testtmp" "$o2/tests/vxl_app_tests" --gtest_filter='AppTest.*'

# The threaded suites again, under ThreadSanitizer, in a build of their own
# that holds only the libraries and the one test program tests/tsan.cmake
# lists; any report fails the run.
tsan=build-tsan
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVXL_TSAN=ON -DVXL_BUILD_APP=OFF
cmake --build "$tsan" -j "$(nproc)" --target vxl_tsan_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir "$tsan" -j "$(nproc)" --output-on-failure --timeout 300
