#include "platform/driver/backend.h"

namespace fossilkit::driver {

LineSettings DecodeLineControl(uint8_t line_control) {
  static constexpr int32_t kRateByCode[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};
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

}  // namespace fossilkit::driver
