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

const char* ServiceName(uint8_t ah) {
  static const char* const kNames[] = {
      "set line",    "send wait",   "receive wait", "status",     "init",
      "deinit",      "dtr",         nullptr,        "flush",      "purge output",
      "purge input", "send",        "peek",         "key peek",   "key wait",
      "flow",        "ctrl-c/k",    "set cursor",   "read cursor", "ansi write",
      "watchdog",    "bios write",  nullptr,        "reboot",     "read block",
      "write block", "break",       "info"};
  if (ah < sizeof kNames / sizeof kNames[0] && kNames[ah] != nullptr) return kNames[ah];
  return "unknown";
}

std::string FormatCall(TimePoint epoch, const machine::CpuRegs& in,
                       const machine::CpuRegs* out) {
  char text[256];
  int n = std::snprintf(text, sizeof text,
                        "%s call %02Xh %-12s in AX=%04X BX=%04X CX=%04X DX=%04X ES:DI=%04X:%04X",
                        TraceStamp(epoch).c_str(), in.ah(), ServiceName(in.ah()), in.ax, in.bx,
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
