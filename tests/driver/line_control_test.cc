// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "platform/driver/backend.h"

namespace fossilkit::driver {
namespace {

// Checks the line control byte against the settings it stands for, in both directions. Bits 7-5
// hold the rate code, 4-3 the parity, 2 the stop bits and 1-0 the data bits less five. FE is 111
// 11 1 10: 9600, even, two stop bits, seven data bits.
TEST(DecodeLineControl, EveryFieldOfTheByte) {
  struct Case {
    uint8_t byte;
    LineSettings settings;
  };
  const Case cases[] = {
      {0x03, {19200, 8, 'N', 1}}, {0x23, {38400, 8, 'N', 1}}, {0x43, {300, 8, 'N', 1}},
      {0x63, {600, 8, 'N', 1}},   {0x83, {1200, 8, 'N', 1}},  {0xA3, {2400, 8, 'N', 1}},
      {0xC3, {4800, 8, 'N', 1}},  {0xE3, {9600, 8, 'N', 1}},  {0xE0, {9600, 5, 'N', 1}},
      {0xE9, {9600, 6, 'O', 1}},  {0xFE, {9600, 7, 'E', 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.byte);
    EXPECT_EQ(DecodeLineControl(c.byte), c.settings);
  }
}

TEST(EncodeLineControl, GivesBackEveryByteThatDecodesOneWay) {
  for (int byte = 0; byte < 256; ++byte) {
    if (((byte >> 3) & 0x3) == 2) continue;  // parity 10 decodes as none, which encodes as 00
    SCOPED_TRACE(byte);
    EXPECT_EQ(EncodeLineControl(DecodeLineControl(static_cast<uint8_t>(byte))), byte);
  }
}

TEST(EncodeLineControl, ARateTheByteLacksGetsTheNearestCode) {
  struct Case {
    int32_t rate;
    uint8_t code;  // bits 7-5
  };
  // 14400 is 4800 away from both 9600 and 19200, and the tie goes to the faster. Rates beyond
  // either end of the table get its slowest or fastest code.
  const Case cases[] = {{110, 2}, {150, 2}, {14400, 0}, {57600, 1}, {115200, 1}, {460800, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    EXPECT_EQ(EncodeLineControl({c.rate, 8, 'N', 1}) >> 5, c.code);
  }
}

}  // namespace
}  // namespace fossilkit::driver
