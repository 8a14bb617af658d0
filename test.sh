#!/usr/bin/env bash
# Builds Vexalon under AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
set -euo pipefail
cd "$(dirname "$0")"

packages=(cmake ninja-build g++ libgtest-dev libgmock-dev zlib1g-dev libicu-dev libncurses-dev tmux libsqlite3-dev pkg-config lld)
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

# One build: the libraries at -O2, where the tests spend their time and
# where some faults of freed memory show only (the heap is laid out
# differently in optimised code), and so are the SQL-file runner and the
# application tests; the other test programs unoptimised, which compile in
# half the time. Line tables are all a sanitizer's report needs. Both builds
# compile their sources in batches of files (a unity build): the headers and
# the inline code they share are then compiled once a batch instead of once a
# file, which halves the compile time.
unity=(-DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=12)
build=build-asan
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVXL_SANITIZE=ON \
  -DVXL_LIBRARY_OPTIMIZATION=-O2 -DCMAKE_CXX_FLAGS_DEBUG=-g1 "${unity[@]}"
cmake --build "$build" -j "$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" -j "$(nproc)" --output-on-failure --timeout 300

# The threaded suites again, under ThreadSanitizer, in a build of their own
# that holds only the libraries and the one test program tests/tsan.cmake
# lists; any report fails the run.
tsan=build-tsan
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DVXL_TSAN=ON \
  -DVXL_BUILD_APP=OFF "${unity[@]}"
cmake --build "$tsan" -j "$(nproc)" --target vxl_tsan_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir "$tsan" -j "$(nproc)" --output-on-failure --timeout 300
