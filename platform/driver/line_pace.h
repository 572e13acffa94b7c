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
inline constexpr auto kPaceTick = std::chrono::milliseconds(4);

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

  // How many of `queued` characters may have started by `now`.
  size_t Ready(size_t queued, TimePoint now) const {
    size_t count = 0;
    for (TimePoint free = free_at_; count < queued; ++count) {
      const TimePoint start = StartAfter(free, count < seen_, now);
      if (start > now) break;
      free = start + character_time_;
    }
    return count;
  }

  // Starts the next character; returns when it has left the line.
  TimePoint Start(TimePoint now) {
    free_at_ = StartAfter(free_at_, seen_ > 0, now) + character_time_;
    if (seen_ > 0) --seen_;
    return free_at_;
  }
  // What the I/O thread left queued when it looked: those characters were
  // there then, and may keep the line's cadence when it comes late; any
  // queued after came at some time since, and start no sooner than the
  // thread sees them, never before they came.
  void Left(size_t queued) { seen_ = queued; }

  // When the I/O thread looks again for the next character: the end of the
  // tick in which it can start.
  TimePoint Due(TimePoint now) const { return PaceDue(std::max(free_at_, now)); }
  // Whether a character could start now.
  bool Free(TimePoint now) const { return free_at_ <= now; }

 private:
  // A line kept busy keeps its cadence though the I/O thread comes up to a
  // tick late (and a little more, for its own wake-up); a character it had
  // not seen waits for `now`.
  static TimePoint StartAfter(TimePoint free, bool seen, TimePoint now) {
    return std::max(free, seen ? now - 2 * kPaceTick : now);
  }

  SteadyClock::duration character_time_{};
  TimePoint free_at_{};
  size_t seen_ = 0;
};

}  // namespace fossilkit::driver
