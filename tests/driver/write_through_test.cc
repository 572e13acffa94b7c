// SPDX-License-Identifier: MIT
// Long blocks that a port writes straight to its line, from the program's
// thread: they keep their place among everything else the program sends,
// wait like any output while something holds it back, and are traced.
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "gate/fossil_interface.h"
#include "platform/driver/backends/backends.h"
#include "tests/driver/driver_fixture.h"
#include "tests/runtime/no_hang.h"

namespace fossilkit::testing {
namespace {

using namespace fossilkit::fossil_interface;
using namespace std::chrono_literals;

// Small, so that the system refuses part of a long block now and then.
constexpr int kSystemBuffer = 4096;

class WriteThrough : public DriverTest {
 protected:
  // A test line beside the socket's port, to hold the I/O thread on.
  static constexpr uint16_t kHoldLine = 0;

  // Port kLine on one end of a socket pair; the test holds the other.
  void LoadSocketLine(std::shared_ptr<driver::TraceSink> trace = nullptr,
                      int system_buffer = kSystemBuffer) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &system_buffer, sizeof system_buffer);
    peer_ = driver::OwnedFd(pair[1]);
    driver::DriverConfig config;
    config.ports.resize(3);
    config.ports[0].number = kLine;
    config.ports[0].backend = driver::MakeFdBackend(driver::OwnedFd(pair[0]));
    config.ports[1].number = kNull;  // for LetIoThreadTurn
    config.ports[1].backend = driver::MakeNullBackend();
    config.ports[2].number = kHoldLine;
    config.ports[2].backend = std::make_unique<TestLine>(far_);
    config.trace = std::move(trace);
    driver::LoadResidentDriver(machine::TheMachine(), *console_, std::move(config));
  }

  // Offers `bytes` with 19h until the port has taken them all.
  static void WriteAll(const std::string& bytes) {
    size_t taken = 0;
    ASSERT_TRUE(Eventually(
        [&] { return (taken += Write(kLine, bytes.substr(taken))) == bytes.size(); },
        "19h found no room for the rest of a block"));
  }

  // What the far end has, without waiting.
  std::string Available() const {
    std::string got;
    char chunk[4096];
    ssize_t n;
    while ((n = recv(peer_.get(), chunk, sizeof chunk, MSG_DONTWAIT)) > 0) got.append(chunk, n);
    return got;
  }

  // A failure, with what has come, once the bytes are long overdue.
  std::string ReadExactly(size_t count) const {
    std::string got = ReadWithin(count, kStuck);
    EXPECT_EQ(got.size(), count) << "the port's bytes stopped coming";
    return got;
  }

  // As ReadExactly, but gives up after `limit` with what has come.
  std::string ReadWithin(size_t count, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string got;
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
      pollfd p{peer_.get(), POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      char chunk[4096];
      const ssize_t n = read(peer_.get(), chunk, std::min(sizeof chunk, count - got.size()));
      if (n <= 0) break;
      got.append(chunk, n);
    }
    return got;
  }

  static std::string Pattern(size_t size, size_t seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i + seed) * 131 + i / 251);
    return bytes;
  }

  driver::OwnedFd peer_;
};

TEST_F(WriteThrough, LongAndShortWritesArriveInTheOrderWritten) {
  LoadSocketLine();
  // Long blocks (straight to the line when nothing is queued), short ones
  // and single characters (through the buffer), over a far end that reads
  // in bursts, so that the system keeps refusing parts of long blocks.
  constexpr size_t kCharacter = 0;  // one 0Bh call
  const size_t sizes[] = {300, 5000, kCharacter, 4096, 32767, 1, 20000, kCharacter, 4095};
  constexpr int kRounds = 40;
  std::string sent;
  for (int round = 0; round < kRounds; ++round) {
    for (size_t size : sizes) sent += Pattern(size == kCharacter ? 1 : size, sent.size());
  }
  // The far end's reads and the program's waits for room all end only as
  // output moves.
  HangGuard guard("the program's output stopped reaching the far end");
  std::string got;
  std::thread far_end([&] {
    while (got.size() < sent.size()) {
      const std::string burst = ReadExactly(std::min<size_t>(8192, sent.size() - got.size()));
      if (burst.empty()) break;
      got += burst;
      std::this_thread::sleep_for(50us);
    }
  });
  size_t at = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (size_t size : sizes) {
      if (size == kCharacter) {
        while (Ax(AxOf(kSendNoWait, static_cast<uint8_t>(sent[at])), kLine) == 0) {
        }
        at += 1;
      } else {
        WriteAll(sent.substr(at, size));
        at += size;
      }
    }
  }
  Ax(AxOf(kFlushOutput), kLine);
  far_end.join();
  EXPECT_TRUE(SameBytes(got, sent));
}

