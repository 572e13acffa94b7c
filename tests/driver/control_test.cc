// SPDX-License-Identifier: MIT
// Opening and releasing a port, the control lines, and calls the driver
// does not serve.
#include "gate/fossil_interface.h"
#include "platform/runtime/runtime_error.h"
#include "tests/driver/driver_fixture.h"
#include "tests/runtime/no_hang.h"

namespace fossilkit::testing {
namespace {

using namespace fossilkit::fossil_interface;

using ::testing::ElementsAre;
using Control = DriverTest;

// The line's calls are checked in order: the port is activated before DTR is raised.
TEST_F(Control, InitAnswersTheSignatureAndRaisesDtr) {
  Load();
  const FossilRegs out = Call(AxOf(kInitialise), kLine);
  EXPECT_EQ(static_cast<uint16_t>(out.ax), kSignature);
  EXPECT_EQ(static_cast<uint16_t>(out.bx), 0x051B);  // revision 5, highest function 1Bh
  EXPECT_THAT(far_.Calls(), ElementsAre("activate", "dtr on"));
}

// An initialise or a deinitialise each ends a break still in force, but at different points:
// deinitialise sends "break off" before "shutdown", initialise sends it after "dtr on". No "dtr
// off" appears, so DTR stays as it was. The second break is started on a port already released and
// still reaches the line.
TEST_F(Control, DeinitLeavesDtrAndBothEndABreak) {
  Load();
  Call(AxOf(kInitialise), kLine);
  Call(AxOf(kBreak, 0x01), kLine);
  Call(AxOf(kDeinitialise), kLine);
  Call(AxOf(kBreak, 0x01), kLine);
  Call(AxOf(kInitialise), kLine);
  EXPECT_THAT(far_.Calls(), ElementsAre("activate", "dtr on", "break on", "break off", "shutdown",
                                        "break on", "activate", "dtr on", "break off"));
}

// No initialise comes first, so the expected list has no "activate": these settings reach the line
// on a port not yet opened.
TEST_F(Control, LineDtrAndFlowSettingsReachTheLine) {
  Load();
  Call(AxOf(kSetLine, 0xA3), kLine);  // 2400, 8N1
  Call(AxOf(kSetLine, 0x5F), kLine);  // 300, even parity, two stop bits, 8 bits
  Call(AxOf(kDtr), kLine);
  Call(AxOf(kDtr, 0x01), kLine);
  // 0x0B sets bits 0, 1 and 3, which show up as "xon-tx", "rts" and "xon-rx"; the next call passes
  // zero and clears them all.
  Call(AxOf(kFlowControl, 0x0B), kLine);
  Call(AxOf(kFlowControl), kLine);
  EXPECT_THAT(far_.Calls(), ElementsAre("line 2400 8N1", "line 300 8E2", "dtr off", "dtr on",
                                        "flow xon-tx rts xon-rx", "flow"));
}

TEST_F(Control, UnservedPortsReachTheBiosAndFailTheSignature) {
  Load();
  for (uint16_t port : {kUnserved, uint16_t{0x00FF}, uint16_t{0xFFFF}}) {
    SCOPED_TRACE(port);
    EXPECT_EQ(Ax(AxOf(kInitialise), port), 0x0400);  // not a BIOS function: unchanged, never 1954h
    EXPECT_EQ(Ax(AxOf(kStatus), port), 0x8000);      // the BIOS's time-out
    EXPECT_EQ(Ax(AxOf(kDriverInfo), port), 0x1B00);  // unknown to the BIOS: unchanged
  }
}

// The call goes to kLoop, a served port, so it is the function number alone that goes
// unrecognised.
TEST_F(Control, UnknownFunctionsLeaveEveryRegisterAsItCame) {
  Load();
  for (uint16_t ax : {0x0700, 0x1600, 0x1C00, 0x7E42, 0xFFFF}) {
    SCOPED_TRACE(ax);
    FossilRegsX in{
        static_cast<int16_t>(ax), 0x1111, 0x2222, kLoop, 0x4444, 0x5555, 0x6666, 0, 0x3000, 0x3100};
    // Starts zeroed, so a non-zero register that matches its input was filled in by the call.
    FossilRegsX out{};
    FossilCallX(in, out);
    EXPECT_EQ(static_cast<uint16_t>(out.ax), ax);
    EXPECT_EQ(out.bx, in.bx);
    EXPECT_EQ(out.cx, in.cx);
    EXPECT_EQ(out.dx, in.dx);
    EXPECT_EQ(out.bp, in.bp);
    EXPECT_EQ(out.si, in.si);
    EXPECT_EQ(out.di, in.di);
    EXPECT_EQ(out.ds, in.ds);
    EXPECT_EQ(out.es, in.es);
  }
}

TEST_F(Control, WatchdogEndsTheRunWhenCarrierDrops) {
  Load();
  Call(AxOf(kWatchdog, 0x01), kLine);
  far_.SetCarrier(false);
  try {
    // Only the end of the run gets out of this poll loop.
    EXPECT_TRUE(Eventually(
        [] {
          // Status throws ProgramEnd on this thread once the stop is pending; the lambda itself
          // never reports success.
          Status(kLine);
          return false;
        },
        "the carrier drop never ended the run"));
  } catch (const runtime::ProgramEnd& end) {
    EXPECT_EQ(end.status, runtime::kExitCarrierLost);
    EXPECT_NE(end.report.find("Carrier lost on port 1"), std::string::npos) << end.report;
  }
}

TEST_F(Control, WithoutTheWatchdogCarrierLossOnlyShowsInTheStatus) {
  Load();
  far_.SetCarrier(false);
  ASSERT_TRUE(
      Eventually([] { return !(Status(kLine) & kStatusCarrier); }, "the carrier never dropped"));
  far_.SetCarrier(true);
  ASSERT_TRUE(
      Eventually([] { return Status(kLine) & kStatusCarrier; }, "the carrier never came back"));
  // The polls above would already have thrown ProgramEnd had a stop been pending; this also covers
  // one raised after the last poll.
  EXPECT_FALSE(runtime::StopRequested());
}

}  // namespace
}  // namespace fossilkit::testing
