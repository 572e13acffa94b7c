#include <gtest/gtest.h>

#include "platform/driver/backend.h"

namespace fossilkit::driver {
namespace {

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

}  // namespace
}  // namespace fossilkit::driver
