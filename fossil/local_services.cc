// SPDX-License-Identifier: MIT
// Local keyboard, screen and reboot services; none takes a port.
#include "fossil/fossil.h"
#include "fossil/function_word.h"
#include "gate/driver_call.h"
#include "gate/fossil_interface.h"
#include "gate/fossil_regs.h"

using fossilkit::fossil::FunctionWord;
namespace fossil_interface = fossilkit::fossil_interface;

namespace {

// One driver call with ax and dx set, everything else zero; returns the record.
FossilRegs LocalCall(int16_t ax, int16_t dx = 0) {
  FossilRegs in{};
  FossilRegs out{};
  in.ax = ax;
  in.dx = dx;
  fossilkit::gate::CallDriver(in, out);
  return out;
}

// One driver call for each byte, in order; an empty text makes no call.
void PrintEach(fossil_interface::Function function, const std::string& text) {
  const size_t length = text.size();
  for (size_t i = 0; i < length; ++i) {
    // The byte must be widened unsigned: as a signed char, E9h would be -23, and adding it would
    // borrow from the function number in the high byte.
    LocalCall(FunctionWord(function, static_cast<unsigned char>(text[i])));
  }
}

}  // namespace

int16_t FossilInkey() { return LocalCall(FunctionWord(fossil_interface::kKeyPeek)).ax; }

int16_t FossilInkeyWait() { return LocalCall(FunctionWord(fossil_interface::kKeyWait)).ax; }

int16_t FossilReadCursor(int16_t& row, int16_t& column) {
  // The row is the high byte and the column the low one: 0C22h gives row 12, column 34. Unsigned,
  // the shift brings no sign bits into the row.
  const auto dx = static_cast<uint16_t>(LocalCall(FunctionWord(fossil_interface::kReadCursor)).dx);
  row = static_cast<int16_t>(dx >> 8);
  column = static_cast<int16_t>(dx & 0xFF);
  return 0;
}

int16_t FossilLocate(const int16_t& row, const int16_t& column) {
  // Packs what FossilReadCursor unpacks: row 12, column 34 gives 3106, which is 0C22h. A column
  // outside 0 to 255 would change the row.
  LocalCall(FunctionWord(fossil_interface::kSetCursor),
            static_cast<int16_t>(static_cast<uint16_t>(row * 256 + column)));
  return 0;
}

int16_t FossilAnsiPrint(const std::string& text) {
  PrintEach(fossil_interface::kAnsiWrite, text);
  return 0;
}

int16_t FossilBIOSPrint(const std::string& text) {
  PrintEach(fossil_interface::kBiosWrite, text);
  return 0;
}

int16_t FossilReboot(const int16_t& kind) {
  LocalCall(FunctionWord(fossil_interface::kReboot, kind));
  return 0;
}
