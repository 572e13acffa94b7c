// SPDX-License-Identifier: MIT
#include "platform/console/clock.h"

#include <sys/time.h>

#include <ctime>

namespace fossilkit::console {

uint32_t SystemClock::HundredthsSinceMidnight() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  // The value read stays until the next whole hundredth.
  const auto rest = std::chrono::microseconds(10000 - tv.tv_usec % 10000);
  runtime::NoteClockRead(std::chrono::steady_clock::now() + rest);
  tm local{};
  localtime_r(&tv.tv_sec, &local);
  return ((local.tm_hour * 60u + local.tm_min) * 60u + local.tm_sec) * 100u +
         static_cast<uint32_t>(tv.tv_usec / 10000);
}

}  // namespace fossilkit::console
