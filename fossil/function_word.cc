// SPDX-License-Identifier: MIT
#include "fossil/function_word.h"

#include "platform/runtime/runtime_error.h"

namespace fossilkit::fossil {

// Converts between a one-byte string and its code, 0 to 255, raising the runtime error for input
// without a counterpart.
int CharacterCode(const std::string& character) {
  if (character.empty()) runtime::RaiseRuntimeError(runtime::RuntimeError::kIllegalFunctionCall);
  // Without the cast, a signed char would turn FFh into -1.
  return static_cast<unsigned char>(character[0]);
}

std::string CharacterOf(int16_t code) {
  if (code < 0 || code > 255)
    runtime::RaiseRuntimeError(runtime::RuntimeError::kIllegalFunctionCall);
  return std::string(1, static_cast<char>(code));
}

}  // namespace fossilkit::fossil
