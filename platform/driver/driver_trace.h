// SPDX-License-Identifier: MIT
// The trace's lines: formatted only when a trace is being written.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/driver/backend.h"
#include "platform/machine/cpu_regs.h"

namespace fossilkit::driver {

// Seconds since the driver loaded, to the microsecond: "+12.345678".
std::string TraceStamp(TimePoint epoch);

// What happened on one port: "+12.345678 port 1 carrier up".
std::string FormatPortEvent(TimePoint epoch, uint16_t port, std::string_view what);

// "5: 48 65 6C 6C 0D |Hell.|": the count, the bytes in hex, and the
// printable ones as themselves.
std::string FormatBytes(std::span<const uint8_t> bytes);

// One driver call of the service named `service`: the registers it came with
// and those it returned, or a note that it did not return (the program ended
// inside it).
std::string FormatCall(TimePoint epoch, const char* service, const machine::CpuRegs& in,
                       const machine::CpuRegs* out);

}  // namespace fossilkit::driver