TEST_F(WriteThrough, ALongBlockGoesOutBehindAQueuedXon) {
  LoadSocketLine();
  Call(AxOf(kFlowControl, 0x08), kLine);  // XON/XOFF on receive
  const std::string three_quarters(driver::kDefaultBufferSize * 3 / 4, 'a');
  ASSERT_EQ(write(peer_.get(), three_quarters.data(), three_quarters.size()),
            static_cast<ssize_t>(three_quarters.size()));
  ASSERT_EQ(ReadWithin(1, 10s), "\x13");
  std::this_thread::sleep_for(20ms);  // long past the linger: the thread sleeps
  // Receive flow control turned off with our XOFF out queues an XON, which
  // the thread would send at its next turn: held there, it has not yet.
  far_.HoldNextTurn();
  Call(AxOf(kFlowControl), kLine);
  ASSERT_TRUE(far_.AwaitHeld(10s));
  const std::string block = Pattern(8192, 5);
  ASSERT_EQ(Write(kLine, block), block.size());
  far_.ReleaseTurn();
  EXPECT_TRUE(SameBytes(ReadWithin(block.size() + 1, 10s), "\x11" + block));
}

enum class Hold { kReceivedXoff, kTransmitterHold };

struct HoldCase {
  const char* name;
  Hold hold;
};

class WriteThroughHeld : public WriteThrough, public ::testing::WithParamInterface<HoldCase> {
 protected:
  void SendToPort(const std::string& bytes) const {
    ASSERT_EQ(write(peer_.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void Hold() {
    if (GetParam().hold == Hold::kReceivedXoff) {
      Call(AxOf(kFlowControl, 0x01), kLine);  // XON/XOFF on transmit
      SendToPort("\x13" "A");
      WaitForInput(kLine, 1);  // 'A' stored, so the XOFF before it was seen
    } else {
      Call(AxOf(kCtrlCK, 0x02), kLine);
    }
  }
  void Release() {
    if (GetParam().hold == Hold::kReceivedXoff) {
      SendToPort("\x11");
    } else {
      Call(AxOf(kCtrlCK), kLine);
    }
  }
};

TEST_P(WriteThroughHeld, ALongBlockWaitsWhileOutputIsHeld) {
  LoadSocketLine();
  Hold();
  const std::string block = Pattern(8192, 7);
  WriteAll(block);
  LetIoThreadTurn();
  EXPECT_EQ(Available(), "") << "a long block went out past the hold";
  EXPECT_FALSE(Status(kLine) & kStatusOutputEmpty);
  Release();
  EXPECT_TRUE(SameBytes(ReadExactly(block.size()), block));
}

INSTANTIATE_TEST_SUITE_P(Holds, WriteThroughHeld,
                         ::testing::Values(HoldCase{"received_xoff", Hold::kReceivedXoff},
                                           HoldCase{"transmitter_hold", Hold::kTransmitterHold}),
                         [](const auto& info) { return std::string(info.param.name); });

// A system that would take more at once than a signed word counts still
// gets no more than that from one 19h: AX must not read as negative.
TEST_F(WriteThrough, TheCountTakenFitsASignedWord) {
  LoadSocketLine(nullptr, 1 << 20);
  const std::string block = Pattern(40000, 5);
  const uint16_t taken = Write(kLine, block);
  EXPECT_EQ(taken, kLargestCount);
  EXPECT_TRUE(SameBytes(ReadExactly(taken), block.substr(0, taken)));
}

TEST_F(WriteThrough, ATracedLineTracesEveryByteOfALongBlock) {
  auto trace = std::make_shared<RecordingTrace>();
  LoadSocketLine(trace);
  const std::string block = Pattern(6000, 3);
  std::string got;
  std::thread far_end([&] { got = ReadExactly(block.size()); });
  WriteAll(block);
  HangGuard guard("08h waits on output the far end has taken");
  Ax(AxOf(kFlushOutput), kLine);
  far_end.join();
  EXPECT_TRUE(SameBytes(got, block));
  size_t traced = 0;
  for (const std::string& line : trace->lines()) {
    const size_t out = line.find("port 1 out ");
    if (out != std::string::npos) traced += std::stoul(line.substr(out + 11));
  }
  EXPECT_EQ(traced, block.size());
}

}  // namespace
}  // namespace fossilkit::testing
