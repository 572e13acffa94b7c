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
    return free_at_;
  }

  // When the next character can start, on the tick grid (`now` at once).
  TimePoint Due(TimePoint now) const { return PaceDue(std::max(free_at_, now)); }
  // Whether a character could start now.
  bool Free(TimePoint now) const { return free_at_ <= now; }

 private:
  // A line that stayed busy keeps its cadence though the I/O thread comes a
  // tick late; one idle for longer starts afresh.
  TimePoint FirstStart(TimePoint now) const {
    return now - free_at_ < character_time_ + kPaceTick ? free_at_ : now;
  }

  SteadyClock::duration character_time_{};
  TimePoint free_at_{};
};

}  // namespace fossilkit::driver
