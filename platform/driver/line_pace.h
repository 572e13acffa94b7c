// SPDX-License-Identifier: MIT
// A line that moves characters at its rate, 10 bits a character, as a UART
// does: one character starts once the previous one has left.
//
// The I/O thread serves a paced line on a grid of kPaceTick, not at every
// character time: what became due in a tick moves at its end, together, so
// a fast line costs a wake-up a tick rather than one a character (at 38400
// bit/s a character takes 260 us). Each character keeps its own time on the
// line, so the rate over any tick is the line's; a program sees a character
// at most a tick after its time, well within the hundredth of a second its
// clock shows.
//
// Thread contract: the I/O thread's, as its backend's.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "platform/driver/backend.h"

namespace fossilkit::driver {

inline constexpr int kBitsPerCharacter = 10;  // start bit, eight data bits, stop bit
inline constexpr auto kPaceTick = std::chrono::milliseconds(2);

// The end of the tick in which `t` falls: where the I/O thread looks next.
inline TimePoint PaceDue(TimePoint t) {
  const auto tick = std::chrono::duration_cast<SteadyClock::duration>(kPaceTick);
  const SteadyClock::duration since = t.time_since_epoch();
  const auto rest = since % tick;
  return rest == SteadyClock::duration::zero() ? t : t + (tick - rest);
}

class LinePace {
 public:
  LinePace() { SetRate(19200); }

  void SetRate(int32_t rate) {
    character_time_ = std::chrono::duration_cast<SteadyClock::duration>(
        std::chrono::duration<double>(double{kBitsPerCharacter} / std::max<int32_t>(rate, 1)));
  }
  SteadyClock::duration character_time() const { return character_time_; }

  // How many of `wanted` characters may have started by `now`.
  size_t Ready(size_t wanted, TimePoint now) const {
    size_t count = 0;
    for (TimePoint start = FirstStart(now); count < wanted && start <= now; ++count) {
      start += character_time_;
    }
    return count;
  }

  // Starts the next character; returns when it has left the line.
  TimePoint Start(TimePoint now) {
    free_at_ = FirstStart(now) + character_time_;
    ran_dry_ = false;
    return free_at_;
  }
  // There was nothing to send when the I/O thread looked: what comes next was
  // queued after that, and starts no sooner than the thread sees it.
  void NothingQueued() { ran_dry_ = true; }

  // When the next character can start, on the tick grid (`now` at once).
  TimePoint Due(TimePoint now) const { return PaceDue(std::max(free_at_, now)); }
  // Whether a character could start now.
  bool Free(TimePoint now) const { return free_at_ <= now; }

 private:
  // A line that stayed busy keeps its cadence though the I/O thread comes up
  // to a tick late (and a little more, for its own wake-up); one that ran dry
  // starts when the thread sees the next character, never before it came.
  TimePoint FirstStart(TimePoint now) const {
    return std::max(free_at_, ran_dry_ ? now : now - 2 * kPaceTick);
  }

  SteadyClock::duration character_time_{};
  TimePoint free_at_{};
  bool ran_dry_ = true;
};

}  // namespace fossilkit::driver
