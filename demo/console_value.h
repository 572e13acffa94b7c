// The numeric value of a text, as a pure parse: text in, value or error out.
// NumericValue (console.h) turns the error into the program's fatal end.
#pragma once

#include <optional>
#include <string_view>

#include "platform/runtime/runtime_error.h"

namespace console {

struct ParsedValue {
  double value = 0;
  // Set when the text ends the program: a type character the value does not
  // fit, or a number beyond the double-precision range.
  std::optional<fossilkit::runtime::RuntimeError> error;
};

ParsedValue ParseNumericValue(std::string_view text);

}  // namespace console
