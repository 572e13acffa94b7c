// SPDX-License-Identifier: MIT
// Reading keys and lines, the time of day, the end of the program.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "demo/console.h"
#include "platform/runtime/stop_request.h"
#include "tests/console/console_fixture.h"

namespace console {
namespace {

using CursorAt = std::pair<int, int>;
using fossilkit::runtime::ProgramEnd;

// Drives KeyPoll, ReadLine and TimeOfDay against the headless console: keys are queued first, or
// typed from a second thread, and the result is compared together with the screen, cursor and bell
// count. Closing the input makes a read past the last key throw ProgramEnd instead of waiting, and
// the tests catch it to check the exit status.
class InputTest : public tests::ConsoleTest {};

TEST_F(InputTest, KeyPollGivesNothingACharacterOrZeroAndScanCode) {
  EXPECT_EQ(KeyPoll(), "");
  // The low byte decides: 1E61h gives "a", while 3B00h has a zero there and gives a zero followed
  // by the scan code 3Bh. E0h counts as extended only with a scan code, so 48E0h gives two
  // characters and 00E0h gives one.
  const struct {
    uint16_t key;
    std::string poll;
  } kCases[] = {
      {0x1E61, "a"},                       // a
      {0x011B, "\x1b"},                    // ESC
      {0x1C0D, "\r"},                      // Enter
      {0x3B00, std::string("\0\x3b", 2)},  // F1
      {0x48E0, std::string("\0\x48", 2)},  // grey cursor up
      {0x00E0, "\xe0"},                    // E0h typed with Alt and the keypad
  };
  for (const auto& c : kCases) keyboard().Push(c.key);
  for (const auto& c : kCases) EXPECT_EQ(KeyPoll(), c.poll) << std::hex << c.key;
  EXPECT_EQ(KeyPoll(), "");
  // Polling echoes nothing, unlike ReadLine.
  EXPECT_EQ(screen().Text(), "");
}

TEST_F(InputTest, KeyPollEndsTheRunWhenInputHasEnded) {
  keyboard().Push('x');
  // Closing the input keeps the key already queued; only the poll after it ends the run.
  keyboard().CloseInput();
  EXPECT_EQ(KeyPoll(), "x");
  try {
    KeyPoll();
    FAIL() << "no end of input";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.status, fossilkit::runtime::kExitInputClosed);
  }
}

TEST_F(InputTest, KeyPollEndsTheRunWhenAStopIsRequested) {
  // A key is waiting, yet the stop comes first.
  keyboard().Push('x');
  fossilkit::runtime::RequestStop(fossilkit::runtime::kExitEmergencyStop);
  try {
    KeyPoll();
    FAIL() << "no stop";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.status, fossilkit::runtime::kExitEmergencyStop);
  }
  // The request belongs to the process, not to the fixture's devices, and stays pending until
  // cleared.
  fossilkit::runtime::ResetStopRequestForTesting();
}

struct ReadLineCase {
  const char* name;
  std::string before;          // written before the read
  std::vector<uint16_t> keys;  // then the script's key words, input ending after them
  std::string line;            // what the read gives
  std::string screen;          // the screen's text after it
  CursorAt cursor;
  std::string left;  // the next key poll; "" when it is the end of input
};

class ReadLineTest : public tests::ConsoleTest,
                     public ::testing::WithParamInterface<ReadLineCase> {};

TEST_P(ReadLineTest, EchoesEditsAndEndsTheLine) {
  const ReadLineCase& c = GetParam();
  Write(c.before);
  for (uint16_t key : c.keys) keyboard().Push(key);
  keyboard().CloseInput();
  EXPECT_EQ(ReadLine(), c.line);
  EXPECT_EQ(screen().Text(), c.screen);
  EXPECT_EQ(Cursor(), c.cursor);
  if (c.left.empty()) {
    EXPECT_THROW(KeyPoll(), ProgramEnd) << "the read took keys after Enter";
  } else {
    EXPECT_EQ(KeyPoll(), c.left);  // left for the next read
  }
}

