// SPDX-License-Identifier: MIT
// Character and block transfer against a recording driver.
#include <functional>
#include <string>

#include "fossil/fossil.h"
#include "gate/fossil_interface.h"
#include "platform/machine/memory_map.h"
#include "tests/fossil/library_fixture.h"

namespace fossilkit::testing {
namespace {

using namespace fossilkit::fossil_interface;

using machine::CpuRegs;
using machine::FarAddress;
using machine::TheMachine;

// Covers moving data through a port, first single characters and then blocks. Character calls
// carry the byte in the low half of ax, so a table of rows checks most of them, and separate tests
// cover answers that become strings or end the program. Block calls pass the data through a
// transfer area in the machine's memory, addressed by es:di with the length in cx. For those,
// BlockDriver plays a driver that really reads and writes that memory, so the tests can compare
// the bytes as well as the words.
const int16_t kPort = 1;

// A character is sent as an unsigned byte: FFh must reach ax as FFh below the function number,
// without sign bits spilling into the high half. Status words are returned as signed 16-bit
// values, so E108h is -7928.
const CallCase kCharCases[] = {
    {"Status", [] { return FossilStatus(kPort); }, {.ax = AxOf(kStatus), .dx = 1}, 0x6188, 0x6188},
    {"Status top bit is negative",
     [] { return FossilStatus(kPort); },
     {.ax = AxOf(kStatus), .dx = 1},
     0xE108,
     static_cast<int16_t>(0xE108)},
    {"PutchWait",
     [] { return FossilPutchWait(kPort, "A"); },
     {.ax = AxOf(kSendWaiting, 0x41), .dx = 1},
     0x6008,
     0x6008},
    {"PutchWait 00h",
     [] { return FossilPutchWait(kPort, std::string(1, '\0')); },
     {.ax = AxOf(kSendWaiting), .dx = 1},
     0,
     0},
    {"PutchWait FFh",
     [] { return FossilPutchWait(kPort, "\xFF"); },
     {.ax = AxOf(kSendWaiting, 0xFF), .dx = 1},
     0,
     0},
    {"Putch taken",
     [] { return FossilPutch(kPort, "Z"); },
     {.ax = AxOf(kSendNoWait, 0x5A), .dx = 1},
     1,
     1},
    {"Putch not taken",
     [] { return FossilPutch(kPort, "Z"); },
     {.ax = AxOf(kSendNoWait, 0x5A), .dx = 1},
     0,
     0},
    {"Putch sends only the first byte",
     [] { return FossilPutch(kPort, "XYZ"); },
     {.ax = AxOf(kSendNoWait, 0x58), .dx = 1},
     1,
     1},
    {"Flush", [] { return FossilFlush(kPort); }, {.ax = AxOf(kFlushOutput), .dx = 1}, 0x1234, 0},
    {"PurgeOutput",
     [] { return FossilPurgeOutput(kPort); },
     {.ax = AxOf(kPurgeOutput), .dx = 1},
     0x1234,
     0},
    {"PurgeInput",
     [] { return FossilPurgeInput(kPort); },
     {.ax = AxOf(kPurgeInput), .dx = 1},
     0x1234,
     0},
};

class CharacterTransfer : public OneCallTable {};

TEST_P(CharacterTransfer, HandsTheDriverItsWordsAndReturnsTheResult) { CheckRow(); }

INSTANTIATE_TEST_SUITE_P(Table, CharacterTransfer, ::testing::ValuesIn(kCharCases), RowName());

TEST(CharacterResults, ReceivedAndPeekedBytesBecomeOneByteStrings) {
  RecordingDriver driver;
  uint16_t answer = 0;
  driver.answer = [&](CpuRegs& r) { r.ax = answer; };
  answer = 0x0000;
  // The length is given explicitly because a plain literal would end at the zero byte and compare
  // as empty.
  EXPECT_EQ(FossilGetch(kPort), std::string(1, '\0'));
  EXPECT_EQ(driver.last().ax, AxOf(kReceiveWaiting));
  EXPECT_EQ(FossilPeek(kPort), std::string(1, '\0'));
  EXPECT_EQ(driver.last().ax, AxOf(kPeek));
  answer = 0x00FF;
  EXPECT_EQ(FossilGetch(kPort), "\xFF");
  EXPECT_EQ(FossilPeek(kPort), "\xFF");
  answer = kNothingWaiting;
  // Nothing waiting gives an empty string, which keeps it distinct from a waiting zero byte, a
  // string of length one.
  EXPECT_EQ(FossilPeek(kPort), "");
}

TEST(CharacterResults, WhatCannotBeACharacterIsFatal) {
  RecordingDriver driver;
  uint16_t answer = 0;
  driver.answer = [&](CpuRegs& r) { r.ax = answer; };
  // After the driver call: the call was made, its answer refused.
  answer = 0x0100;
  // 0100h is 256, one more than the largest value a byte can hold.
  ExpectIllegalFunctionCall([] { FossilGetch(kPort); });
  ExpectIllegalFunctionCall([] { FossilPeek(kPort); });
  answer = 0xFFFF;
  ExpectIllegalFunctionCall([] { FossilGetch(kPort); });
  // Only FFFFh means "nothing waiting"; any other negative answer is no character.
  answer = 0x8000;
  ExpectIllegalFunctionCall([] { FossilPeek(kPort); });
  EXPECT_EQ(driver.calls.size(), 4u);
  // Before it: an empty character has no code, and nothing reaches the driver.
  ExpectIllegalFunctionCall([] { FossilPutchWait(kPort, ""); });
  ExpectIllegalFunctionCall([] { FossilPutch(kPort, ""); });
  // The count is still four, so both empty strings were refused before the driver was called.
  EXPECT_EQ(driver.calls.size(), 4u);
}

// A driver that takes at most `room` bytes of a 19h block and stores the
// bytes of `incoming` for an 18h block, each within CX.
struct BlockDriver {
  RecordingDriver recorder;
  uint16_t room = 0xFFFF;
  std::string taken;
  std::string incoming;

