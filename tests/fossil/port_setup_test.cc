// SPDX-License-Identifier: MIT
// Port setup and line control against a recording driver.
#include <functional>

#include "fossil/fossil.h"
#include "gate/fossil_interface.h"
#include "tests/fossil/library_fixture.h"

namespace fossilkit::testing {
namespace {

using namespace fossilkit::fossil_interface;

// Checks that each port control call makes one driver call with the right function, argument byte
// and port number, and turns the answer into the right result. The cases are rows of a table: the
// shared CheckRow plays a row's answer through a fresh recording driver, runs the row's lambda,
// and compares the result and the recorded words. A separate test at the end checks that the
// caller's own variables survive a driver that wipes its registers.
const int16_t kPort = 3;
// Constants at namespace scope can be used inside the table's lambdas without a capture.
const int16_t kOne = 1, kZero = 0;

int16_t SetBaud(int32_t rate) { return FossilSetBaud(kPort, rate); }

// Rows whose result is a fixed 0 answer with a nonzero ax, such as 1234h or 7, so a call that
// wrongly passed ax through would fail. SetBaud and CtrlCK do return ax, and as a signed word:
// E088h comes back as -8056. A rate outside the eight supported ones is sent with the same byte as
// 300, 43h, so 57600, 110 and 0 all expect it.
const CallCase kPortCases[] = {
    {"Init signature",
     [] { return FossilInit(kPort); },
     {.ax = AxOf(kInitialise), .dx = 3},
     kSignature,
     0},
    {"Init 0000h", [] { return FossilInit(kPort); }, {.ax = AxOf(kInitialise), .dx = 3}, 0x0000, 1},
    {"Init FFFFh", [] { return FossilInit(kPort); }, {.ax = AxOf(kInitialise), .dx = 3}, 0xFFFF, 1},
    {"Init 1955h", [] { return FossilInit(kPort); }, {.ax = AxOf(kInitialise), .dx = 3}, 0x1955, 1},
    {"Init 0054h", [] { return FossilInit(kPort); }, {.ax = AxOf(kInitialise), .dx = 3}, 0x0054, 1},
    {"DeInit", [] { return FossilDeInit(kPort); }, {.ax = AxOf(kDeinitialise), .dx = 3}, 0x1234, 0},
    {"SetBaud 38400",
     [] { return SetBaud(38400); },
     {.ax = AxOf(kSetLine, 0x23), .dx = 3},
     0x6088,
     0x6088},
    {"SetBaud 19200",
     [] { return SetBaud(19200); },
     {.ax = AxOf(kSetLine, 0x03), .dx = 3},
     0x6088,
     0x6088},
    {"SetBaud 9600",
     [] { return SetBaud(9600); },
     {.ax = AxOf(kSetLine, 0xE3), .dx = 3},
     0x6088,
     0x6088},
    {"SetBaud 4800", [] { return SetBaud(4800); }, {.ax = AxOf(kSetLine, 0xC3), .dx = 3}, 0, 0},
    {"SetBaud 2400", [] { return SetBaud(2400); }, {.ax = AxOf(kSetLine, 0xA3), .dx = 3}, 0, 0},
    {"SetBaud 1200", [] { return SetBaud(1200); }, {.ax = AxOf(kSetLine, 0x83), .dx = 3}, 0, 0},
    {"SetBaud 600", [] { return SetBaud(600); }, {.ax = AxOf(kSetLine, 0x63), .dx = 3}, 0, 0},
    {"SetBaud 300", [] { return SetBaud(300); }, {.ax = AxOf(kSetLine, 0x43), .dx = 3}, 0, 0},
    {"SetBaud 57600", [] { return SetBaud(57600); }, {.ax = AxOf(kSetLine, 0x43), .dx = 3}, 0, 0},
    {"SetBaud 110", [] { return SetBaud(110); }, {.ax = AxOf(kSetLine, 0x43), .dx = 3}, 0, 0},
    {"SetBaud 0", [] { return SetBaud(0); }, {.ax = AxOf(kSetLine, 0x43), .dx = 3}, 0, 0},
    // 38400 + 65536 has the same low 16 bits; the comparison is on 32 bits.
    {"SetBaud 103936", [] { return SetBaud(103936); }, {.ax = AxOf(kSetLine, 0x43), .dx = 3}, 0, 0},
    {"SetBaud status negative",
     [] { return SetBaud(2400); },
     {.ax = AxOf(kSetLine, 0xA3), .dx = 3},
     0xE088,
     static_cast<int16_t>(0xE088)},
    {"FlowControl 0",
     [] { return FossilFlowControl(kPort, kZero); },
     {.ax = AxOf(kFlowControl), .dx = 3},
     7,
     0},
    {"FlowControl 9",
     [] {
       int16_t m = 9;
       return FossilFlowControl(kPort, m);
     },
     {.ax = AxOf(kFlowControl, 0x09), .dx = 3},
     7,
     0},
    {"DTR raise", [] { return FossilDTR(kPort, kOne); }, {.ax = AxOf(kDtr, 0x01), .dx = 3}, 7, 0},
    {"DTR lower", [] { return FossilDTR(kPort, kZero); }, {.ax = AxOf(kDtr), .dx = 3}, 7, 0},
    {"Break start",
     [] { return FossilBreak(kPort, kOne); },
     {.ax = AxOf(kBreak, 0x01), .dx = 3},
     7,
     0},
    {"Break stop", [] { return FossilBreak(kPort, kZero); }, {.ax = AxOf(kBreak), .dx = 3}, 7, 0},
    {"Watchdog on",
     [] { return FossilWatchdog(kPort, kOne); },
     {.ax = AxOf(kWatchdog, 0x01), .dx = 3},
     7,
     0},
    {"Watchdog off",
     [] { return FossilWatchdog(kPort, kZero); },
     {.ax = AxOf(kWatchdog), .dx = 3},
     7,
     0},
    {"CtrlCK on, seen",
     [] { return FossilCtrlCK(kPort, kOne); },
     {.ax = AxOf(kCtrlCK, 0x01), .dx = 3},
     1,
     1},
    {"CtrlCK off", [] { return FossilCtrlCK(kPort, kZero); }, {.ax = AxOf(kCtrlCK), .dx = 3}, 0, 0},
    {"negative port unchanged",
     [] {
       // The port goes into dx as its 16-bit pattern, with no range check: -2 becomes FFFEh.
       int16_t p = -2;
       return FossilDeInit(p);
     },
     {.ax = AxOf(kDeinitialise), .dx = 0xFFFE},
     0,
     0},
};

class PortSetup : public OneCallTable {};

TEST_P(PortSetup, HandsTheDriverItsWordsAndReturnsTheResult) { CheckRow(); }

// RowName turns "CtrlCK on, seen" into "CtrlCK_on__seen". Test names within a suite must be
// unique, so two rows may not differ only in punctuation or spaces.
INSTANTIATE_TEST_SUITE_P(Table, PortSetup, ::testing::ValuesIn(kPortCases), RowName());

TEST(PortSetupArguments, AreNeverWritten) {
  RecordingDriver driver;
  // Clearing every register, dx included, would show up in port or rate if a register were ever
  // copied back into an argument.
  driver.answer = [](machine::CpuRegs& r) { r = machine::CpuRegs{}; };
  int16_t port = 5;
  int32_t rate = 2400;
  FossilSetBaud(port, rate);
  FossilInit(port);
  EXPECT_EQ(port, 5);
  EXPECT_EQ(rate, 2400);
}

}  // namespace
}  // namespace fossilkit::testing
