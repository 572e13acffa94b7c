// SPDX-License-Identifier: MIT
// The numeric value of a text and the whole-number conversions.
#include "demo/console_value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <system_error>

#include "demo/console.h"

namespace console {
namespace {

using fossilkit::runtime::RuntimeError;

bool IsSkipped(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Reads the text left to right; blanks, tabs and line ends are passed over
// wherever the decimal form allows them.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  // The next character that counts, or 0 at the end.
  char PeekSkipping() {
    while (at_ < text_.size() && IsSkipped(text_[at_])) ++at_;
    return Peek();
  }
  char Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  void Advance() { end_ = ++at_; }
  // The character right behind the last one taken, blanks not passed over.
  char Behind() const { return end_ < text_.size() ? text_[end_] : '\0'; }

 private:
  std::string_view text_;
  size_t at_ = 0;
  size_t end_ = 0;
};

// &H hex, &O or & and digits octal; no blanks after the ampersand. The
// value is the plain one: &HFFFF is 65535.
double ParseBased(Scanner& in) {
  int base = 8;
  if (Upper(in.Peek()) == 'H') {
    base = 16;
    in.Advance();
  } else if (Upper(in.Peek()) == 'O') {
    in.Advance();
  }
  double value = 0;
  for (;;) {
    const char c = Upper(in.Peek());
    int digit;
    if (c >= '0' && c <= '7') {
      digit = c - '0';
    } else if (base == 16 && IsDigit(c)) {
      digit = c - '0';
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      break;
    }
    value = value * base + digit;
    in.Advance();
  }
  return value;
}

// The decimal form with its blanks taken out.
struct DecimalText {
  bool negative = false;
  std::string mantissa;  // digits with at most one point
  std::string exponent;  // optional sign, then digits; empty when none
};

// False when the text holds no digits before any exponent.
bool CollectDecimal(Scanner& in, DecimalText& number) {
  const char sign = in.PeekSkipping();
  if (sign == '+' || sign == '-') {
    number.negative = sign == '-';
    in.Advance();
  }
  bool digits = false;
  bool point = false;
  for (;;) {
    const char c = in.PeekSkipping();
    if (IsDigit(c)) {
      digits = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
    number.mantissa.push_back(c);
    in.Advance();
  }
  if (!digits) return false;
  const char marker = Upper(in.PeekSkipping());
  if (marker != 'E' && marker != 'D') return true;
  in.Advance();
  std::string exponent;
  const char exponent_sign = in.PeekSkipping();
  if (exponent_sign == '+' || exponent_sign == '-') {
    exponent.push_back(exponent_sign);
    in.Advance();
  }
  bool exponent_digits = false;
  while (IsDigit(in.PeekSkipping())) {
    exponent.push_back(in.Peek());
    exponent_digits = true;
    in.Advance();
  }
  // "1E" and "1E+" are the number 1: the exponent simply has no digits.
  if (exponent_digits) number.exponent = exponent;
  return true;
}

// The power of ten of the leading digit, for telling an overflow from an
// underflow when the value is out of range.
long long LeadingPower(const DecimalText& number) {
  constexpr long long kCap = 1'000'000'000;  // far beyond any double
  long long exponent = 0;
  size_t at = 0;
  const bool negative = !number.exponent.empty() && number.exponent[0] == '-';
  if (!number.exponent.empty() && !IsDigit(number.exponent[0])) at = 1;
  for (; at < number.exponent.size(); ++at) {
    exponent = std::min(kCap, exponent * 10 + (number.exponent[at] - '0'));
  }
  if (negative) exponent = -exponent;
  const std::string& m = number.mantissa;
  const size_t point = std::min(m.find('.'), m.size());
  const size_t first = m.find_first_of("123456789");
  if (first == std::string::npos) return 0;  // zero is never out of range
  const long long lead = first < point ? static_cast<long long>(point - first) - 1
                                       : -static_cast<long long>(first - point);
  return lead + exponent;
}

// The value, or nothing when it lies beyond the double-precision range.
std::optional<double> DecimalValue(const DecimalText& number) {
  std::string plain = number.mantissa;
  if (!number.exponent.empty()) plain += "e" + number.exponent;
  double value = 0;
  // from_chars, unlike strtod, ignores the locale's decimal point.
  const auto result = std::from_chars(plain.data(), plain.data() + plain.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    if (LeadingPower(number) > 0) return std::nullopt;
    value = 0;  // below the smallest double
  }
  return number.negative ? -value : value;
}

bool IsWhole(double value) { return std::trunc(value) == value; }

}  // namespace

ParsedValue ParseNumericValue(std::string_view text) {
  Scanner in(text);
  ParsedValue result;
  if (in.PeekSkipping() == '&') {
    in.Advance();
    result.value = ParseBased(in);
  } else {
    DecimalText number;
    if (!CollectDecimal(in, number)) return result;
    const std::optional<double> value = DecimalValue(number);
    result.value = value.value_or(HUGE_VAL);
  }
  if (!std::isfinite(result.value)) {
    result.value = 0;
    result.error = RuntimeError::kOverflow;
    return result;
  }
  // The type character must follow the number directly, with no blank.
  const char type = in.Behind();
  const double v = result.value;
  if (type == '%' && !(IsWhole(v) && v >= -32768 && v <= 32767)) {
    result.error = RuntimeError::kOverflow;
  } else if (type == '&' && !(IsWhole(v) && v >= -2147483648.0 && v <= 2147483647.0)) {
    result.error = RuntimeError::kOverflow;
  }
  return result;
}

double NumericValue(const std::string& text) {
  const ParsedValue parsed = ParseNumericValue(text);
  if (parsed.error) fossilkit::runtime::RaiseRuntimeError(*parsed.error);
  return parsed.value;
}

namespace {

// Nearest whole number, an exact half to the even neighbour.
double RoundHalfEven(double value) {
  const double down = std::floor(value);
  const double rest = value - down;
  if (rest > 0.5) return down + 1;
  if (rest < 0.5) return down;
  return std::fmod(down, 2) == 0 ? down : down + 1;
}

double RoundedWithin(double value, double low, double high) {
  const double rounded = std::isnan(value) ? value : RoundHalfEven(value);
  if (!(rounded >= low && rounded <= high)) {
    fossilkit::runtime::RaiseRuntimeError(RuntimeError::kOverflow);
  }
  return rounded;
}

}  // namespace

int16_t ToInt16(double value) { return static_cast<int16_t>(RoundedWithin(value, -32768, 32767)); }

int32_t ToInt32(double value) {
  return static_cast<int32_t>(RoundedWithin(value, -2147483648.0, 2147483647.0));
}

}  // namespace console
