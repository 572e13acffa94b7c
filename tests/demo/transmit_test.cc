// SPDX-License-Identifier: MIT
// Items 2 to 4: what reaches the driver, cycle by cycle.
#include "gate/fossil_interface.h"
#include "tests/demo/demo_fixture.h"

namespace fossilkit::testing {
namespace {

using namespace fossilkit::fossil_interface;

using machine::CpuRegs;
using machine::FarAddress;
using machine::TheMachine;

const std::string kPutchWaitMessage = "Sending Data with FossilPutchWait()\r\n";
const std::string kPutchMessage = "Sending Data with FossilPutch()\r\n";
const std::string kPutbMessage = "Sending Data with FossilPutb()\r\n";

std::string Repeat(const std::string& s, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += s;
  return out;
}

// Characters handed to the driver by 01h or 0Bh calls, in order.
std::string CharactersSent(const std::vector<CpuRegs>& calls) {
  std::string sent;
  for (const auto& r : calls) sent.push_back(static_cast<char>(r.al()));
  return sent;
}

class Transmit : public DemoTest {
 protected:
  void SetUp() override {
    PortNum = 1;
    // Room in the output buffer, everything taken.
    driver.answer = [](CpuRegs& r) {
      if (r.ah() == kStatus) r.ax = kStatusOutputEmpty | kStatusOutputRoom | kStatusAlwaysSet;
      if (r.ah() == kSendNoWait) r.ax = 1;
      if (r.ah() == kWriteBlock) r.ax = r.cx;
    };
  }
};

TEST_F(Transmit, EscTakesEffectAfterTheTwentiethMessage) {
  Type("\x1B");
  EXPECT_EQ(Run(SendWithPutchWait), -1);
  const auto calls = CallsTo(kSendWaiting);
  EXPECT_EQ(CharactersSent(calls), Repeat(kPutchWaitMessage, 20));
  for (const auto& r : calls) EXPECT_EQ(r.dx, 1);
  // The heading and exactly one line end; the messages never reach the screen.
  EXPECT_EQ(Rows(), std::vector<std::string>{"Sending Data... Press ESC to Abort"});
  EXPECT_EQ(CursorRow(), 1);
  EXPECT_EQ(CursorColumn(), 0);
}

TEST_F(Transmit, AnotherKeyBeforeEscCostsOneMoreCycle) {
  Type("S\x1B");
  EXPECT_EQ(Run(SendWithPutchWait), -1);
  EXPECT_EQ(CharactersSent(CallsTo(kSendWaiting)), Repeat(kPutchWaitMessage, 40));
}

TEST_F(Transmit, ExtendedKeysDoNotStopIt) {
  Press(0x0100 * 0x3B);  // F1: a zero byte and its scan code, not ESC
  Type("\x1B");
  EXPECT_EQ(Run(SendWithPutchWait), -1);
  EXPECT_EQ(CallsTo(kSendWaiting).size(), 2 * 20 * kPutchWaitMessage.size());
}

TEST_F(Transmit, PutchOnlyWhenTheStatusShowsRoom) {
  // Room only on every third status call.
  int status_calls = 0;
  bool room = false;
  driver.answer = [&](CpuRegs& r) {
    if (r.ah() == kStatus) {
      room = ++status_calls % 3 == 0;
      r.ax = room ? kStatusOutputRoom | kStatusAlwaysSet : kStatusAlwaysSet;
    } else if (r.ah() == kSendNoWait) {
      EXPECT_TRUE(room) << "FossilPutch while bit 2000h was clear";
      room = false;  // a status reading is needed before the next character
      r.ax = 1;
    }
  };
  Type("\x1B");
  EXPECT_EQ(Run(SendWithPutch), -1);
  EXPECT_EQ(CharactersSent(CallsTo(kSendNoWait)), Repeat(kPutchMessage, 20));
  EXPECT_EQ(status_calls, 3 * 20 * static_cast<int>(kPutchMessage.size()));
}

TEST_F(Transmit, PutbReoffersTheRestSoNothingIsSentTwiceOrLeftOut) {
  // The driver takes at most 7 bytes a call, and nothing on every other call.
  std::string line;
  int calls = 0;
  driver.answer = [&](CpuRegs& r) {
    if (r.ah() != kWriteBlock) return;
    const uint16_t n = ++calls % 2 ? 0 : std::min<uint16_t>(r.cx, 7);
    std::string bytes(n, '\0');
    TheMachine().memory().Read(FarAddress{r.es, r.di}, bytes.data(), n);
    line += bytes;
    r.ax = n;
  };
  Type("\x1B");
  EXPECT_EQ(Run(SendWithPutb), -1);
  EXPECT_EQ(line, Repeat(kPutbMessage, 20));
}

TEST_F(Transmit, PutbOffersTheWholeMessageInOneCall) {
  Type("\x1B");
  EXPECT_EQ(Run(SendWithPutb), -1);
  const auto calls = CallsTo(kWriteBlock);
  ASSERT_EQ(calls.size(), 20u);
  EXPECT_EQ(calls[0].cx, kPutbMessage.size());
}

}  // namespace
}  // namespace fossilkit::testing
