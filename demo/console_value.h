// SPDX-License-Identifier: MIT
// The numeric value of a text, as a pure parse: text in, value or error out.
// NumericValue (console.h) turns the error into the program's fatal end.
//
// Choices where the convention is silent: a type character counts only
// right behind the number's last character ("1.5 %" is 1.5); &H and &O give
// the plain value (&HFFFF is 65535, so &HFFFF% is an overflow); "&" behind a
// whole number outside the 32-bit range is an overflow; a sign does not
// start a based number ("-&H10" is 0).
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
