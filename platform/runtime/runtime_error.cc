// SPDX-License-Identifier: MIT
#include "platform/runtime/runtime_error.h"

namespace fossilkit::runtime {

// Maps an error to its report text and ends the program by throwing ProgramEnd. A value outside
// the enumeration leaves the switch and still gets a text.
const char* RuntimeErrorText(RuntimeError error) {
  switch (error) {
    case RuntimeError::kIllegalFunctionCall:
      return "Illegal function call";
    case RuntimeError::kOverflow:
      return "Overflow";
  }
  return "Unknown error";
}

void RaiseRuntimeError(RuntimeError error) {
  throw ProgramEnd{kExitRuntimeError, RuntimeErrorText(error)};
}

void EndProgram(int status, std::string report) { throw ProgramEnd{status, std::move(report)}; }

}  // namespace fossilkit::runtime
