// SPDX-License-Identifier: MIT
// The port status word as data comes and goes.
#include "gate/fossil_interface.h"
#include "tests/driver/driver_fixture.h"
#include "tests/runtime/no_hang.h"

namespace fossilkit::testing {
namespace {

using namespace fossilkit::fossil_interface;

constexpr uint16_t kDataWaiting = kStatusDataWaiting;
constexpr uint16_t kOverrun = kStatusOverrun;
constexpr uint16_t kRoom = kStatusOutputRoom;
constexpr uint16_t kEmpty = kStatusOutputEmpty;
constexpr uint16_t kAlways = kStatusAlwaysSet;
constexpr uint16_t kCarrier = kStatusCarrier;

using StatusWord = DriverTest;

TEST_F(StatusWord, IdlePortsShowRoomEmptyAndTheirCarrier) {
  Load();
  EXPECT_EQ(Status(kLoop), kAlways | kRoom | kEmpty | kCarrier);
  EXPECT_EQ(Status(kNull), kAlways | kRoom | kEmpty);
  far_.SetCarrier(false);
  // SetCarrier sets a flag and pokes the I/O thread, so the drop shows in the status word only
  // after that thread has looked at the line again; a single read here could still see the old
  // carrier.
  ASSERT_TRUE(Eventually([] { return !(Status(kLine) & kCarrier); }, "the carrier never dropped"));
  EXPECT_EQ(Status(kLine), kAlways | kRoom | kEmpty);
}

TEST_F(StatusWord, DataWaitingComesWithTheFirstByteAndGoesWithTheLast) {
  Load();
  ASSERT_EQ(Write(kLoop, "AB"), 2);
  WaitForInput(kLoop, 2);
  EXPECT_EQ(Status(kLoop), kAlways | kRoom | kEmpty | kCarrier | kDataWaiting);
  EXPECT_EQ(Ax(AxOf(kReceiveWaiting), kLoop), 'A');
  EXPECT_TRUE(Status(kLoop) & kDataWaiting);
  EXPECT_EQ(Ax(AxOf(kReceiveWaiting), kLoop), 'B');
  EXPECT_FALSE(Status(kLoop) & kDataWaiting);
}

TEST_F(StatusWord, RoomAndEmptyFollowTheOutputBuffer) {
  Load({.output = 8});
  Call(AxOf(kCtrlCK, 0x02), kLoop);  // hold the transmitter so output stays queued
  ASSERT_EQ(Write(kLoop, "abc"), 3);
  EXPECT_EQ(Status(kLoop) & (kRoom | kEmpty), kRoom);
  // Three of the eight places are taken and the transmitter is held, so only "defgh" fits; "ijk"
  // is refused, and the last read gives eight letters.
  ASSERT_EQ(Write(kLoop, "defghijk"), 5);
  EXPECT_EQ(Status(kLoop) & (kRoom | kEmpty), 0);
  Call(AxOf(kCtrlCK), kLoop);
  // The flush waits until the released output has left, so the status word can be read once below,
  // without polling.
  Ax(AxOf(kFlushOutput), kLoop);
  EXPECT_EQ(Status(kLoop) & (kRoom | kEmpty), kRoom | kEmpty);
  WaitForInput(kLoop, 8);
  EXPECT_EQ(Read(kLoop), "abcdefgh");
}

TEST_F(StatusWord, OverrunDropsWhatFindsTheInputFullAndClearsWhenRead) {
  Load({.input = 16});
  // Sixteen of the nineteen bytes fit; "XYZ" comes last and is what gets lost.
  ASSERT_EQ(Write(kLoop, "0123456789abcdefXYZ"), 19);
  uint16_t status = 0;
  // Reading the status clears the overrun bit, so the lambda keeps the word that showed it for the
  // data check below; the fresh read after that must find the bit gone.
  ASSERT_TRUE(Eventually([&] { return (status = Status(kLoop)) & kOverrun; },
                         "no overrun for bytes past a full input"));
  EXPECT_TRUE(status & kDataWaiting);
  EXPECT_FALSE(Status(kLoop) & kOverrun);
  EXPECT_EQ(Read(kLoop), "0123456789abcdef");
}

TEST_F(StatusWord, OtherCallsReportOverrunWithoutClearingIt) {
  Load({.input = 4});
  ASSERT_EQ(Write(kLoop, "12345"), 5);
  // 00h and 01h answer the status word too; only 03h is the reading that clears.
  ASSERT_TRUE(Eventually([] { return Ax(AxOf(kSetLine, 0x03), kLoop) & kOverrun; },
                         "no overrun for a byte past a full input"));
  Call(AxOf(kCtrlCK, 0x02), kLoop);  // held, so the byte 01h queues cannot overrun again
  EXPECT_TRUE(Ax(AxOf(kSendWaiting, 'x'), kLoop) & kOverrun);
  // This read proves that the bit outlived both other calls, and clears it; the next one proves
  // the clearing, so their order matters.
  EXPECT_TRUE(Status(kLoop) & kOverrun);
  EXPECT_FALSE(Status(kLoop) & kOverrun);
}

}  // namespace
}  // namespace fossilkit::testing
