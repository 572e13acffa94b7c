// SPDX-License-Identifier: MIT
// Port setup and line control: each function one FossilCall.
#include "fossil/fossil.h"
#include "fossil/function_word.h"
#include "gate/fossil_interface.h"
#include "gate/fossil_regs.h"

using fossilkit::fossil::FunctionWord;
using fossilkit::fossil::PortCall;
namespace fossil_interface = fossilkit::fossil_interface;

namespace {

// A rate the table does not list gets the code of 300.
constexpr uint8_t kUnlistedRateCode = *fossil_interface::RateCodeOf(300);

// The rate's code with 8 data bits, no parity, 1 stop bit.
uint8_t LineControlFor(int32_t rate) {
  const uint8_t code = fossil_interface::RateCodeOf(rate).value_or(kUnlistedRateCode);
  // The rate code goes above the format bits, so both share one byte.
  return static_cast<uint8_t>(code << fossil_interface::kRateCodeShift |
                              fossil_interface::kEightNoneOne);
}

}  // namespace

int16_t FossilInit(const int16_t& port) {
  // Returns 0 when the driver answers with its signature and 1 for any other ax.
  return static_cast<uint16_t>(PortCall(FunctionWord(fossil_interface::kInitialise), port)) ==
                 fossil_interface::kSignature
             ? 0
             : 1;
}

int16_t FossilDeInit(const int16_t& port) {
  PortCall(FunctionWord(fossil_interface::kDeinitialise), port);
  return 0;
}

// The rate is 32 bits wide because one such as 38400 does not fit an int16_t. The driver's ax goes
// back to the caller unchanged.
int16_t FossilSetBaud(const int16_t& port, const int32_t& rate) {
  return PortCall(FunctionWord(fossil_interface::kSetLine, LineControlFor(rate)), port);
}

int16_t FossilFlowControl(const int16_t& port, const int16_t& mask) {
  // The mask is added to the function number times 256, so it must stay within 0 to 255: 256 would
  // select the next function, and -1 the one before with FFh as its argument. The state and flags
  // arguments below follow the same rule.
  PortCall(FunctionWord(fossil_interface::kFlowControl, mask), port);
  return 0;
}

int16_t FossilDTR(const int16_t& port, const int16_t& state) {
  PortCall(FunctionWord(fossil_interface::kDtr, state), port);
  return 0;
}

int16_t FossilBreak(const int16_t& port, const int16_t& state) {
  PortCall(FunctionWord(fossil_interface::kBreak, state), port);
  return 0;
}

int16_t FossilWatchdog(const int16_t& port, const int16_t& state) {
  PortCall(FunctionWord(fossil_interface::kWatchdog, state), port);
  return 0;
}

int16_t FossilCtrlCK(const int16_t& port, const int16_t& flags) {
  // Hands back the driver's ax, where the calls just above drop it and return 0.
  return PortCall(FunctionWord(fossil_interface::kCtrlCK, flags), port);
}
