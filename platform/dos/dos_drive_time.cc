// SPDX-License-Identifier: MIT
#include "platform/dos/dos_drive_time.h"

namespace fossilkit::dos {
namespace {

// Converts between host time and the packed DOS date and time. Both directions go through local
// time, so the process's time zone decides the result.
constexpr int kFirstYear = 1980;
constexpr int kLastYear = kFirstYear + 127;

uint16_t PackDate(int year, int month, int day) {
  // 2024-03-15 packs as 44 << 9 | 3 << 5 | 15, which is 586Fh. The year must already be within
  // 1980-2107 to fit its seven bits.
  return static_cast<uint16_t>(((year - kFirstYear) << 9) | (month << 5) | day);
}

uint16_t PackTime(int hour, int minute, int second) {
  return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

}  // namespace

DosDateTime PackDosDateTime(time_t host_time) {
  tm local{};
  localtime_r(&host_time, &local);
  const int year = local.tm_year + 1900;
  if (year < kFirstYear) return {PackDate(kFirstYear, 1, 1), PackTime(0, 0, 0)};
  if (year > kLastYear) return {PackDate(kLastYear, 12, 31), PackTime(23, 59, 58)};
  // A leap second (tm_sec 60) is the last two-second unit of its minute.
  const int second = local.tm_sec > 59 ? 59 : local.tm_sec;
  return {PackDate(year, local.tm_mon + 1, local.tm_mday),
          PackTime(local.tm_hour, local.tm_min, second)};
}

time_t UnpackDosDateTime(DosDateTime packed) {
  tm local{};
  local.tm_year = kFirstYear + (packed.date >> 9) - 1900;
  local.tm_mon = ((packed.date >> 5) & 0x0F) - 1;
  local.tm_mday = packed.date & 0x1F;
  local.tm_hour = packed.time >> 11;
  local.tm_min = (packed.time >> 5) & 0x3F;
  local.tm_sec = (packed.time & 0x1F) * 2;
  // -1 lets mktime work out whether daylight saving time held on that date; a fixed 0 would put
  // summer times an hour off.
  local.tm_isdst = -1;
  return mktime(&local);
}

}  // namespace fossilkit::dos
