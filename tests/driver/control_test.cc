// Opening and releasing a port, the control lines, and calls the driver
// does not serve.
#include "platform/runtime/runtime_error.h"
#include "tests/driver/driver_fixture.h"

namespace fossilkit::testing {
namespace {

using ::testing::ElementsAre;
using Control = DriverTest;

TEST_F(Control, InitAnswersTheSignatureAndRaisesDtr) {
  Load();
  const FossilRegs out = Call(0x0400, kLine);
  EXPECT_EQ(static_cast<uint16_t>(out.ax), 0x1954);
  EXPECT_EQ(static_cast<uint16_t>(out.bx), 0x051B);  // revision 5, highest function 1Bh
  EXPECT_THAT(far_.Calls(), ElementsAre("activate", "dtr on"));
}

TEST_F(Control, DeinitLeavesDtrAndBothEndABreak) {
  Load();
  Call(0x0400, kLine);
  Call(0x1A01, kLine);
  Call(0x0500, kLine);
  Call(0x1A01, kLine);
  Call(0x0400, kLine);
  EXPECT_THAT(far_.Calls(), ElementsAre("activate", "dtr on", "break on", "break off", "shutdown",
                                        "break on", "activate", "dtr on", "break off"));
}

TEST_F(Control, LineDtrAndFlowSettingsReachTheLine) {
  Load();
  Call(0x00A3, kLine);  // 2400, 8N1
  Call(0x005F, kLine);  // 300, even parity, two stop bits, 8 bits
  Call(0x0600, kLine);
  Call(0x0601, kLine);
  Call(0x0F0B, kLine);
  Call(0x0F00, kLine);
  EXPECT_THAT(far_.Calls(), ElementsAre("line 2400 8N1", "line 300 8E2", "dtr off", "dtr on",
                                        "flow xon-tx rts xon-rx", "flow"));
}

TEST_F(Control, UnservedPortsReachTheBiosAndFailTheSignature) {
  Load();
  for (uint16_t port : {kUnserved, uint16_t{0x00FF}, uint16_t{0xFFFF}}) {
    SCOPED_TRACE(port);
    EXPECT_EQ(Ax(0x0400, port), 0x0400);  // not a BIOS function: unchanged, never 1954h
    EXPECT_EQ(Ax(0x0300, port), 0x8000);  // the BIOS's time-out
    EXPECT_EQ(Ax(0x1B00, port), 0x1B00);  // unknown to the BIOS: unchanged
  }
}

TEST_F(Control, UnknownFunctionsLeaveEveryRegisterAsItCame) {
  Load();
  for (uint16_t ax : {0x0700, 0x1600, 0x1C00, 0x7E42, 0xFFFF}) {
    SCOPED_TRACE(ax);
    FossilRegsX in{static_cast<int16_t>(ax), 0x1111, 0x2222, kLoop, 0x4444, 0x5555,
                   0x6666, 0, 0x3000, 0x3100};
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
  Call(0x1401, kLine);
  far_.SetCarrier(false);
  try {
    while (true) Status(kLine);
  } catch (const runtime::ProgramEnd& end) {
    EXPECT_EQ(end.status, runtime::kExitCarrierLost);
    EXPECT_NE(end.report.find("Carrier lost on port 1"), std::string::npos) << end.report;
  }
}

TEST_F(Control, WithoutTheWatchdogCarrierLossOnlyShowsInTheStatus) {
  Load();
  far_.SetCarrier(false);
  while (Status(kLine) & 0x0080) {
  }
  far_.SetCarrier(true);
  while (!(Status(kLine) & 0x0080)) {
  }
  EXPECT_FALSE(runtime::StopRequested());
}

}  // namespace
}  // namespace fossilkit::testing
