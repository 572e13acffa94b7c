// SPDX-License-Identifier: MIT
// The number forms: a sign position, the digits, one blank behind them.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "demo/console.h"
#include "platform/runtime/runtime_error.h"

namespace console {
namespace {

constexpr int kSingleDigits = 7;
// Enough places to print any float's exact decimal value; the digits are
// then cut by hand, since to_chars rounds an exact half to even.
constexpr int kExactPlaces = 160;

std::string Framed(bool negative, const std::string& digits) {
  return (negative ? "-" : " ") + digits + " ";
}

// The magnitude as up to seven significant digits (trailing zeros dropped)
// and the power of ten of the first one.
struct Decimal {
  std::string digits;
  int exponent = 0;
};

Decimal RoundToSingleDigits(float magnitude) {
  // d.ddd...e[+-]xx, whatever the locale's decimal point.
  char exact[kExactPlaces + 16];
  const auto end = std::to_chars(exact, exact + sizeof exact, static_cast<double>(magnitude),
                                 std::chars_format::scientific, kExactPlaces)
                       .ptr;
  const std::string_view form(exact, end - exact);
  const size_t e = form.find('e');
  std::string all = std::string(form.substr(0, 1)) + std::string(form.substr(2, e - 2));
  Decimal d;
  std::from_chars(form.data() + e + (form[e + 1] == '+' ? 2 : 1), form.data() + form.size(),
                  d.exponent);
  d.digits = all.substr(0, kSingleDigits);
  // Halves upward: an eighth digit of 5 or more leaves at least half a unit.
  if (all[kSingleDigits] >= '5') {
    int i = kSingleDigits - 1;
    while (i >= 0 && d.digits[i] == '9') d.digits[i--] = '0';
    if (i >= 0) {
      ++d.digits[i];
    } else {
      d.digits.insert(d.digits.begin(), '1');
      d.digits.pop_back();
      ++d.exponent;
    }
  }
  d.digits.erase(d.digits.find_last_not_of('0') + 1);
  return d;
}

std::string FixedForm(const Decimal& d) {
  const int count = static_cast<int>(d.digits.size());
  if (d.exponent < 0) return "." + std::string(-d.exponent - 1, '0') + d.digits;
  const int whole = d.exponent + 1;
  if (count <= whole) return d.digits + std::string(whole - count, '0');
  return d.digits.substr(0, whole) + "." + d.digits.substr(whole);
}

std::string ExponentForm(const Decimal& d) {
  std::string text = d.digits.substr(0, 1);
  if (d.digits.size() > 1) text += "." + d.digits.substr(1);
  char exponent[16];
  std::snprintf(exponent, sizeof exponent, "E%c%02d", d.exponent < 0 ? '-' : '+',
                std::abs(d.exponent));
  return text + exponent;
}

}  // namespace

std::string IntegerForm(int32_t value) {
  const int64_t wide = value;
  return Framed(wide < 0, std::to_string(wide < 0 ? -wide : wide));
}

std::string SingleForm(float value) {
  // A single-precision value out of range has no form; the program's
  // runtime would have stopped at the overflow that made it.
  if (!std::isfinite(value))
    fossilkit::runtime::RaiseRuntimeError(fossilkit::runtime::RuntimeError::kOverflow);
  if (value == 0) return Framed(false, "0");
  const Decimal d = RoundToSingleDigits(std::fabs(value));
  const int places_behind_point = static_cast<int>(d.digits.size()) - 1 - d.exponent;
  const bool fixed = d.exponent < kSingleDigits && places_behind_point <= kSingleDigits;
  return Framed(std::signbit(value), fixed ? FixedForm(d) : ExponentForm(d));
}

}  // namespace console
