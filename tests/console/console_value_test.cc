// SPDX-License-Identifier: MIT
// The numeric value of a text and the whole-number conversions.
#include "demo/console_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "demo/console.h"
#include "tests/console/console_fixture.h"

namespace console {
namespace {

using tests::FatalReport;

// Runs tables of texts and numbers through the text-to-number and number-to-whole-number
// conversions and compares the results. ParseNumericValue hands back a value with an error, while
// NumericValue gives the bare value and ends the program on that error, so the tests send the same
// texts through both and require them to agree. ToInt16 and ToInt32 are probed on both sides of
// their limits, where rounding decides whether a value still fits.
TEST(NumericValue, Grammar) {
  const struct {
    const char* text;
    double value;
  } kCases[] = {
      {"", 0},
      {"COM2", 0},
      {"-", 0},
      {"+", 0},
      {".", 0},
      {"E5", 0},
      {" 3", 3},
      {"\t\r\n 3", 3},
      {"1 2", 12},
      {"1\t2\r3\n4", 1234},
      {"- 1 . 5", -1.5},
      {"2.5", 2.5},
      {"3.5", 3.5},
      {".5", 0.5},
      {"5.", 5},
      {"+7", 7},
      {"1.2.3", 1.2},
      {"12abc", 12},
      {"1e3", 1000},
      {"1E3", 1000},
      {"1D3", 1000},
      {"1d3", 1000},
      {"1.5E+2", 150},
      {"1.5e-1", 0.15},
      {"1 E - 2", 0.01},
      {"1E", 1},
      {"1E+", 1},
      {"2E3.5", 2000},
      {"1E-400", 0},
      {"0.000000000000000000000000000000000000000001e-300", 0},
      {"&H1", 1},
      {"&h1f", 31},
      {"&HFF", 255},
      {"&HFFFF", 65535},
      {"&O17", 15},
      {"&o17", 15},
      {"&17", 15},
      {"&18", 1},
      {"&8", 0},
      {"&H", 0},
      {"&", 0},
      {"  &H10", 16},
      {"& H10", 0},
      {"&H 10", 0},
      {"&HG", 0},
      {"-&H10", 0},
      {"12%", 12},
      {"-32768%", -32768},
      {"1.0%", 1},
      {"40000&", 40000},
      {"1.5!", 1.5},
      {"1.5#", 1.5},
      {"&HFF%", 255},
      // Not directly behind the number: not a type character.
      {"1.5 %", 1.5},
      {"12%3", 12},
  };
  // Malformed text is no error: the number ends at the first character that cannot continue it,
  // and with no digits read the value is 0. Blanks are skipped inside a decimal number, so "1 E -
  // 2" is 0.01, but they end one that starts with &, so "&H 10" is 0.
  for (const auto& c : kCases) {
    const ParsedValue parsed = ParseNumericValue(c.text);
    EXPECT_FALSE(parsed.error) << '"' << c.text << '"';
    EXPECT_DOUBLE_EQ(parsed.value, c.value) << '"' << c.text << '"';
    EXPECT_DOUBLE_EQ(NumericValue(c.text), c.value) << '"' << c.text << '"';
  }
}

// Compares with EXPECT_EQ, because EXPECT_DOUBLE_EQ accepts neighbouring doubles and would hide a
// last-bit error.
TEST(NumericValue, DecimalDigitsRoundOnceToTheNearestDouble) {
  EXPECT_EQ(NumericValue("0.1"), 0.1);
  EXPECT_EQ(NumericValue("1.7976931348623157E308"), 1.7976931348623157e308);
  // This is 2^53 + 1, halfway between two doubles; the tie goes to the even one, 2^53.
  EXPECT_EQ(NumericValue("9007199254740993"), 9007199254740992.0);
}

// A type character demands a value its type holds exactly: "1.5%" fails for its fraction and
// "&H8000%" because 32768 is above 32767 and is not wrapped to a negative number.
TEST(NumericValue, TypeCharacterThatDoesNotFitAndOutOfRangeAreOverflow) {
  for (const char* text :
       {"1.5%", "40000%", "32768%", "-32769%", "&H8000%", "1.5&", "-0.5&", "2147483648&", "1E400",
        "-1E400", "1D309", "1E99999999999999999999",
        "&HFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
        "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
        "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
        "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"}) {
    EXPECT_EQ(ParseNumericValue(text).error, fossilkit::runtime::RuntimeError::kOverflow) << text;
    EXPECT_EQ(FatalReport([&] { NumericValue(text); }), "Overflow") << text;
  }
}

TEST(NumericValue, RandomTextsEndOnlyThroughTheProgramEnd) {
  // Texts from the characters the grammar reacts to, plus a few others.
  const std::string alphabet = "0123456789+-.eEdDhHoO&%!# \t\r\nxZ\x80\xff";
  // The fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 random(20240611);
  for (int i = 0; i < 20000; ++i) {
    // Lengths run from 0 to 23, so empty texts occur too.
    std::string text(random() % 24, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    const ParsedValue parsed = ParseNumericValue(text);
    EXPECT_TRUE(std::isfinite(parsed.value)) << text;
    // A normal return requires that the parser reported no error, and a ProgramEnd that it did.
    try {
      EXPECT_EQ(NumericValue(text), parsed.value) << text;
      EXPECT_FALSE(parsed.error) << text;
    } catch (const fossilkit::runtime::ProgramEnd& end) {
      EXPECT_TRUE(parsed.error) << text;
      EXPECT_EQ(end.status, fossilkit::runtime::kExitRuntimeError);
    }
  }
}

TEST(WholeNumber, NearestWithHalvesToEven) {
  const struct {
    double value;
    int16_t rounded;
  } kCases[] = {
      {2.5, 2},         {3.5, 4},         {-2.5, -2},         {-3.5, -4}, {0.5, 0},
      {-0.5, 0},        {1.4999, 1},      {1.5001, 2},        {-1.6, -2}, {32767, 32767},
      {32767.4, 32767}, {-32768, -32768}, {-32768.5, -32768}, {0, 0},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ToInt16(c.value), c.rounded) << c.value;
    EXPECT_EQ(ToInt32(c.value), c.rounded) << c.value;
  }
  EXPECT_EQ(ToInt32(2147483647.0), 2147483647);
  EXPECT_EQ(ToInt32(2147483646.5), 2147483646);
  // The half rounds to the even -2147483648, which still fits. The limit is written as a
  // subtraction because 2147483648 is too large for an int literal.
  EXPECT_EQ(ToInt32(-2147483648.5), -2147483647 - 1);
  EXPECT_EQ(ToInt32(38400), 38400);
}

// The range applies to the rounded value: 32767.5 becomes 32768 and fails, while -32768.5 passes
// in the test above. NaN needs its own case, as it compares false with both limits.
TEST(WholeNumber, OutOfRangeAfterRoundingIsOverflow) {
  for (double v : {32767.5, 32768.0, -32768.6, -32769.0, 1e300, -1e300, HUGE_VAL, std::nan("")}) {
    EXPECT_EQ(FatalReport([&] { ToInt16(v); }), "Overflow") << v;
  }
  for (double v : {2147483647.5, 2147483648.0, -2147483648.6, -2147483649.0, 1e300, HUGE_VAL,
                   -HUGE_VAL, std::nan("")}) {
    EXPECT_EQ(FatalReport([&] { ToInt32(v); }), "Overflow") << v;
  }
}

}  // namespace
}  // namespace console
