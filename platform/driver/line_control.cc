// SPDX-License-Identifier: MIT
#include <algorithm>

#include "gate/fossil_interface.h"
#include "platform/driver/backend.h"

namespace fossilkit::driver {

// Translates between a packed line-control byte and separate rate, parity, stop-bit and data-bit
// settings, one function for each direction. Encoding can lose detail: a rate outside the table
// comes back from a round trip as its nearest entry.
LineSettings DecodeLineControl(uint8_t line_control) {
  LineSettings settings;
  settings.rate = fossil_interface::RateOf(line_control);
  switch (line_control & fossil_interface::kParityMask) {
    case fossil_interface::kParityOdd:
      settings.parity = 'O';
      break;
    case fossil_interface::kParityEven:
      settings.parity = 'E';
      break;
    default:
      settings.parity = 'N';
      break;  // none, and 10h, which the table leaves open
  }
  settings.stop_bits = (line_control & fossil_interface::kTwoStopBits) ? 2 : 1;
  settings.data_bits = 5 + (line_control & fossil_interface::kDataBitsMask);
  return settings;
}

uint8_t EncodeLineControl(const LineSettings& settings) {
  // Nearest by ratio, so that 57600 and 115200 read as 38400, 110 as 300.
  const auto& rates = fossil_interface::kRateByCode;
  int code = 0;
  double best = 0;
  for (int i = 0; i < static_cast<int>(rates.size()); ++i) {
    // The larger rate is divided by the smaller, so 1 is an exact match and 57600 against 38400
    // gives 1.5. The floor of 1 keeps a zero rate from dividing by zero.
    const double ratio = settings.rate > rates[i]
                             ? static_cast<double>(settings.rate) / rates[i]
                             : static_cast<double>(rates[i]) / std::max(settings.rate, 1);
    // On a tie the lower code stays.
    if (i == 0 || ratio < best) {
      best = ratio;
      code = i;
    }
  }
  uint8_t byte = static_cast<uint8_t>(code << fossil_interface::kRateCodeShift);
  if (settings.parity == 'O') byte |= fossil_interface::kParityOdd;
  if (settings.parity == 'E') byte |= fossil_interface::kParityEven;
  if (settings.stop_bits == 2) byte |= fossil_interface::kTwoStopBits;
  // Clamping keeps an odd width out of the neighbouring fields: 7 is stored as 2, and 9 as 3,
  // which decodes to 8.
  byte |= static_cast<uint8_t>(std::clamp(settings.data_bits, 5, 8) - 5);
  return byte;
}

}  // namespace fossilkit::driver
