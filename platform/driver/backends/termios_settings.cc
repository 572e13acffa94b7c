// SPDX-License-Identifier: MIT
#include "platform/driver/backends/termios_settings.h"

#include <array>
#include <utility>

namespace fossilkit::driver {
namespace {

// Translates between numeric line settings and a termios structure, in both directions. Rates go
// through one table searched linearly, so a rate outside it has no speed_t and the reverse lookup
// fails likewise. The functions only edit or read the structure passed in; applying it to a device
// is left to the caller. MakeRaw belongs before StoreLineSettings, since cfmakeraw forces eight
// data bits and no parity.
constexpr std::array<std::pair<int32_t, speed_t>, 19> kSpeeds{{
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800},
}};

}  // namespace

std::optional<speed_t> SpeedForRate(int32_t rate) {
  for (const auto& [r, s] : kSpeeds)
    if (r == rate) return s;
  return std::nullopt;
}

std::optional<int32_t> RateForSpeed(speed_t speed) {
  for (const auto& [r, s] : kSpeeds)
    if (s == speed) return r;
  return std::nullopt;
}

void MakeRaw(termios& settings) {
  cfmakeraw(&settings);
  settings.c_iflag &= ~(IXON | IXOFF | IXANY);
  settings.c_cflag |= CREAD | CLOCAL;
  settings.c_cflag &= ~HUPCL;
  // A read waits for one byte with no timer; with VMIN 0 an idle line could return 0, which
  // StreamPump takes for end of file.
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
}

void StoreLineSettings(const LineSettings& line, termios& settings) {
  // A rate missing from the table leaves the previous speed in place.
  if (const auto speed = SpeedForRate(line.rate)) cfsetspeed(&settings, *speed);
  // CSIZE is a multi-bit field, so the old size must go before a new one is ORed in.
  settings.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
  switch (line.data_bits) {
    case 5:
      settings.c_cflag |= CS5;
      break;
    case 6:
      settings.c_cflag |= CS6;
      break;
    case 7:
      settings.c_cflag |= CS7;
      break;
    default:
      settings.c_cflag |= CS8;
      break;
  }
  if (line.parity == 'O') settings.c_cflag |= PARENB | PARODD;
  if (line.parity == 'E') settings.c_cflag |= PARENB;
  if (line.stop_bits == 2) settings.c_cflag |= CSTOPB;
}

LineSettings LoadLineSettings(const termios& settings) {
  LineSettings line;
  // An unlisted output speed reads as 0, which StoreLineSettings then ignores.
  line.rate = RateForSpeed(cfgetospeed(&settings)).value_or(0);
  switch (settings.c_cflag & CSIZE) {
    case CS5:
      line.data_bits = 5;
      break;
    case CS6:
      line.data_bits = 6;
      break;
    case CS7:
      line.data_bits = 7;
      break;
    default:
      line.data_bits = 8;
      break;
  }
  // PARODD counts only while PARENB is set.
  line.parity = (settings.c_cflag & PARENB) == 0 ? 'N' : (settings.c_cflag & PARODD) ? 'O' : 'E';
  line.stop_bits = (settings.c_cflag & CSTOPB) != 0 ? 2 : 1;
  return line;
}

void StoreHardwareFlow(bool rts_cts, termios& settings) {
  if (rts_cts) {
    settings.c_cflag |= CRTSCTS;
  } else {
    settings.c_cflag &= ~CRTSCTS;
  }
}

}  // namespace fossilkit::driver
