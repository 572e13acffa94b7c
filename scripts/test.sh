#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds fossilkit and runs every test: the normal build; the builds a user
# and a packager make (Release with GCC, Debian's own flags with shared
# libraries, whose suite runs too, and clang), each warning-free; the whole
# suite again under the address and undefined-behaviour sanitizers; the
# keyboard's, the driver's, the ports' and the runtime's tests under the thread
# sanitizer.
# Our own runs treat every warning as an error.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh test
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFOSSILKIT_WERROR=ON -DBUILD_TESTING=ON \
  -DFOSSILKIT_BENCHMARKS=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

# Release (-O3) as most users first build it, tests and benchmarks included;
# here fossil-run uses the shared C++ runtime, as a user may choose, so that
# the DOS programs and doors run with both.
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DFOSSILKIT_WERROR=ON \
  -DFOSSILKIT_BENCHMARKS=ON -DFOSSILKIT_STATIC_CXX_RUNTIME=OFF
cmake --build build-release -j "$jobs"
ctest --test-dir build-release --output-on-failure -j "$jobs" -L '^(dos|doors)$'

# As a Debian package is built: dpkg-buildflags (-O2, fortify, stack
# protector, relro and now), no build type of ours, shared libraries under
# /usr. Its suite checks the shared libraries, a shared install and the
# package made from it.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B build-debian -G Ninja -DCMAKE_BUILD_TYPE=None -DFOSSILKIT_WERROR=ON \
  -DBUILD_SHARED_LIBS=ON -DCMAKE_INSTALL_PREFIX=/usr \
  "-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)" \
  "-DCMAKE_SHARED_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)"
unset DEB_BUILD_MAINT_OPTIONS
cmake --build build-debian -j "$jobs"
ctest --test-dir build-debian --output-on-failure -j "$jobs"

# clang's warnings are not GCC's.
cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
  -DFOSSILKIT_WERROR=ON -DFOSSILKIT_BENCHMARKS=ON
cmake --build build-clang -j "$jobs"

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFOSSILKIT_SANITIZE=ON \
  -DFOSSILKIT_WERROR=ON
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFOSSILKIT_SANITIZE_THREAD=ON \
  -DFOSSILKIT_WERROR=ON -DFOSSILKIT_INSTALL=OFF
# (The 16 MiB pty transfers stay out: under this sanitizer they take minutes.)
cmake --build build-tsan -j "$jobs" --target bios_test driver_test ports_test runtime_test
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j "$jobs" \
  -L '^(bios_test|driver_test|ports_test|runtime_test)$'
