// SPDX-License-Identifier: MIT
// Items 5 to 8: what the driver hands back, and what the screen shows.
#include "gate/fossil_interface.h"
#include "tests/demo/demo_fixture.h"

namespace fossilkit::testing {
namespace {

using namespace fossilkit::fossil_interface;

using machine::CpuRegs;

// The status word of a port with nothing queued to go out.
constexpr uint16_t kQuiet = kStatusOutputEmpty | kStatusOutputRoom | kStatusAlwaysSet;
using machine::FarAddress;
using machine::TheMachine;

// A port whose input holds `incoming`; 03h, 02h, 0Ch and 18h serve it.
class Receive : public DemoTest {
 protected:
  void SetUp() override {
    PortNum = 1;
    driver.answer = [this](CpuRegs& r) {
      switch (r.ah()) {
        case kStatus:
          r.ax = incoming.empty() ? kQuiet : kQuiet | kStatusDataWaiting;
          break;
        case kReceiveWaiting:
          r.ax = static_cast<unsigned char>(incoming.at(0));
          incoming.erase(0, 1);
          break;
        case kPeek:
          r.ax = incoming.empty() ? kNothingWaiting : static_cast<unsigned char>(incoming[0]);
          break;
        case kReadBlock: {
          const auto n =
              static_cast<uint16_t>(std::min<size_t>({r.cx, incoming.size(), block_limit}));
          TheMachine().memory().Write(FarAddress{r.es, r.di}, incoming.data(), n);
          incoming.erase(0, n);
          r.ax = n;
          break;
        }
      }
    };
  }

  std::string incoming;
  size_t block_limit = 32;
};

TEST_F(Receive, GetchWritesWhatArrivesAndOneLineEndAfterEsc) {
  incoming = "Hello";
  Type("x\x1B");
  // One character per turn: two turns before ESC is read.
  EXPECT_EQ(Run(ReceiveWithGetch), -1);
  EXPECT_EQ(Row(0), "Receiving Data... Press ESC to Abort");
  EXPECT_EQ(Row(1), "He");
  EXPECT_EQ(CursorRow(), 2);
  EXPECT_EQ(CursorColumn(), 0);
  EXPECT_EQ(incoming, "llo");
  EXPECT_EQ(CallsTo(kReceiveWaiting).size(), 2u);
}

TEST_F(Receive, NothingReceivedGivesAnEmptyLine) {
  Type("\x1B");
  EXPECT_EQ(Run(ReceiveWithGetch), -1);
  EXPECT_TRUE(CallsTo(kReceiveWaiting).empty());
  EXPECT_EQ(Row(1), "");
  EXPECT_EQ(CursorRow(), 2);
}

TEST_F(Receive, GetbWritesExactlyTheBytesReceived) {
  incoming = "12345";
  Type("\x1B");
  EXPECT_EQ(Run(ReceiveWithGetb), -1);
  EXPECT_EQ(Row(1), "12345");
  const auto calls = CallsTo(kReadBlock);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].cx, 32);
}

TEST_F(Receive, GetbBlockThatDoesNotFitStartsOnTheNextLine) {
  incoming = std::string(70, 'a') + std::string(20, 'b');
  block_limit = 70;
  Type("xy\x1B");
  EXPECT_EQ(Run(ReceiveWithGetb), -1);
  // Blocks of 32: 32 a, then 32 a (64 in all) on row 1, then 6 a + 20 b do
  // not fit in the 16 columns left.
  EXPECT_EQ(Row(1), std::string(64, 'a'));
  EXPECT_EQ(Row(2), "aaaaaa" + std::string(20, 'b'));
}

TEST_F(Receive, ReceivedControlCharactersActOnTheConsole) {
  incoming = "ab\r\ncd";
  Type("\x1B");
  EXPECT_EQ(Run(ReceiveWithGetb), -1);
  // CR and LF each end the line.
  EXPECT_EQ(Row(1), "ab");
  EXPECT_EQ(Row(2), "");
  EXPECT_EQ(Row(3), "cd");
}

TEST_F(Receive, PeekWithACharacterWaitingAnswersAtOnceAndLeavesIt) {
  incoming = "Q";
  Type("\x1B");
  EXPECT_EQ(Run(TestPeek), -1);
  EXPECT_EQ(Row(0), "Waiting for a Character... (Press ESC to Abort)");
  EXPECT_EQ(Row(1), "There's a 'Q' in the Buffer.  Use FossilGetch() to Prove It.");
  EXPECT_EQ(incoming, "Q");
  EXPECT_EQ(devices_.keyboard.size(), 1u);  // no key read
}

TEST_F(Receive, PeekEndsOnEscWithNoMoreOutput) {
  Type("a\x1B");
  EXPECT_EQ(Run(TestPeek), -1);
  EXPECT_EQ(Rows(), std::vector<std::string>{"Waiting for a Character... (Press ESC to Abort)"});
  EXPECT_EQ(CursorRow(), 1);
  EXPECT_EQ(CursorColumn(), 0);
}

TEST_F(Receive, DtrFollowsSOrRAndEscDoesNotEndIt) {
  struct Case {
    std::string keys;
    uint16_t ax;
    std::string shown;
  };
  for (const Case& c : {Case{"\x1Bxs", AxOf(kDtr, 0x01), "S)et or R)eset DTR: S"},
                        Case{"\x1Br", AxOf(kDtr), "S)et or R)eset DTR: R"},
                        Case{"S", AxOf(kDtr, 0x01), "S)et or R)eset DTR: S"}}) {
    SCOPED_TRACE(c.shown);
    devices_.keyboard.Clear();
    devices_.screen.Clear();
    driver.calls.clear();
    Type(c.keys);
    EXPECT_EQ(Run(SetResetDTR), -1);
    ASSERT_EQ(CallsTo(kDtr).size(), 1u);
    EXPECT_EQ(CallsTo(kDtr)[0].ax, c.ax);
    EXPECT_EQ(CallsTo(kDtr)[0].dx, 1);
    EXPECT_EQ(Row(0), c.shown);
    EXPECT_EQ(CursorRow(), 1);
  }
}

}  // namespace
}  // namespace fossilkit::testing
