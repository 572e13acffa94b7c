// The keyboard, cursor, screen and reboot services, on the console devices
// the driver was loaded with.
#include "platform/runtime/runtime_error.h"
#include "tests/driver/driver_fixture.h"

namespace fossilkit::testing {
namespace {

using Local = DriverTest;

TEST_F(Local, KeyPeekLeavesTheKeyAndKeyWaitTakesIt) {
  Load();
  EXPECT_EQ(Ax(0x0D00), 0xFFFF);
  console_->keyboard.Push(0x1E61);
  console_->keyboard.Push(0x3062);
  EXPECT_EQ(Ax(0x0D00), 0x1E61);
  EXPECT_EQ(Ax(0x0D00), 0x1E61);
  EXPECT_EQ(Ax(0x0E00), 0x1E61);
  EXPECT_EQ(Ax(0x0E00), 0x3062);
  EXPECT_EQ(Ax(0x0D00), 0xFFFF);
}

TEST_F(Local, CursorIsSetAndReadFromTheTopLeftAndClippedToTheScreen) {
  Load();
  struct Case {
    uint16_t set;
    uint16_t read;
  };
  for (const Case& c : {Case{0x0305, 0x0305}, Case{0x0000, 0x0000}, Case{0x184F, 0x184F},
                        Case{0x1E64, 0x184F}, Case{0x02C8, 0x024F}}) {
    SCOPED_TRACE(c.set);
    Call(0x1100, c.set);
    EXPECT_EQ(console_->screen.cursor_row(), c.read >> 8);
    EXPECT_EQ(console_->screen.cursor_column(), c.read & 0xFF);
    EXPECT_EQ(static_cast<uint16_t>(Call(0x1200).dx), c.read);
  }
}

TEST_F(Local, AnsiWritesKeepASequenceAcrossCalls) {
  Load();
  for (char c : std::string("\x1b[3;7HX")) Call(0x1300 | static_cast<uint8_t>(c));
  EXPECT_EQ(console_->screen.At(2, 6).glyph, 'X');
}

TEST_F(Local, BiosWritesShowEscapeAsAGlyph) {
  Load();
  for (char c : std::string("\x1b[H")) Call(0x1500 | static_cast<uint8_t>(c));
  EXPECT_EQ(console_->screen.At(0, 0).glyph, 0x1B);
  EXPECT_EQ(console_->screen.RowText(0), "\x1b[H");
}

TEST_F(Local, RebootEndsTheRunWithTheStartAskedFor) {
  struct Case {
    uint16_t ax;
    int status;
  };
  for (const Case& c : {Case{0x1700, runtime::kExitColdBoot}, Case{0x1701, runtime::kExitWarmBoot}}) {
    SCOPED_TRACE(c.ax);
    Load();
    try {
      Call(c.ax);
      ADD_FAILURE() << "returned";
    } catch (const runtime::ProgramEnd& end) {
      EXPECT_EQ(end.status, c.status);
      EXPECT_FALSE(end.report.empty());
    }
    driver::UnloadResidentDriver();
  }
}

TEST_F(Local, RebootWithAnotherKindReturns) {
  Load();
  EXPECT_EQ(Ax(0x1702), 0x1702);
}

}  // namespace
}  // namespace fossilkit::testing
