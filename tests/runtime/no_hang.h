// SPDX-License-Identifier: MIT
// Waits for threads that must finish, failing with `what` (instead of
// hanging until the test's time-out) once they make no progress for long:
// a lost wake-up shows as a wait that nothing ends.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace fossilkit::testing {

inline void AwaitProgress(const std::atomic<bool>& done, const std::atomic<uint64_t>& progress,
                          const char* what) {
  // Generous: the threads may share the machine with a parallel build and
  // run under a sanitizer.
  constexpr auto kStuck = std::chrono::seconds(30);
  uint64_t last = progress.load();
  auto since = std::chrono::steady_clock::now();
  while (!done.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const uint64_t now = progress.load();
    if (now != last) {
      last = now;
      since = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - since > kStuck) {
      // The stuck threads cannot be joined; end the test process here.
      std::fprintf(stderr, "no progress after %llu steps: %s\n",
                   static_cast<unsigned long long>(now), what);
      std::abort();
    }
  }
}

}  // namespace fossilkit::testing
