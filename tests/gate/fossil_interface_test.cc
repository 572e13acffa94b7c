// SPDX-License-Identifier: MIT
// The interface's values as the published FOSSIL tables give them: every
// other test states calls and answers by these names, so this is where a
// wrong number would show.
#include "gate/fossil_interface.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace fossilkit::fossil_interface {
namespace {

// Numbers are written out as literals beside each name, so a changed definition shows as a
// mismatch instead of agreeing with itself.
TEST(FossilInterface, FunctionNumbersAreThoseOfTheTable) {
  struct Row {
    Function function;
    uint8_t number;
  };
  // 07h and 16h have no row here; every other number from 00h to 1Bh has one.
  for (const Row& r : {Row{kSetLine, 0x00},    Row{kSendWaiting, 0x01}, Row{kReceiveWaiting, 0x02},
                       Row{kStatus, 0x03},     Row{kInitialise, 0x04},  Row{kDeinitialise, 0x05},
                       Row{kDtr, 0x06},        Row{kFlushOutput, 0x08}, Row{kPurgeOutput, 0x09},
                       Row{kPurgeInput, 0x0A}, Row{kSendNoWait, 0x0B},  Row{kPeek, 0x0C},
                       Row{kKeyPeek, 0x0D},    Row{kKeyWait, 0x0E},     Row{kFlowControl, 0x0F},
                       Row{kCtrlCK, 0x10},     Row{kSetCursor, 0x11},   Row{kReadCursor, 0x12},
                       Row{kAnsiWrite, 0x13},  Row{kWatchdog, 0x14},    Row{kBiosWrite, 0x15},
                       Row{kReboot, 0x17},     Row{kReadBlock, 0x18},   Row{kWriteBlock, 0x19},
                       Row{kBreak, 0x1A},      Row{kDriverInfo, 0x1B}}) {
    EXPECT_EQ(r.function, r.number);
  }
  EXPECT_EQ(kHighestFunction, 0x1B);
  // The function number goes in AH and the second argument in AL: 01h and 'A' (41h) make 0141h.
  EXPECT_EQ(AxOf(kSendWaiting, 'A'), 0x0141);
}

TEST(FossilInterface, SignatureStatusBitsAndRecord) {
  EXPECT_EQ(kSignature, 0x1954);
  EXPECT_EQ(kRevision, 5);
  // These masks apply to the whole AX word: 0100h to 4000h lie in AH, 0080h and 0008h in AL.
  EXPECT_EQ(kStatusDataWaiting, 0x0100);
  EXPECT_EQ(kStatusOverrun, 0x0200);
  EXPECT_EQ(kStatusOutputRoom, 0x2000);
  EXPECT_EQ(kStatusOutputEmpty, 0x4000);
  EXPECT_EQ(kStatusCarrier, 0x0080);
  EXPECT_EQ(kStatusAlwaysSet, 0x0008);
  EXPECT_EQ(kNothingWaiting, 0xFFFF);
  EXPECT_EQ(kInfoRecordSize, 19);
}

TEST(FossilInterface, LineControlByteRatesBothWays) {
  struct Row {
    uint8_t line_control;
    int32_t rate;
  };
  // The rate code is the top three bits, and the low five stay 03h in each row. Codes do not rise
  // with the rate: 03h >> 5 is 0 for 19200 and 43h >> 5 is 2 for 300.
  for (const Row& r : {Row{0x03, 19200}, Row{0x23, 38400}, Row{0x43, 300}, Row{0x63, 600},
                       Row{0x83, 1200}, Row{0xA3, 2400}, Row{0xC3, 4800}, Row{0xE3, 9600}}) {
    EXPECT_EQ(RateOf(r.line_control), r.rate);
    EXPECT_EQ(RateCodeOf(r.rate), r.line_control >> 5);
  }
  // The last value is 84736, whose low 16 bits are 19200; a lookup that cut the rate to a word
  // would wrongly find it. Code 0 is a real answer, so "not listed" must be told apart from zero.
  for (int32_t unlisted : {0, 110, 57600, 115200, 19200 + 65536}) {
    EXPECT_FALSE(RateCodeOf(unlisted)) << unlisted;
  }
  EXPECT_EQ(kEightNoneOne, 0x03);
  EXPECT_EQ(kParityOdd, 0x08);
  EXPECT_EQ(kParityEven, 0x18);
  EXPECT_EQ(kTwoStopBits, 0x04);
  EXPECT_EQ(kFlowXonXoffTransmit | kFlowRtsCts | kFlowXonXoffReceive, 0x0B);
  EXPECT_EQ(kCtrlCKCheck | kTransmitterHold, 0x03);
}

}  // namespace
}  // namespace fossilkit::fossil_interface
