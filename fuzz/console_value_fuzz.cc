// SPDX-License-Identifier: MIT
// Random texts through the numeric value parse: the value is always finite,
// the only error is an overflow, and blanks the decimal form passes over
// change nothing. The same bytes as a run of digits parse to the integer
// they spell, with blanks between the digits or not, and with a minus sign
// in front to its negative.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "demo/console_value.h"

namespace {

using console::ParsedValue;
using console::ParseNumericValue;
using fossilkit::runtime::RuntimeError;

void Fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "numeric value fault: %s: \"%.*s\"\n", what, static_cast<int>(text.size()),
               text.data());
  std::abort();
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

ParsedValue ParseChecked(std::string_view text) {
  const ParsedValue parsed = ParseNumericValue(text);
  if (!std::isfinite(parsed.value)) Fail("a value that is not finite", text);
  if (parsed.error && *parsed.error != RuntimeError::kOverflow)
    Fail("an error other than overflow", text);
  return parsed;
}

// The same value to the bit (a sign of zero included) and the same error.
bool Same(const ParsedValue& a, const ParsedValue& b) {
  return std::bit_cast<uint64_t>(a.value) == std::bit_cast<uint64_t>(b.value) && a.error == b.error;
}

// A based number (&H, &O, &) admits no blanks, so only decimal texts.
bool IsDecimalText(std::string_view text) {
  for (char c : text) {
    if (!IsBlank(c)) return c != '&';
  }
  return true;
}

// Blanks in front, and a blank between any two adjacent digits.
void CheckBlanksPassedOver(std::string_view text, const ParsedValue& parsed, char blank) {
  if (!Same(ParseChecked(std::string(1, blank) + std::string(text)), parsed)) {
    Fail("a leading blank changed the value", text);
  }
  if (!IsDecimalText(text)) return;
  int tried = 0;
  for (size_t i = 1; i < text.size() && tried < 8; ++i) {
    if (!IsDigit(text[i - 1]) || !IsDigit(text[i])) continue;
    ++tried;
    std::string spaced(text);
    spaced.insert(i, 1, blank);
    if (!Same(ParseChecked(spaced), parsed))
      Fail("a blank between digits changed the value", spaced);
  }
}

// At most 19 digits, so that the integer is exact in 64 bits.
void CheckDigits(const uint8_t* data, size_t size, char blank) {
  std::string digits;
  std::string spaced;
  uint64_t integer = 0;
  for (size_t i = 0; i < size && i < 19; ++i) {
    const char digit = static_cast<char>('0' + data[i] % 10);
    digits += digit;
    if (i > 0 && (data[i] & 0x10) != 0) spaced += blank;
    spaced += digit;
    integer = integer * 10 + static_cast<uint64_t>(digit - '0');
  }
  if (digits.empty()) return;
  const double expected = static_cast<double>(integer);
  const ParsedValue parsed = ParseChecked(digits);
  if (parsed.error || parsed.value != expected)
    Fail("digits do not parse to their integer", digits);
  if (!Same(ParseChecked(spaced), parsed)) Fail("blanks between digits changed the value", spaced);
  const ParsedValue negative = ParseChecked("-" + spaced);
  if (negative.error || negative.value != -expected) Fail("a minus sign does not negate", spaced);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr char kBlanks[] = {' ', '\t', '\r', '\n'};
  const char blank = kBlanks[size % 4];
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ParsedValue parsed = ParseChecked(text);
  CheckBlanksPassedOver(text, parsed, blank);
  CheckDigits(data, size, blank);
  return 0;
}
