// SPDX-License-Identifier: MIT
// The integer and single-precision number forms.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "demo/console.h"
#include "tests/console/console_fixture.h"

namespace console {
namespace {

TEST(IntegerForm, SignPositionDigitsAndTrailingBlank) {
  const struct {
    int32_t value;
    const char* form;
  } kCases[] = {
      {0, " 0 "},
      {5, " 5 "},
      {-5, "-5 "},
      {32767, " 32767 "},
      {-32768, "-32768 "},
      {2400, " 2400 "},
      {2147483647, " 2147483647 "},
      {std::numeric_limits<int32_t>::min(), "-2147483648 "},
  };
  for (const auto& c : kCases) EXPECT_EQ(IntegerForm(c.value), c.form) << c.value;
}

TEST(SingleForm, SevenDigitsFixedOrExponent) {
  const struct {
    float value;
    const char* form;
  } kCases[] = {
      {0.0f, " 0 "},
      {-0.0f, " 0 "},
      {5.0f, " 5 "},
      {-5.0f, "-5 "},
      {32767.0f, " 32767 "},
      {-32768.0f, "-32768 "},
      {100.0f, " 100 "},
      {0.5f, " .5 "},
      {-0.25f, "-.25 "},
      {0.1f, " .1 "},
      {1.0f / 3.0f, " .3333333 "},
      {2.0f / 3.0f, " .6666667 "},
      {1234567.0f, " 1234567 "},
      {9999999.0f, " 9999999 "},
      // An eighth digit: exponent form.
      {12345678.0f, " 1.234568E+07 "},
      {10000000.0f, " 1E+07 "},
      // The nearest floats lie just below; rounding carries into a new digit.
      {0.01f, " .01 "},
      {99999997952.0f, " 1E+11 "},
      // Exact half at the eighth digit goes up, for both signs.
      {1234567.5f, " 1234568 "},
      {-1234567.5f, "-1234568 "},
      {1234.5f, " 1234.5 "},
      // Last digit 7 places behind the point is still fixed; 8 is not.
      {1e-07f, " .0000001 "},
      {1.5e-07f, " 1.5E-07 "},
      {1e-08f, " 1E-08 "},
      {0.0000123f, " .0000123 "},
      {1.5e+20f, " 1.5E+20 "},
      {-1.5e+20f, "-1.5E+20 "},
      {3.4028235e+38f, " 3.402823E+38 "},
      {1.17549435e-38f, " 1.175494E-38 "},
      // Denormals still have two exponent digits.
      {1.4e-45f, " 1.401298E-45 "},
      {123.456f, " 123.456 "},
  };
  for (const auto& c : kCases) EXPECT_EQ(SingleForm(c.value), c.form) << c.value;
}

TEST(SingleForm, ValueWithoutFormIsOverflow) {
  for (float v : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                  std::numeric_limits<float>::quiet_NaN()}) {
    EXPECT_EQ(tests::FatalReport([&] { SingleForm(v); }), "Overflow") << v;
  }
}

}  // namespace
}  // namespace console
