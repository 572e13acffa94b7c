#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds fossilkit and starts the demonstration program beside the resident
# driver (ports 0 and 1 on loopback, unless fossil-run arguments are given:
#   scripts/demo.sh --port 0=pty:/tmp/fossil0).
# Only what the demo needs is installed and built: a first build/ is made
# without the tests (scripts/test.sh turns them on there), one already made
# keeps its settings. The build's progress goes to standard error, so
# standard output is the demo's alone.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh build
if [[ ! -f build/CMakeCache.txt ]]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >&2
fi
cmake --build build --target fossil-demo fossil-run >&2
if (($# > 0)); then
  exec build/platform/fossil-run "$@" -- build/demo/fossil-demo
fi
exec build/demo/fossil-demo
