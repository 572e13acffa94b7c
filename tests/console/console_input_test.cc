// SPDX-License-Identifier: MIT
// Reading keys and lines, the time of day, the end of the program.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "demo/console.h"
#include "platform/runtime/stop_request.h"
#include "tests/console/console_fixture.h"

namespace console {
namespace {

using CursorAt = std::pair<int, int>;
using fossilkit::runtime::ProgramEnd;

class InputTest : public tests::ConsoleTest {};

TEST_F(InputTest, KeyPollGivesNothingACharacterOrZeroAndScanCode) {
  EXPECT_EQ(KeyPoll(), "");
  const struct {
    uint16_t key;
    std::string poll;
  } kCases[] = {
      {0x1E61, "a"},                      // a
      {0x011B, "\x1b"},                   // ESC
      {0x1C0D, "\r"},                     // Enter
      {0x3B00, std::string("\0\x3b", 2)},  // F1
      {0x48E0, std::string("\0\x48", 2)},  // grey cursor up
      {0x00E0, "\xe0"},                   // E0h typed with Alt and the keypad
  };
  for (const auto& c : kCases) keyboard().Push(c.key);
  for (const auto& c : kCases) EXPECT_EQ(KeyPoll(), c.poll) << std::hex << c.key;
  EXPECT_EQ(KeyPoll(), "");
  EXPECT_EQ(screen().Text(), "");
}

TEST_F(InputTest, KeyPollEndsTheRunWhenInputHasEndedOrAStopIsRequested) {
  keyboard().Push('x');
  keyboard().CloseInput();
  EXPECT_EQ(KeyPoll(), "x");
  try {
    KeyPoll();
    FAIL() << "no end of input";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.status, fossilkit::runtime::kExitInputClosed);
  }
  SetUp();
  keyboard().Push('x');
  fossilkit::runtime::RequestStop(fossilkit::runtime::kExitEmergencyStop);
  try {
    KeyPoll();
    FAIL() << "no stop";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.status, fossilkit::runtime::kExitEmergencyStop);
  }
  fossilkit::runtime::ResetStopRequestForTesting();
}

TEST_F(InputTest, ReadLineEchoesAndEndsTheLine) {
  Write("Port Number (0 for COM1): ");
  keyboard().Push('C');
  keyboard().Push(0x4800);  // cursor up: not part of the line
  Type("OM2\rX");
  EXPECT_EQ(ReadLine(), "COM2");
  EXPECT_EQ(screen().RowText(0), "Port Number (0 for COM1): COM2");
  EXPECT_EQ(Cursor(), CursorAt(1, 0));
  EXPECT_EQ(KeyPoll(), "X");  // left for the next read
}

TEST_F(InputTest, ReadLineOfNothingIsEmpty) {
  Type("\r");
  EXPECT_EQ(ReadLine(), "");
  EXPECT_EQ(screen().Text(), "");
  EXPECT_EQ(Cursor(), CursorAt(1, 0));
}

TEST_F(InputTest, ReadLineBackspaceEditsAndExtendedKeysAreIgnored) {
  Write("> ");
  for (char c : std::string("\b12\b\b3")) keyboard().Push(c);
  keyboard().Push(0x4B00);  // cursor left
  keyboard().Push(0x53E0);  // grey Delete
  Type("4\r");
  EXPECT_EQ(ReadLine(), "34");
  EXPECT_EQ(screen().RowText(0), "> 34");
}

TEST_F(InputTest, ReadLineBackspaceAcrossTheLineStart) {
  Write(std::string(78, '-'));
  Type("abc\b\b\bxy\r");
  EXPECT_EQ(ReadLine(), "xy");
  EXPECT_EQ(screen().RowText(0), std::string(78, '-') + "xy");
  EXPECT_EQ(screen().RowText(1), "");
  EXPECT_EQ(Cursor(), CursorAt(1, 0));
}

TEST_F(InputTest, ReadLineRefusesTheTwoHundredFiftySixthCharacterWithTheBell) {
  // More keys than the keyboard holds at once.
  std::thread typist([this] { Type(std::string(255, '7') + "89\b5\r"); });
  const std::string line = ReadLine();
  typist.join();
  EXPECT_EQ(line, std::string(254, '7') + "5");
  EXPECT_EQ(screen().bells(), 2u);
  // 255 echoed characters: three full lines and 15 on the fourth.
  EXPECT_EQ(screen().RowText(3), std::string(14, '7') + "5");
  EXPECT_EQ(Cursor(), CursorAt(4, 0));
}

TEST_F(InputTest, ReadLineEndsTheRunWhenInputEnds) {
  Type("12");
  try {
    ReadLine();
    FAIL() << "no end of input";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.status, fossilkit::runtime::kExitInputClosed);
  }
}

TEST_F(InputTest, TimeOfDayRoundsTheHundredths) {
  const struct {
    uint32_t hundredths;
    const char* text;
  } kCases[] = {
      {0, "00:00:00"},
      {49, "00:00:00"},
      {50, "00:00:01"},
      {5949, "00:00:59"},
      {5950, "00:01:00"},
      {359950, "01:00:00"},
      {4523449, "12:33:54"},
      {8639949, "23:59:59"},
      {8639950, "24:00:00"},
      {8639999, "24:00:00"},
  };
  for (const auto& c : kCases) {
    clock().Set(c.hundredths);
    EXPECT_EQ(TimeOfDay(), c.text) << c.hundredths;
  }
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
  FAIL() << "did not end";
}

}  // namespace
}  // namespace console
