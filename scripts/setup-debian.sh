#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages fossilkit needs, if missing, for one set:
#   build  what configuring with -DBUILD_TESTING=OFF and building needs
#   test   what scripts/test.sh needs: the build set, the tests' tools and
#          libraries, the other compiler and the benchmarks (the default)
# usage: setup-debian.sh [build|test]
set -euo pipefail

build=(g++ cmake ninja-build pkgconf libncurses-dev libtelnet-dev libx86emu-dev)
test=(
  "${build[@]}"
  libgtest-dev libgmock-dev libbenchmark-dev
  nasm
  tmux socat python3 python3-serial inetutils-telnet procps strace systemd
  clang dpkg-dev file groff-base man-db
)

case "${1:-test}" in
  build) packages=("${build[@]}") ;;
  test) packages=("${test[@]}") ;;
  *)
    echo "usage: setup-debian.sh [build|test]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
((${#missing[@]} == 0)) && exit 0

command="apt-get install --no-install-recommends ${missing[*]}"
# Stops with the command to run by hand.
give_up() {
  echo "fossilkit: these Debian packages are missing: ${missing[*]}" >&2
  echo "fossilkit: $1; as root, run:" >&2
  echo "  apt-get update && $command" >&2
  exit 1
}
apt=(env DEBIAN_FRONTEND=noninteractive apt-get)
if ((EUID != 0)); then
  command -v sudo >/dev/null || give_up "installing them needs root, and sudo is not installed"
  apt=(sudo "${apt[@]}")
fi
echo "fossilkit: installing ${missing[*]}" >&2
"${apt[@]}" update -qq || give_up "apt-get update failed"
"${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null ||
  give_up "apt-get install failed"
