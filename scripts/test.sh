#!/usr/bin/env bash
# Builds fossilkit and runs every test: the normal build, then the whole
# suite again under the address and undefined-behaviour sanitizers, then the
# driver's, the ports' and the runtime's tests under the thread sanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFOSSILKIT_SANITIZE=ON \
  -DFOSSILKIT_BENCHMARKS=OFF
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFOSSILKIT_SANITIZE_THREAD=ON \
  -DFOSSILKIT_BENCHMARKS=OFF -DFOSSILKIT_INSTALL=OFF
# (The 16 MiB pty transfers stay out: under this sanitizer they take minutes.)
cmake --build build-tsan -j "$jobs" --target driver_test ports_test runtime_test
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j "$jobs" \
  -L '^(driver_test|ports_test|runtime_test)$'
