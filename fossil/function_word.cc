#include "fossil/function_word.h"

#include "gate/fossil_regs.h"
#include "platform/runtime/runtime_error.h"

namespace fossilkit::fossil {

int16_t PortCall(int16_t ax, int16_t port) {
  FossilRegs in{};
  FossilRegs out{};
  in.ax = ax;
  in.dx = port;
  FossilCall(in, out);
  return out.ax;
}

int CharacterCode(const std::string& character) {
  if (character.empty()) runtime::RaiseRuntimeError(runtime::RuntimeError::kIllegalFunctionCall);
  return static_cast<unsigned char>(character[0]);
}

std::string CharacterOf(int16_t code) {
  if (code < 0 || code > 255) runtime::RaiseRuntimeError(runtime::RuntimeError::kIllegalFunctionCall);
  return std::string(1, static_cast<char>(code));
}

}  // namespace fossilkit::fossil
