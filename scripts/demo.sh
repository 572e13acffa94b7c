#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds fossilkit and starts the demonstration program beside the resident
# driver (ports 0 and 1 on loopback, unless fossil-run arguments are given:
#   scripts/demo.sh --port 0=pty:/tmp/fossil0).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target fossil-demo fossil-run
if (($# > 0)); then
  exec build/platform/fossil-run "$@" -- build/demo/fossil-demo
fi
exec build/demo/fossil-demo
