#include "gate/fossil_interface.h"
#include "platform/driver/backend.h"

namespace fossilkit::driver {

LineSettings DecodeLineControl(uint8_t line_control) {
  namespace fossil_interface = fossilkit::fossil_interface;
  LineSettings settings;
  settings.rate = fossil_interface::RateOf(line_control);
  switch (line_control & fossil_interface::kParityMask) {
    case fossil_interface::kParityOdd: settings.parity = 'O'; break;
    case fossil_interface::kParityEven: settings.parity = 'E'; break;
    default: settings.parity = 'N'; break;  // none, and 10h, which the table leaves open
  }
  settings.stop_bits = (line_control & fossil_interface::kTwoStopBits) ? 2 : 1;
  settings.data_bits = 5 + (line_control & fossil_interface::kDataBitsMask);
  return settings;
}

}  // namespace fossilkit::driver