  // The lambda keeps a pointer to this object, so a BlockDriver must stay where it was built and
  // not be copied or moved.
  BlockDriver() {
    recorder.answer = [this](CpuRegs& r) {
      const FarAddress at{r.es, r.di};
      if (r.ah() == kWriteBlock) {
        // The smaller of the two limits wins: 32 bytes offered with room for 10 takes 10, and ax
        // reports that count.
        const uint16_t n = std::min(r.cx, room);
        std::string bytes(n, '\0');
        TheMachine().memory().Read(at, bytes.data(), n);
        taken += bytes;
        r.ax = n;
      } else if (r.ah() == kReadBlock) {
        // The minimum is taken as size_t, since incoming may be longer than 16 bits can hold; the
        // result is at most cx, so the narrowing loses nothing.
        const auto n = static_cast<uint16_t>(std::min<size_t>(r.cx, incoming.size()));
        TheMachine().memory().Write(at, incoming.data(), n);
        // Delivered bytes are removed, so a later read continues with the rest.
        incoming.erase(0, n);
        r.ax = n;
      }
    };
  }
};

TEST(BlockTransfer, PutbOffersTheWholeStringThroughTheTransferArea) {
  BlockDriver driver;
  // The length 13 is needed because the data contains a zero byte: 5 letters, 00h, FFh and the 6
  // bytes of " world".
  const std::string data("Hello\0\xFF world", 13);
  EXPECT_EQ(FossilPutb(kPort, data), 13);
  ExpectWords(driver.recorder.last(),
              {.ax = AxOf(kWriteBlock), .cx = 13, .dx = 1, .di = machine::kTransferArea.offset});
  EXPECT_EQ(driver.recorder.last().es, machine::kTransferArea.segment);
  // ExpectWords does not compare ds, so it is checked here.
  EXPECT_EQ(driver.recorder.last().ds, 0);
  EXPECT_EQ(driver.taken, data);
}

TEST(BlockTransfer, PutbLongerThanTheRoomReturnsTheSmallerCount) {
  BlockDriver driver;
  driver.room = 10;
  EXPECT_EQ(FossilPutb(kPort, std::string(32, 'x')), 10);
  EXPECT_EQ(driver.taken, std::string(10, 'x'));
}

TEST(BlockTransfer, EmptyPutbMakesOneCallWithNoAddress) {
  BlockDriver driver;
  // This replaces BlockDriver's own answer with a value unrelated to the length, showing that even
  // an empty block returns what the driver said.
  driver.recorder.answer = [](CpuRegs& r) { r.ax = AxOf(kSetLine, 0x42); };
  EXPECT_EQ(FossilPutb(kPort, ""), 0x42);
  ASSERT_EQ(driver.recorder.calls.size(), 1u);
  ExpectWords(driver.recorder.last(), {.ax = AxOf(kWriteBlock), .cx = 0, .dx = 1, .di = 0});
}

TEST(BlockTransfer, GetbStoresOverTheFirstBytesOnly) {
  BlockDriver driver;
  driver.incoming = "ABCDE";
  std::string buffer(32, ' ');
  const int16_t count = 32;
  EXPECT_EQ(FossilGetb(kPort, buffer, count), 5);
  // The 5 bytes replace the first 5 spaces and the other 27 stay, so the string keeps its length
  // of 32.
  EXPECT_EQ(buffer, "ABCDE" + std::string(27, ' '));
  ExpectWords(driver.recorder.last(),
              {.ax = AxOf(kReadBlock), .cx = 32, .dx = 1, .di = machine::kTransferArea.offset});
  EXPECT_EQ(count, 32);
}

TEST(BlockTransfer, GetbWithNothingReceivedLeavesTheBuffer) {
  BlockDriver driver;
  std::string buffer = "previous contents";
  const int16_t count = static_cast<int16_t>(buffer.size());
  EXPECT_EQ(FossilGetb(kPort, buffer, count), 0);
  EXPECT_EQ(buffer, "previous contents");
}

TEST(BlockTransfer, GetbNeverLetsTheDriverStorePastTheBuffer) {
  struct Case {
    int16_t count;
    uint16_t cx;
  };
  // The count is capped at the buffer's 32 bytes, and a negative count is capped too: -1 would be
  // 65535 as an unsigned cx, yet 32 is sent.
  for (const Case& c : {Case{100, 32}, Case{-1, 32}, Case{-32768, 32}, Case{20, 20}, Case{0, 0}}) {
    SCOPED_TRACE(c.count);
    BlockDriver driver;
    // With 200 bytes on offer, more than any cx here, the driver always stores exactly cx bytes.
    driver.incoming = std::string(200, 'z');
    // Bytes just past the buffer's copy in the transfer area must survive.
    TheMachine().memory().Write(machine::kTransferArea.Plus(32), "GUARD", 5);
    std::string buffer(32, '.');
    const int16_t stored = FossilGetb(kPort, buffer, c.count);
    EXPECT_EQ(driver.recorder.last().cx, c.cx);
    EXPECT_EQ(stored, c.cx);
    EXPECT_EQ(buffer, std::string(c.cx, 'z') + std::string(32 - c.cx, '.'));
    // Five bytes are read into six, leaving a final zero for the string comparison.
    char guard[6] = {};
    TheMachine().memory().Read(machine::kTransferArea.Plus(32), guard, 5);
    EXPECT_STREQ(guard, "GUARD");
  }
}

}  // namespace
}  // namespace fossilkit::testing