// In the third case the first backspace finds an empty line and leaves the prompt alone, and the
// next two remove "12". In the last case "a" and "b" fill columns 78 and 79 and "c" wraps; three
// backspaces lead back over the line start, so "xy" fills the same row and Enter takes no extra
// one.
INSTANTIATE_TEST_SUITE_P(
    Lines, ReadLineTest,
    ::testing::Values(
        ReadLineCase{"echoes_and_ends_the_line",
                     "Port Number (0 for COM1): ",
                     {'C', 0x4800, 'O', 'M', '2', '\r', 'X'},  // 4800h: cursor up, not in the line
                     "COM2",
                     "Port Number (0 for COM1): COM2\n",
                     {1, 0},
                     "X"},
        ReadLineCase{"of_nothing_is_empty", "", {'\r'}, "", "", {1, 0}, ""},
        ReadLineCase{"backspace_edits_and_extended_keys_are_ignored",
                     "> ",
                     {'\b', '1', '2', '\b', '\b', '3', 0x4B00, 0x53E0,  // cursor left, grey Delete
                      '4', '\r'},
                     "34",
                     "> 34\n",
                     {1, 0},
                     ""},
        ReadLineCase{"backspace_across_the_line_start",
                     std::string(78, '-'),
                     {'a', 'b', 'c', '\b', '\b', '\b', 'x', 'y', '\r'},
                     "xy",
                     std::string(78, '-') + "xy\n",
                     {1, 0},
                     ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InputTest, ReadLineRefusesTheTwoHundredFiftySixthCharacterWithTheBell) {
  // More keys than the keyboard holds at once.
  std::thread typist([this] { Type(std::string(255, '7') + "89\b5\r"); });
  const std::string line = ReadLine();
  typist.join();
  // "8" and "9" are refused with a bell each, the backspace removes the 255th "7", and "5" takes
  // its place.
  EXPECT_EQ(line, std::string(254, '7') + "5");
  EXPECT_EQ(screen().bells(), 2u);
  // 255 echoed characters: three full lines and 15 on the fourth.
  EXPECT_EQ(screen().RowText(3), std::string(14, '7') + "5");
  EXPECT_EQ(Cursor(), CursorAt(4, 0));
}

TEST_F(InputTest, ReadLineEndsTheRunWhenInputEnds) {
  // There is no Enter, so the unfinished "12" is not returned.
  Type("12");
  try {
    ReadLine();
    FAIL() << "no end of input";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.status, fossilkit::runtime::kExitInputClosed);
  }
}

TEST_F(InputTest, TimeOfDayRoundsTheHundredths) {
  // Half a second rounds up and carries: 5950 is 59.50 seconds and becomes a full minute. From
  // 8639950 on the result is 24:00:00, not a wrap to midnight.
  const struct {
    uint32_t hundredths;
    const char* text;
  } kCases[] = {
      {0, "00:00:00"},       {49, "00:00:00"},      {50, "00:00:01"},      {5949, "00:00:59"},
      {5950, "00:01:00"},    {359950, "01:00:00"},  {4523449, "12:33:54"}, {8639949, "23:59:59"},
      {8639950, "24:00:00"}, {8639999, "24:00:00"},
  };
  for (const auto& c : kCases) {
    clock().Set(c.hundredths);
    EXPECT_EQ(TimeOfDay(), c.text) << c.hundredths;
  }
  // One clock reading per call, so hours, minutes and seconds come from the same moment.
  EXPECT_EQ(clock().readings(), std::size(kCases));
}

TEST(EndProgram, EndsWithExitCodeZeroAndNoReport) {
  try {
    EndProgram();
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.report, "");
    return;
  }
  // Reached only if EndProgram returns, since the handler leaves the test.
  FAIL() << "did not end";
}

}  // namespace
}  // namespace console
