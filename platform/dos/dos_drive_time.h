// SPDX-License-Identifier: MIT
// File times as DOS keeps them in a directory entry: a packed date (year
// from 1980 in bits 9-15, month 5-8, day 0-4) and a packed time (hours
// 11-15, minutes 5-10, two-second units 0-4), both in local time.
#pragma once

#include <cstdint>
#include <ctime>

namespace fossilkit::dos {

struct DosDateTime {
  uint16_t date = 0;
  uint16_t time = 0;
  bool operator==(const DosDateTime&) const = default;
};

// Host time in the packed form, clamped to what it can hold: before 1980
// is 1980-01-01 00:00:00, after 2107 is 2107-12-31 23:59:58; odd seconds
// round down.
DosDateTime PackDosDateTime(time_t host_time);

// The host time a packed date and time stand for. Fields out of range
// (month 13, day 0) carry over as mktime carries them.
time_t UnpackDosDateTime(DosDateTime packed);

}  // namespace fossilkit::dos
