// SPDX-License-Identifier: MIT
// The keyboard, cursor, screen and reboot services, on the console devices
// the driver was loaded with.
#include <atomic>
#include <thread>

#include "gate/fossil_interface.h"
#include "platform/runtime/runtime_error.h"
#include "tests/driver/driver_fixture.h"

namespace fossilkit::testing {
namespace {

using namespace fossilkit::fossil_interface;

using Local = DriverTest;

TEST_F(Local, KeyPeekLeavesTheKeyAndKeyWaitTakesIt) {
  Load();
  EXPECT_EQ(Ax(AxOf(kKeyPeek)), kNothingWaiting);
  console_->keyboard.Push(0x1E61);
  console_->keyboard.Push(0x3062);
  EXPECT_EQ(Ax(AxOf(kKeyPeek)), 0x1E61);
  EXPECT_EQ(Ax(AxOf(kKeyPeek)), 0x1E61);
  EXPECT_EQ(Ax(AxOf(kKeyWait)), 0x1E61);
  EXPECT_EQ(Ax(AxOf(kKeyWait)), 0x3062);
  EXPECT_EQ(Ax(AxOf(kKeyPeek)), kNothingWaiting);
}

TEST_F(Local, KeyWaitThatFindsTheInputClosedTouchesTheQueueOnlyUnderItsLock) {
  // The input is closed and empty, and the typist pushes a key just as 0Eh
  // gets there: each round a little later after the call starts, so some
  // rounds land while the service is deciding that the run is over. It
  // takes the key or ends the run; a queue read outside its lock shows as a
  // race under the thread sanitizer.
  Load();
  console::Keyboard& keyboard = console_->keyboard;
  for (int round = 0; round < 400; ++round) {
    keyboard.Clear();
    keyboard.CloseInput();
    std::atomic<bool> calling{false};
    std::thread typist([&keyboard, &calling, round] {
      while (!calling.load(std::memory_order_acquire)) {
      }
      std::atomic<int> spin{0};
      while (spin.fetch_add(1, std::memory_order_relaxed) < round % 300) {
      }
      keyboard.Push(0x1E61);
      // The next key comes once the service is done with the first, with
      // nothing between the two threads but the keyboard's own lock.
      while (spin.fetch_add(1, std::memory_order_relaxed) < 5000) {
      }
      keyboard.Push(0x3062);
    });
    calling.store(true, std::memory_order_release);
    try {
      EXPECT_EQ(Ax(AxOf(kKeyWait)), 0x1E61);
    } catch (const runtime::ProgramEnd& end) {
      EXPECT_EQ(end.status, runtime::kExitInputClosed);
    }
    typist.join();
  }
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
    Call(AxOf(kSetCursor), c.set);
    EXPECT_EQ(console_->screen.cursor_row(), c.read >> 8);
    EXPECT_EQ(console_->screen.cursor_column(), c.read & 0xFF);
    EXPECT_EQ(static_cast<uint16_t>(Call(AxOf(kReadCursor)).dx), c.read);
  }
}

TEST_F(Local, AnsiWritesKeepASequenceAcrossCalls) {
  Load();
  for (char c : std::string("\x1b[3;7HX")) Call(AxOf(kAnsiWrite, static_cast<uint8_t>(c)));
  EXPECT_EQ(console_->screen.At(2, 6).glyph, 'X');
}

TEST_F(Local, BiosWritesShowEscapeAsAGlyph) {
  Load();
  for (char c : std::string("\x1b[H")) Call(AxOf(kBiosWrite, static_cast<uint8_t>(c)));
  EXPECT_EQ(console_->screen.At(0, 0).glyph, 0x1B);
  EXPECT_EQ(console_->screen.RowText(0), "\x1b[H");
}

TEST_F(Local, RebootEndsTheRunWithTheStartAskedFor) {
  struct Case {
    uint16_t ax;
    int status;
  };
  for (const Case& c : {Case{AxOf(kReboot, kColdBoot), runtime::kExitColdBoot},
                        Case{AxOf(kReboot, kWarmBoot), runtime::kExitWarmBoot}}) {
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
  EXPECT_EQ(Ax(AxOf(kReboot, 0x02)), 0x1702);
}

}  // namespace
}  // namespace fossilkit::testing
