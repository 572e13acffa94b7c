// SPDX-License-Identifier: MIT
// XON/XOFF in both directions, the transmitter hold and Ctrl-C/Ctrl-K.
#include <chrono>
#include <thread>

#include "gate/fossil_interface.h"
#include "tests/driver/driver_fixture.h"

namespace fossilkit::testing {
namespace {

using namespace fossilkit::fossil_interface;

constexpr uint16_t kEmpty = kStatusOutputEmpty;
using Flow = DriverTest;

TEST_F(Flow, ReceivedXoffHoldsOutputUntilXonAndNeitherIsStored) {
  Load();
  Call(AxOf(kFlowControl, 0x01), kLine);  // XON/XOFF on transmit
  far_.Write(
      "\x13"
      "A");
  WaitForInput(kLine, 1);  // 'A' stored, so the XOFF before it was seen
  ASSERT_EQ(Write(kLine, "xyz"), 3);
  LetIoThreadTurn();
  EXPECT_FALSE(Status(kLine) & kEmpty);
  far_.Write(
      "\x11"
      "B");
  Ax(AxOf(kFlushOutput), kLine);
  EXPECT_EQ(far_.ReadExactly(3), "xyz");
  EXPECT_EQ(Read(kLine), "AB");
}

TEST_F(Flow, WithoutTransmitFlowControlXonAndXoffAreData) {
  Load();
  far_.Write(
      "\x13"
      "\x11");
  WaitForInput(kLine, 2);
  ASSERT_EQ(Write(kLine, "go"), 2);
  Ax(AxOf(kFlushOutput), kLine);
  EXPECT_EQ(far_.ReadExactly(2), "go");
  EXPECT_EQ(Read(kLine), "\x13\x11");
}

TEST_F(Flow, TurningTransmitFlowControlOffReleasesAHeldOutput) {
  Load();
  Call(AxOf(kFlowControl, 0x01), kLine);
  far_.Write(
      "\x13"
      "A");
  WaitForInput(kLine, 1);
  ASSERT_EQ(Write(kLine, "xyz"), 3);
  Call(AxOf(kFlowControl), kLine);
  Ax(AxOf(kFlushOutput), kLine);
  EXPECT_EQ(far_.ReadExactly(3), "xyz");
}

TEST_F(Flow, InputNearlyFullSendsXoffAndDrainedSendsXon) {
  // Receive flow control alone on the loopback: our own XOFF and XON come
  // back as data, which shows when each was sent.
  Load({.input = 64});
  Call(AxOf(kFlowControl, 0x08), kLoop);
  ASSERT_EQ(Write(kLoop, std::string(47, 'a')), 47);
  WaitForInput(kLoop, 47);
  LetIoThreadTurn();
  EXPECT_EQ(InputUsed(kLoop), 47u);  // below three quarters: no XOFF
  ASSERT_EQ(Write(kLoop, "b"), 1);
  WaitForInput(kLoop, 49);
  EXPECT_EQ(Read(kLoop, 30), std::string(30, 'a'));
  // 19 left, above a quarter (16): no XON yet.
  LetIoThreadTurn();
  EXPECT_EQ(InputUsed(kLoop), 19u);
  EXPECT_EQ(Read(kLoop, 3), "aaa");
  WaitForInput(kLoop, 17);
  EXPECT_EQ(Read(kLoop), std::string(14, 'a') + "b\x13\x11");
}

TEST_F(Flow, OwnXoffAndXonHoldAndResumeTheLoopback) {
  // Both directions on: the XOFF sent as the input fills comes back and
  // holds the output; the XON sent as it drains releases it.
  Load({.input = 64});
  Call(AxOf(kFlowControl, 0x09), kLoop);
  ASSERT_EQ(Write(kLoop, std::string(48, 'a')), 48);
  WaitForInput(kLoop, 48);
  LetIoThreadTurn();  // the XOFF has come back
  ASSERT_EQ(Write(kLoop, "xyz"), 3);
  LetIoThreadTurn();
  EXPECT_FALSE(Status(kLoop) & kEmpty);
  EXPECT_EQ(InputUsed(kLoop), 48u);
  EXPECT_EQ(Read(kLoop, 40), std::string(40, 'a'));
  WaitForInput(kLoop, 11);
  EXPECT_EQ(Read(kLoop), std::string(8, 'a') + "xyz");
  EXPECT_TRUE(Status(kLoop) & kEmpty);
}

TEST_F(Flow, PurgingAnInputHeldBackByOurXoffSendsTheXonAtOnce) {
  Load({.input = 64});
  Call(AxOf(kFlowControl, 0x08), kLine);
  far_.Write(std::string(48, 'a'));  // three quarters: our XOFF goes out
  ASSERT_EQ(far_.ReadWithin(1, std::chrono::seconds(10)), "\x13");
  // Long past the I/O thread's linger, so it sleeps with nothing to do:
  // only the purge itself can get the XON out now.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Call(AxOf(kPurgeInput), kLine);
  EXPECT_EQ(InputUsed(kLine), 0u);
  EXPECT_EQ(far_.ReadWithin(1, std::chrono::seconds(10)), "\x11");
}

TEST_F(Flow, InputTakenJustBeforeTheThreadSleepsStillGetsTheXonOut) {
  Load({.input = 64});
  Call(AxOf(kFlowControl, 0x08), kLine);
  far_.Write(std::string(48, 'a'));  // three quarters: our XOFF goes out
  ASSERT_EQ(far_.ReadWithin(1, std::chrono::seconds(10)), "\x13");
  // Long past the linger, so the thread sleeps; woken by the line, it
  // looks at the input and goes back to sleep at once.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  far_.HoldNextTurn();
  far_.SetCarrier(true);  // no change, only a look
  ASSERT_TRUE(far_.AwaitHeld(std::chrono::seconds(10)));
  // Taken after its look at the input and before it announces its sleep:
  // the program wakes no one, so only the thread's look before it sleeps
  // can find the XON due.
  EXPECT_EQ(Read(kLine, 40), std::string(40, 'a'));
  far_.ReleaseTurn();
  EXPECT_EQ(far_.ReadWithin(1, std::chrono::seconds(10)), "\x11");
}

TEST_F(Flow, AnXoffStillWaitingWhenTheInputDrainsIsWithdrawnNotAnsweredWithAnXon) {
  // A send pipe that the output fills, so our XOFF cannot go out.
  Load({.input = 64, .line_pipe = 4096});
  Call(AxOf(kFlowControl, 0x08), kLine);
  const std::string output(5000, 'o');
  ASSERT_EQ(Write(kLine, output), output.size());
  LetIoThreadTurn();
  far_.Write(std::string(48, 'a'));  // three quarters: an XOFF is due
  WaitForInput(kLine, 48);
  LetIoThreadTurn();
  EXPECT_EQ(Read(kLine, 40), std::string(40, 'a'));  // a quarter or less: XON due
  LetIoThreadTurn();
  EXPECT_TRUE(SameBytes(far_.ReadWithin(output.size(), std::chrono::seconds(10)), output));
  LetIoThreadTurn();
  EXPECT_EQ(far_.Read(), "");
}

TEST_F(Flow, TransmitterHoldKeepsOutputQueuedUntilReleased) {
  Load();
  Call(AxOf(kCtrlCK, 0x02), kLine);
  ASSERT_EQ(Write(kLine, "held"), 4);
  LetIoThreadTurn();
  EXPECT_EQ(far_.Read(), "");
  EXPECT_FALSE(Status(kLine) & kEmpty);
  Call(AxOf(kCtrlCK), kLine);
  Ax(AxOf(kFlushOutput), kLine);
  EXPECT_EQ(far_.ReadExactly(4), "held");
}

TEST_F(Flow, CtrlCAndCtrlKAreReportedOnceAndNotStoredWhileChecking) {
  Load();
  EXPECT_EQ(Ax(AxOf(kCtrlCK, 0x01), kLoop), 0);
  ASSERT_EQ(Write(kLoop,
                  "a\x03"
                  "b\x0B"
                  "c"),
            5);
  WaitForInput(kLoop, 3);
  LetIoThreadTurn();
  EXPECT_EQ(Read(kLoop), "abc");
  EXPECT_EQ(Ax(AxOf(kCtrlCK, 0x01), kLoop), 1);
  EXPECT_EQ(Ax(AxOf(kCtrlCK, 0x01), kLoop), 0);

  Call(AxOf(kCtrlCK), kLoop);  // checking off: they are data again, and not reported
  ASSERT_EQ(Write(kLoop, "\x03\x0B"), 2);
  WaitForInput(kLoop, 2);
  EXPECT_EQ(Read(kLoop), "\x03\x0B");
  EXPECT_EQ(Ax(AxOf(kCtrlCK), kLoop), 0);
}

}  // namespace
}  // namespace fossilkit::testing
