// SPDX-License-Identifier: MIT
// Local keyboard, screen and reboot services against a recording driver.
#include <string>

#include "fossil/fossil.h"
#include "gate/fossil_interface.h"
#include "tests/fossil/library_fixture.h"

namespace fossilkit::testing {
namespace {

using namespace fossilkit::fossil_interface;

using machine::CpuRegs;

// These tests call the local keyboard, cursor, text and reboot functions with a recording driver
// in place, then check the words the driver received and what the caller gets back. Where an
// answer matters, a lambda that captures a local variable by reference supplies it, so the
// variable must be set before the call that should see it. The words are recorded as they were on
// entry, so ax can still be compared after the answer has overwritten it.
TEST(LocalServices, KeyWordsPassThroughUnchanged) {
  RecordingDriver driver;
  uint16_t answer = kNothingWaiting;
  driver.answer = [&](CpuRegs& r) { r.ax = answer; };
  EXPECT_EQ(FossilInkey(), -1);
  ExpectWords(driver.last(), {.ax = AxOf(kKeyPeek)});
  answer = 0x1E61;
  EXPECT_EQ(FossilInkey(), 0x1E61);
  answer = 0x8500;
  EXPECT_EQ(FossilInkeyWait(), static_cast<int16_t>(0x8500));
  ExpectWords(driver.last(), {.ax = AxOf(kKeyWait)});
}

TEST(LocalServices, ReadCursorSplitsDx) {
  RecordingDriver driver;
  uint16_t dx = 0;
  driver.answer = [&](CpuRegs& r) { r.dx = dx; };
  // The high byte is the row and the low byte the column, both unsigned: 03C8h gives row 3 and
  // column 200, not -56.
  for (auto [reported, row, column] :
       {std::tuple{0x0305, 3, 5}, std::tuple{0x03C8, 3, 200}, std::tuple{0xFF00, 255, 0}}) {
    dx = static_cast<uint16_t>(reported);
    // Starting at -1, which no case expects, exposes an output left unwritten.
    int16_t got_row = -1, got_column = -1;
    EXPECT_EQ(FossilReadCursor(got_row, got_column), 0);
    EXPECT_EQ(got_row, row);
    EXPECT_EQ(got_column, column);
    ExpectWords(driver.last(), {.ax = AxOf(kReadCursor)});
  }
}

TEST(LocalServices, LocatePacksRowAndColumnIntoDx) {
  RecordingDriver driver;
  // The word is row * 256 + column kept to 16 bits, so a wide column carries into the row: 2 * 256
  // + 300 = 812 = 032Ch.
  for (auto [row, column, dx] : {std::tuple{2, 5, 0x0205}, std::tuple{2, 300, 0x032C},
                                 std::tuple{0, 0, 0x0000}, std::tuple{-1, 0, 0xFF00}}) {
    const int16_t r = static_cast<int16_t>(row), c = static_cast<int16_t>(column);
    EXPECT_EQ(FossilLocate(r, c), 0);
    ExpectWords(driver.last(), {.ax = AxOf(kSetCursor), .dx = static_cast<uint16_t>(dx)});
  }
}

TEST(LocalServices, ScreenWritersMakeOneCallPerByteInOrder) {
  const std::string colour_text = "\x1B[1;37mThis is \x1B[33mANSI\x1B[34m????\x1B[0m";
  ASSERT_EQ(colour_text.size(), 37u);
  struct Case {
    int16_t (*print)(const std::string&);
    uint16_t function_word;
  };
  for (const Case& c :
       {Case{FossilAnsiPrint, AxOf(kAnsiWrite)}, Case{FossilBIOSPrint, AxOf(kBiosWrite)}}) {
    RecordingDriver driver;
    // An empty string returns 0 without reaching the driver.
    EXPECT_EQ(c.print(""), 0);
    EXPECT_TRUE(driver.calls.empty());
    EXPECT_EQ(c.print(colour_text), 0);
    ASSERT_EQ(driver.calls.size(), 37u);
    for (size_t i = 0; i < colour_text.size(); ++i) {
      ExpectWords(driver.calls[i],
                  {.ax = static_cast<uint16_t>(c.function_word +
                                               static_cast<unsigned char>(colour_text[i]))});
    }
  }
}

TEST(LocalServices, RebootKindGoesInTheLowByte) {
  RecordingDriver driver;
  const int16_t warm = 1, cold = 0;
  EXPECT_EQ(FossilReboot(warm), 0);
  ExpectWords(driver.last(), {.ax = AxOf(kReboot, 0x01)});
  EXPECT_EQ(FossilReboot(cold), 0);
  ExpectWords(driver.last(), {.ax = AxOf(kReboot)});
}

}  // namespace
}  // namespace fossilkit::testing
