// SPDX-License-Identifier: MIT
#include "platform/driver/driver_trace.h"

#include <cstdio>

namespace fossilkit::driver {

std::string TraceStamp(TimePoint epoch) {
  const auto us =
      std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - epoch).count();
  char text[32];
  std::snprintf(text, sizeof text, "+%lld.%06lld", static_cast<long long>(us / 1000000),
                static_cast<long long>(us % 1000000));
  return text;
}

std::string FormatPortEvent(TimePoint epoch, uint16_t port, std::string_view what) {
  std::string line = TraceStamp(epoch) + " port " + std::to_string(port) + " ";
  line += what;
  return line;
}

std::string FormatBytes(std::span<const uint8_t> bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string hex;
  std::string shown;
  hex.reserve(bytes.size() * 3);
  shown.reserve(bytes.size());
  for (uint8_t b : bytes) {
    hex.push_back(' ');
    hex.push_back(digits[b >> 4]);
    hex.push_back(digits[b & 0xF]);
    shown.push_back(b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.');
  }
  return std::to_string(bytes.size()) + ":" + hex + " |" + shown + "|";
}

std::string FormatCall(TimePoint epoch, const char* service, const machine::CpuRegs& in,
                       const machine::CpuRegs* out) {
  char text[256];
  int n = std::snprintf(text, sizeof text,
                        "%s call %02Xh %-12s in AX=%04X BX=%04X CX=%04X DX=%04X ES:DI=%04X:%04X",
                        TraceStamp(epoch).c_str(), in.ah(), service, in.ax, in.bx,
                        in.cx, in.dx, in.es, in.di);
  if (out != nullptr) {
    std::snprintf(text + n, sizeof text - n, " -> AX=%04X BX=%04X CX=%04X DX=%04X", out->ax,
                  out->bx, out->cx, out->dx);
  } else {
    std::snprintf(text + n, sizeof text - n, " -> did not return");
  }
  return text;
}

}  // namespace fossilkit::driver
