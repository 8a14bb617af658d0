#!/usr/bin/env bash
# Builds the test application and its seeding tool (optimised, without tests
# or sanitizers, in build-release/), seeds the database UDFTest unless it
# exists, then runs the program. Every option goes to both:
#   ./run.sh [--config-path <folder>] [--temp-path <folder>] [--user <name>]
#            [--headless] [--reseed]
# The login password comes from VEXALON_PASSWORD when it is set. Folders
# given as relative paths are taken from the folder run.sh is called from;
# the build and the default configuration folder (./databases) are beside
# run.sh.
set -euo pipefail

usage() {
  cat <<'EOF_USAGE'
usage: ./run.sh [--config-path <folder>] [--temp-path <folder>] [--user <name>] [--headless] [--reseed]

Builds the test application and its seeding tool (optimised, in build-release/),
builds the database UDFTest unless it exists, then opens the form in the terminal.

  --config-path <folder>  configuration folder (default databases/ beside run.sh)
  --temp-path <folder>    temporary tables, and query work tables past their memory
                          bound (default the system's)
  --user <name>           login user (default Administrator); the password is read
                          from VEXALON_PASSWORD, else the initial one is used
  --headless              no terminal: press the three buttons, print the grid and
                          each message
  --reseed                drop UDFTest and build it again first
  --help                  this text

Relative folders are taken from the folder run.sh is called from.
EOF_USAGE
}
for a in "$@"; do
  case "$a" in
    --help | -h) usage; exit 0 ;;
  esac
done

# The folder options' relative values made absolute against the caller's
# folder, before the move to run.sh's own.
caller=$PWD
absolute() {
  case "$1" in
    /* | "") printf '%s' "$1" ;;
    *) printf '%s/%s' "$caller" "$1" ;;
  esac
}
args=()
path_next=0
for a in "$@"; do
  if [ "$path_next" -eq 1 ]; then
    args+=("$(absolute "$a")")
    path_next=0
    continue
  fi
  case "$a" in
    --config-path | --temp-path) path_next=1; args+=("$a") ;;
    --config-path=* | --temp-path=*) args+=("${a%%=*}=$(absolute "${a#*=}")") ;;
    *) args+=("$a") ;;
  esac
done
set -- ${args[@]+"${args[@]}"}
cd "$(dirname "$0")"

headless=0
for a in "$@"; do
  [ "$a" = "--headless" ] && headless=1
done
if [ "$headless" -eq 0 ] && { [ ! -t 0 ] || [ ! -t 1 ]; }; then
  echo "run.sh: no terminal here; run it in a terminal, or add --headless" >&2
  exit 1
fi

packages=(cmake ninja-build g++ zlib1g-dev libicu-dev libncurses-dev)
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

build=build-release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVXL_SANITIZE=OFF -DVXL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target vxltestapp vxlseed -j "$(nproc)"

"$build/app/vxlseed" "$@"
exec "$build/app/vxltestapp" "$@"
