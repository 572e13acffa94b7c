// SPDX-License-Identifier: MIT
// How the library forms the words it hands the gate.
#pragma once

#include <cstdint>
#include <string>

#include "gate/driver_call.h"
#include "gate/fossil_regs.h"

namespace fossilkit::fossil {

// Function number x 256 plus the argument, in 16-bit arithmetic that wraps.
inline int16_t FunctionWord(int function, int argument = 0) {
  return static_cast<int16_t>(static_cast<uint16_t>(function * 256 + argument));
}

// One FossilCall with ax and dx set and every other word zero; returns the
// driver's ax. Most port services are exactly this.
inline int16_t PortCall(int16_t ax, int16_t port) {
  FossilRegs in{};
  FossilRegs out{};
  in.ax = ax;
  in.dx = port;
  gate::CallDriver(in, out);
  return out.ax;
}

// The code of a character argument's first byte; an empty string has none,
// which is the fatal "Illegal function call".
int CharacterCode(const std::string& character);

// A one-byte string of `code`; a code outside 0 to 255 is the fatal
// "Illegal function call".
std::string CharacterOf(int16_t code);

}  // namespace fossilkit::fossil
