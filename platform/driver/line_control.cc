#include <algorithm>

#include "platform/driver/backend.h"

namespace fossilkit::driver {
namespace {

constexpr int32_t kRateByCode[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};

}  // namespace

LineSettings DecodeLineControl(uint8_t line_control) {
  LineSettings settings;
  settings.rate = kRateByCode[line_control >> 5];
  switch ((line_control >> 3) & 0x3) {
    case 1: settings.parity = 'O'; break;
    case 3: settings.parity = 'E'; break;
    default: settings.parity = 'N'; break;  // 00, and 10, which the table leaves open
  }
  settings.stop_bits = (line_control & 0x04) ? 2 : 1;
  settings.data_bits = 5 + (line_control & 0x03);
  return settings;
}

uint8_t EncodeLineControl(const LineSettings& settings) {
  // Nearest by ratio, so that 57600 and 115200 read as 38400, 110 as 300.
  int code = 0;
  double best = 0;
  for (int i = 0; i < 8; ++i) {
    const double ratio = settings.rate > kRateByCode[i]
                             ? static_cast<double>(settings.rate) / kRateByCode[i]
                             : static_cast<double>(kRateByCode[i]) / std::max(settings.rate, 1);
    if (i == 0 || ratio < best) {
      best = ratio;
      code = i;
    }
  }
  uint8_t byte = static_cast<uint8_t>(code << 5);
  if (settings.parity == 'O') byte |= 0x08;
  if (settings.parity == 'E') byte |= 0x18;
  if (settings.stop_bits == 2) byte |= 0x04;
  byte |= static_cast<uint8_t>(std::clamp(settings.data_bits, 5, 8) - 5);
  return byte;
}

}  // namespace fossilkit::driver
