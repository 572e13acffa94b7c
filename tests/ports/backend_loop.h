// SPDX-License-Identifier: MIT
// Drives one backend the way the driver's I/O thread does (poll, Service,
// Send, Receive), without the driver, so a backend is tested against a real
// peer on its own.
#pragma once

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "platform/driver/backend.h"

namespace fossilkit::testing {

class BackendLoop {
 public:
  explicit BackendLoop(driver::Backend& backend) : backend_(backend) {}

  // One turn of the loop, waiting at most `wait`.
  void Turn(std::chrono::milliseconds wait = std::chrono::milliseconds(20)) {
    using driver::SteadyClock;
    std::vector<pollfd> fds;
    const auto now = SteadyClock::now();
    driver::PollWants wants{!output.empty(), receiving};
    const auto deadline = backend_.AddPollFds(fds, wants, now);
    auto timeout = wait;
    if (deadline != driver::TimePoint::max())
      timeout = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now),
                           std::chrono::milliseconds(0), wait);
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(timeout.count()));
    backend_.Service(ready > 0 ? std::span<const pollfd>(fds) : std::span<const pollfd>(),
                     SteadyClock::now());
    if (!output.empty()) {
      const size_t taken = backend_.Send(output, SteadyClock::now());
      output.erase(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(taken));
    }
    if (receiving) {
      uint8_t chunk[4096];
      while (const size_t n = backend_.Receive(chunk, SteadyClock::now()))
        input.insert(input.end(), chunk, chunk + n);
    }
  }

  // Turns until `done` holds or `limit` passes; returns `done()`.
  bool RunUntil(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = driver::SteadyClock::now() + limit;
    while (!done()) {
      if (driver::SteadyClock::now() > end) return false;
      Turn();
    }
    return true;
  }

  void Queue(std::span<const uint8_t> bytes) {
    output.insert(output.end(), bytes.begin(), bytes.end());
  }

  std::vector<uint8_t> output;  // still to send
  std::vector<uint8_t> input;   // received so far
  bool receiving = true;        // as the driver when its input has room

 private:
  driver::Backend& backend_;
};

inline std::vector<uint8_t> EveryByteValue() {
  std::vector<uint8_t> bytes(256);
  for (int i = 0; i < 256; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  return bytes;
}

}  // namespace fossilkit::testing
