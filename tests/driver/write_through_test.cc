// SPDX-License-Identifier: MIT
// Long blocks that a port writes straight to its line, from the program's
// thread: they keep their place among everything else the program sends,
// wait like any output while something holds it back, are traced, and
// neither a purge nor a hang-up in the middle of them lets a byte through
// twice, out of order or to the wrong descriptor.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "gate/fossil_interface.h"
#include "platform/driver/backends/backends.h"
#include "platform/driver/backends/net.h"
#include "platform/driver/backends/pty.h"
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
    ASSERT_TRUE(
        Eventually([&] { return (taken += Write(kLine, bytes.substr(taken))) == bytes.size(); },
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
  const std::string three_quarters(driver::kDefaultInputSize * 3 / 4, 'a');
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
      SendToPort(
          "\x13"
          "A");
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

// The program writes long and short pieces of a stream onto a pty or a TCP
// caller while a far end reads in bursts, and purges its output (09h) or
// drops DTR at moments that fall anywhere among the straight writes and the
// I/O thread's own. Each stretch between two of those is a phase: it begins
// with FFh (which nothing else in it is) and its number, so what the far end
// got splits back into phases, and of each it must have a prefix of what the
// port took.
class WriteThroughRace : public DriverTest {
 protected:
  static constexpr uint8_t kPhaseMark = 0xFF;
  static constexpr size_t kPhaseSize = 48 * 1024;

  void LoadLine(std::unique_ptr<driver::Backend> line) {
    driver::DriverConfig config;
    config.ports.resize(2);
    config.ports[0].number = kLine;
    config.ports[0].backend = std::move(line);
    config.ports[1].number = kNull;  // for LetIoThreadTurn
    config.ports[1].backend = driver::MakeNullBackend();
    driver::LoadResidentDriver(machine::TheMachine(), *console_, std::move(config));
  }

  // Port kLine on a pty whose slave the far end holds.
  void LoadPty() {
    driver::Pty pty = driver::CreatePty();
    far_end_ = driver::OwnedFd(::open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(far_end_);
    LoadLine(driver::MakePtyBackend(std::move(pty.master), nullptr));
  }

  // Port kLine answering TCP callers; Call() is the far end calling it.
  void LoadTcpListener() {
    driver::OwnedFd listener = driver::ListenTcp(driver::ResolveTcp("127.0.0.1", 0));
    address_ = driver::LocalAddressOf(listener.get());
    LoadLine(driver::MakeListenBackend(std::move(listener), driver::WireProtocol::kRaw));
  }
  void CallIn() { far_end_ = driver::DialTcp(address_, 5000); }

  static bool AwaitStatus(uint16_t bit, bool set) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (((Status(kLine) & bit) != 0) != set) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  static std::string PhaseContent(size_t phase) {
    std::string bytes(kPhaseSize, '\0');
    std::mt19937 random(static_cast<uint32_t>(phase));
    bytes[0] = static_cast<char>(kPhaseMark);
    bytes[1] = static_cast<char>(phase);
    for (size_t i = 2; i < bytes.size(); ++i) bytes[i] = static_cast<char>(random() % kPhaseMark);
    return bytes;
  }

  // Offers `content` from the start in pieces long (written straight when
  // the buffer is empty) and short (queued) until the port has taken
  // `until` bytes of it; returns what it took.
  std::string WriteUntil(const std::string& content, size_t until) {
    size_t at = 0;
    while (at < until) {
      const size_t piece =
          pieces_(random_) < 3 ? 4096 + pieces_(random_) * 2000 : 1 + pieces_(random_) * 50;
      at += Write(kLine, content.substr(at, std::min(piece, until - at)));
    }
    return content.substr(0, until);
  }

  // Reads what the far end gets, in bursts, until `done` says it has all or
  // the line ends; bounded.
  void StartReading(std::function<bool(const std::string&)> done) {
    got_.clear();
    reader_ = std::thread([this, done = std::move(done)] {
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      while (!done(got_) && std::chrono::steady_clock::now() < deadline) {
        pollfd p{far_end_.get(), POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) continue;
        char chunk[3000];
        const ssize_t n = read(far_end_.get(), chunk, sizeof chunk);
        if (n <= 0) break;
        got_.append(chunk, static_cast<size_t>(n));
        std::this_thread::sleep_for(50us);
      }
    });
  }
  std::string FinishReading() {
    reader_.join();
    return got_;
  }

  // Whether `got` is, phase by phase in order, a prefix of what the port
  // took of each (`taken[k]` for phase k).
  static ::testing::AssertionResult PrefixesOfEachPhase(const std::string& got,
                                                        const std::vector<std::string>& taken) {
    size_t phase = 0;
    for (size_t at = 0; at < got.size();) {
      if (static_cast<uint8_t>(got[at]) != kPhaseMark)
        return ::testing::AssertionFailure() << "byte " << at << " begins no phase";
      size_t end = got.find(static_cast<char>(kPhaseMark), at + 1);
      if (end == std::string::npos) end = got.size();
      const std::string_view segment(got.data() + at, end - at);
      while (phase < taken.size() && !std::string_view(taken[phase]).starts_with(segment)) ++phase;
      if (phase == taken.size())
        return ::testing::AssertionFailure()
               << "bytes " << at << " to " << end << " are no prefix of a later phase";
      ++phase;
      at = end;
    }
    return ::testing::AssertionSuccess();
  }

  driver::OwnedFd far_end_;
  driver::SocketAddress address_;
  std::mt19937 random_{20};
  std::uniform_int_distribution<size_t> pieces_{0, 9};
  std::uniform_int_distribution<size_t> purge_at_{0, kPhaseSize};
  std::thread reader_;
  std::string got_;
};

struct RaceLine {
  const char* name;
  bool tcp;  // else a pty
  friend void PrintTo(const RaceLine& line, std::ostream* out) { *out << line.name; }
};

class WriteThroughPurge : public WriteThroughRace,
                          public ::testing::WithParamInterface<RaceLine> {};

TEST_P(WriteThroughPurge, APurgeAmongStraightWritesDropsOnlyWhatTheLineHadNotTaken) {
  if (GetParam().tcp) {
    LoadTcpListener();
    CallIn();
  } else {
    LoadPty();
  }
  if (HasFatalFailure()) return;
  ASSERT_TRUE(AwaitStatus(kStatusCarrier, true));
  constexpr size_t kPhases = 24;
  const std::string last = PhaseContent(kPhases);
  StartReading([&](const std::string& got) { return got.ends_with(last); });
  std::vector<std::string> taken;
  for (size_t phase = 0; phase < kPhases; ++phase) {
    taken.push_back(WriteUntil(PhaseContent(phase), purge_at_(random_)));
    Call(AxOf(kPurgeOutput), kLine);
    EXPECT_TRUE(Status(kLine) & kStatusOutputEmpty) << "phase " << phase;
  }
  taken.push_back(WriteUntil(last, last.size()));
  Call(AxOf(kFlushOutput), kLine);
  const std::string got = FinishReading();
  ASSERT_TRUE(got.ends_with(last)) << "the last phase did not arrive whole: " << got.size();
  EXPECT_TRUE(PrefixesOfEachPhase(got, taken));
}

INSTANTIATE_TEST_SUITE_P(Lines, WriteThroughPurge,
                         ::testing::Values(RaceLine{"pty", false}, RaceLine{"tcp", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// DTR dropped among straight writes hangs the caller up: it has a prefix of
// what was taken, and nothing written after reaches the descriptor that
// took the caller's number.
TEST_F(WriteThroughRace, ADtrDropAmongStraightWritesEndsTheCallCleanly) {
  LoadTcpListener();
  for (size_t call = 0; call < 6; ++call) {
    SCOPED_TRACE(::testing::Message() << "call " << call);
    Call(AxOf(kDtr, 1), kLine);
    CallIn();
    ASSERT_TRUE(AwaitStatus(kStatusCarrier, true));
    StartReading([](const std::string&) { return false; });  // until the hang-up
    const std::string taken = WriteUntil(PhaseContent(call), purge_at_(random_));
    Call(AxOf(kDtr, 0), kLine);
    const std::string got = FinishReading();
    EXPECT_TRUE(PrefixesOfEachPhase(got, {taken}));
    EXPECT_FALSE(Status(kLine) & kStatusCarrier);
    // Likely to get the number the caller's descriptor had.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair), 0);
    const driver::OwnedFd near(pair[0]), far(pair[1]);
    WriteUntil(PhaseContent(100 + call), 3 * 4096);
    LetIoThreadTurn();
    char stray;
    EXPECT_LT(recv(far.get(), &stray, 1, MSG_DONTWAIT), 0) << "written after the hang-up";
  }
}

}  // namespace
}  // namespace fossilkit::testing
