// SPDX-License-Identifier: MIT
// Waits for threads that must finish, failing with `what` (instead of
// hanging until the test's time-out) once they make no progress for long:
// a lost wake-up shows as a wait that nothing ends. The same bound for a
// poll loop and for a wait on the test's own thread. And a late peer for a
// FIFO that must never be waited on.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

namespace fossilkit::testing {

// How long a wait may go without progress before it counts as hung.
// Generous: the threads may share the machine with a parallel build and run
// under a sanitizer.
inline constexpr auto kStuck = std::chrono::seconds(30);

inline void AwaitProgress(const std::atomic<bool>& done, const std::atomic<uint64_t>& progress,
                          const char* what) {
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

// Polls `holds` (as a program polls the driver, without sleeping) until it
// is true; a failure naming `what` once it has stayed false for kStuck.
template <typename Condition>
::testing::AssertionResult Eventually(Condition holds, const char* what) {
  const auto deadline = std::chrono::steady_clock::now() + kStuck;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return ::testing::AssertionFailure()
             << "still waiting after " << kStuck.count() << " s: " << what;
    }
  }
  return ::testing::AssertionSuccess();
}

// Ends the test process with `what` once the guard has not gone for kStuck,
// or, given `progress`, once that count has not moved for kStuck: for a wait
// on the test's own thread that nothing outside can cut short (a driver
// service that sleeps, a blocking read).
class HangGuard {
 public:
  explicit HangGuard(const char* what, const std::atomic<uint64_t>* progress = nullptr)
      : thread_([what, progress, gone = gone_.get_future()] {
          uint64_t last = progress != nullptr ? progress->load() : 0;
          auto since = std::chrono::steady_clock::now();
          while (gone.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
            const uint64_t now = progress != nullptr ? progress->load() : 0;
            if (now != last) {
              last = now;
              since = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - since > kStuck) {
              // The stuck thread cannot be joined; end the test process here.
              std::fprintf(stderr, "hung for %lld s: %s\n", static_cast<long long>(kStuck.count()),
                           what);
              std::abort();
            }
          }
        }) {}
  ~HangGuard() {
    gone_.set_value();
    thread_.join();
  }
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;

 private:
  std::promise<void> gone_;
  std::thread thread_;
};

// Opens `fifo` both ways after a long wait unless it goes first: whatever
// wrongly waits on the FIFO (an open, a read) is let on then, so that its
// case fails instead of hanging.
class LateFifoPeer {
 public:
  explicit LateFifoPeer(std::string fifo)
      : thread_([fifo = std::move(fifo), gone = gone_.get_future()] {
          if (gone.wait_for(std::chrono::seconds(30)) == std::future_status::ready) return;
          const int peer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
          std::this_thread::sleep_for(std::chrono::seconds(1));
          if (peer >= 0) ::close(peer);  // a reader after it sees the end
        }) {}
  ~LateFifoPeer() {
    gone_.set_value();
    thread_.join();
  }
  LateFifoPeer(const LateFifoPeer&) = delete;
  LateFifoPeer& operator=(const LateFifoPeer&) = delete;

 private:
  std::promise<void> gone_;
  std::thread thread_;
};

}  // namespace fossilkit::testing
