#!/usr/bin/env bash
# Builds the benchmark program optimised and runs it; arguments go to the
# program (e.g. ./bench/run.sh --rows 100000 --workloads W1,W2, or
# ./bench/run.sh --write-shapes --sizes 16000,64000,256000 --shapes live,txjoin,txexists
# for the live ranges and the ranges read inside a transaction).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ libsqlite3-dev zlib1g-dev libicu-dev)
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

build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DVXL_BUILD_BENCH=ON -DVXL_BUILD_TESTS=OFF
cmake --build "$build" --target vxl_bench -j "${VXL_BUILD_JOBS:-$(nproc)}"
exec "$build/bench/vxl_bench" "$@"
