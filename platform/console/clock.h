// SPDX-License-Identifier: MIT
// The time-of-day clock, to the hundredth of a second.
//
// A reading tells the idle processor when the value read will change, so a
// poll loop waiting on the clock sleeps until then and no longer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/runtime/idle.h"

namespace fossilkit::console {

inline constexpr uint32_t kHundredthsPerDay = 24u * 60 * 60 * 100;

class Clock {
 public:
  virtual ~Clock() = default;
  // Hundredths of a second since midnight, 0 to 8639999.
  virtual uint32_t HundredthsSinceMidnight() = 0;
};

// Local time of the host.
class SystemClock : public Clock {
 public:
  uint32_t HundredthsSinceMidnight() override;
};

// A clock that tests set, optionally moving on by a step at every reading.
class SettableClock : public Clock {
 public:
  explicit SettableClock(uint32_t hundredths = 0, uint32_t step_per_reading = 0)
      : now_(hundredths), step_(step_per_reading) {}
  // Any thread; a poller waiting on the clock sees the new value.
  void Set(uint32_t hundredths) {
    now_ = hundredths % kHundredthsPerDay;
    runtime::NoteEvent();
  }
  void SetStep(uint32_t step_per_reading) {
    step_ = step_per_reading;
    runtime::NoteEvent();
  }
  uint32_t HundredthsSinceMidnight() override {
    ++readings_;
    const uint32_t t = now_.load();
    const uint32_t step = step_.load();
    now_ = (t + step) % kHundredthsPerDay;
    // A moving clock has changed by the next reading; a still one only when set.
    if (step != 0) runtime::NoteClockRead(std::chrono::steady_clock::now());
    return t;
  }
  uint64_t readings() const { return readings_; }

 private:
  std::atomic<uint32_t> now_;
  std::atomic<uint32_t> step_;
  std::atomic<uint64_t> readings_{0};
};

}  // namespace fossilkit::console
