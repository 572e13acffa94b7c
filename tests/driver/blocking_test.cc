// SPDX-License-Identifier: MIT
// The services that wait: they sleep until the line has done its part, and
// a stop request always gets them out.
#include <functional>
#include <thread>

#include "gate/fossil_interface.h"
#include "platform/runtime/runtime_error.h"
#include "tests/driver/driver_fixture.h"
#include "tests/runtime/no_hang.h"

namespace fossilkit::testing {
namespace {

using namespace fossilkit::fossil_interface;

using Blocking = DriverTest;

TEST_F(Blocking, ReceiveWaitsUntilTheFarEndSends) {
  Load();
  std::thread far_end([this] { far_.Write("z"); });
  HangGuard guard("02h sleeps through the byte the far end sent");
  EXPECT_EQ(Ax(AxOf(kReceiveWaiting), kLine), 'z');
  far_end.join();
}

TEST_F(Blocking, SendAndFlushWaitUntilTheLineTakesTheOutput) {
  // Nothing reads the far end yet: the small pipe fills, then the output.
  Load({.output = 64, .line_pipe = 4096});
  size_t queued = 0;
  while (Status(kLine) & kStatusOutputRoom) queued += Write(kLine, std::string(64, 'q'));
  std::string sent;
  std::thread reader([&] { sent = far_.ReadExactly(queued + 1); });
  HangGuard guard("01h or 08h sleeps through the room the far end made");
  // Waits for room.
  EXPECT_EQ(Ax(AxOf(kSendWaiting, 'r'), kLine) & kStatusAlwaysSet, kStatusAlwaysSet);
  Ax(AxOf(kFlushOutput), kLine);  // waits until all is out
  EXPECT_TRUE(Status(kLine) & kStatusOutputEmpty);
  reader.join();
  EXPECT_EQ(sent, std::string(queued, 'q') + "r");
}

struct WaitingCase {
  const char* name;
  uint16_t ax;
  uint16_t port;
};

class StopWakes : public DriverTest, public ::testing::WithParamInterface<WaitingCase> {};

TEST_P(StopWakes, AWaitingServiceEndsTheRunOnAStopRequest) {
  Load({.output = 1});
  const WaitingCase& c = GetParam();
  Call(AxOf(kCtrlCK, 0x02), kLoop);   // transmitter held: output cannot drain
  Ax(AxOf(kSendNoWait, 'x'), kLoop);  // and the output buffer is full
  std::thread stopper([] { runtime::RequestStop(runtime::kExitEmergencyStop, "stopped"); });
  HangGuard guard("a waiting service sleeps through the stop request");
  try {
    Call(c.ax, c.port);
    FAIL() << "returned";
  } catch (const runtime::ProgramEnd& end) {
    EXPECT_EQ(end.status, runtime::kExitEmergencyStop);
    EXPECT_EQ(end.report, "stopped");
  }
  stopper.join();
}

INSTANTIATE_TEST_SUITE_P(
    Services, StopWakes,
    ::testing::Values(WaitingCase{"Receive", AxOf(kReceiveWaiting), DriverTest::kLine},
                      WaitingCase{"SendWaiting", AxOf(kSendWaiting, 'y'), DriverTest::kLoop},
                      WaitingCase{"Flush", AxOf(kFlushOutput), DriverTest::kLoop},
                      WaitingCase{"KeyWait", AxOf(kKeyWait), 0}),
    [](const ::testing::TestParamInfo<WaitingCase>& info) { return info.param.name; });

TEST_F(Blocking, EveryServiceEndsTheRunOnceAStopIsPending) {
  Load();
  runtime::RequestStop(runtime::kExitEmergencyStop, "stopped");
  EXPECT_THROW(Status(kLoop), runtime::ProgramEnd);
  EXPECT_THROW(Ax(AxOf(kKeyPeek)), runtime::ProgramEnd);
  EXPECT_THROW(Status(kUnserved), runtime::ProgramEnd);
}

}  // namespace
}  // namespace fossilkit::testing
