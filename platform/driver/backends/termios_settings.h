// SPDX-License-Identifier: MIT
// Line settings stored into and loaded from termios as values, so they test
// without a device.
#pragma once

#include <termios.h>

#include <optional>

#include "platform/driver/backend.h"

namespace fossilkit::driver {

// The termios speed for a rate in bits per second; nullopt for a rate that
// termios has no constant for.
std::optional<speed_t> SpeedForRate(int32_t rate);
std::optional<int32_t> RateForSpeed(speed_t speed);

// Raw bytes both ways, receiver on, modem lines ignored by open and read
// (carrier is asked for separately), no hang-up on close: the lines stay as
// the program left them, as a resident driver leaves them.
void MakeRaw(termios& settings);
// Rate, word length, parity and stop bits. A rate without a termios constant
// leaves the speed as it is.
void StoreLineSettings(const LineSettings& line, termios& settings);
LineSettings LoadLineSettings(const termios& settings);
void StoreHardwareFlow(bool rts_cts, termios& settings);

}  // namespace fossilkit::driver
