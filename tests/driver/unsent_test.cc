// SPDX-License-Identifier: MIT
// Output a real far end has not taken yet: until the operating system has a
// byte, the port has not sent it (08h waits, 09h drops it, the status word and
// 1Bh count it), and a hang-up after 08h loses nothing.
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "gate/fossil_interface.h"
#include "platform/driver/backends/backends.h"
#include "platform/driver/backends/telnet_codec.h"
#include "platform/runtime/runtime_error.h"
#include "platform/runtime/stop_request.h"
#include "tests/driver/driver_fixture.h"

namespace fossilkit::testing {
namespace {

using namespace fossilkit::fossil_interface;

using namespace std::chrono_literals;

constexpr uint16_t kEmpty = kStatusOutputEmpty;
constexpr uint16_t kCarrierBit = kStatusCarrier;
// More than the system's buffers of these lines hold (a few KiB, kept small
// below) and less than the line's own buffer plus the port's could hide.
constexpr size_t kOffered = 40 * 1024;
constexpr int kSmallBuffer = 4096;
constexpr size_t kOutputSize = 4096;  // the port's output buffer

enum class Line { kSocketPair, kTelnetFd, kTcpListen, kTelnetListen };

struct LineCase {
  const char* name;
  Line line;
};

// Every byte value but CR, which telnet's network virtual terminal carries
// as CR NUL until binary mode is agreed: the telnet-listen far end never
// agrees.
std::string Offered() {
  std::string bytes(kOffered, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<uint8_t>(i + i / 256);
    bytes[i] = static_cast<char>(b == '\r' ? '\n' : b);
  }
  return bytes;
}

class HeldOutput : public DriverTest, public ::testing::WithParamInterface<LineCase> {
 protected:
  // The port's line with a far end that reads nothing until the test says.
  void LoadLine(size_t output_size = kOutputSize) {
    std::unique_ptr<driver::Backend> line;
    if (GetParam().line == Line::kSocketPair || GetParam().line == Line::kTelnetFd) {
      int pair[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
      setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &kSmallBuffer, sizeof kSmallBuffer);
      const bool telnet = GetParam().line == Line::kTelnetFd;
      line = driver::MakeFdBackend(driver::OwnedFd(pair[0]), telnet ? driver::WireProtocol::kTelnet
                                                                    : driver::WireProtocol::kRaw);
      if (telnet) telnet_ = driver::MakeTelnetCodec(driver::TelnetRole::kClient);
      peer_ = driver::OwnedFd(pair[1]);
    } else {
      driver::OwnedFd listener = driver::ListenTcp(driver::ResolveTcp("127.0.0.1", 0));
      // An answered caller's socket inherits this, and keeps the system's
      // share small.
      setsockopt(listener.get(), SOL_SOCKET, SO_SNDBUF, &kSmallBuffer, sizeof kSmallBuffer);
      const driver::SocketAddress at = driver::LocalAddressOf(listener.get());
      const bool telnet = GetParam().line == Line::kTelnetListen;
      line = driver::MakeListenBackend(
          std::move(listener), telnet ? driver::WireProtocol::kTelnet : driver::WireProtocol::kRaw);
      if (telnet) telnet_ = driver::MakeTelnetCodec(driver::TelnetRole::kClient);
      peer_ = driver::OwnedFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      setsockopt(peer_.get(), SOL_SOCKET, SO_RCVBUF, &kSmallBuffer, sizeof kSmallBuffer);
      ASSERT_EQ(connect(peer_.get(), reinterpret_cast<const sockaddr*>(&at.storage), at.size), 0);
    }
    driver::DriverConfig config;
    config.ports.resize(2);
    config.ports[0].number = kLine;
    config.ports[0].backend = std::move(line);
    config.ports[0].output_size = output_size;
    config.ports[1].number = kNull;  // for LetIoThreadTurn
    config.ports[1].backend = driver::MakeNullBackend();
    driver::LoadResidentDriver(machine::TheMachine(), *console_, std::move(config));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!(Status(kLine) & kCarrierBit) && std::chrono::steady_clock::now() < deadline) {
    }
    ASSERT_TRUE(Status(kLine) & kCarrierBit) << "the far end was not answered";
    if (GetParam().line == Line::kTelnetFd) SettleNegotiation();
  }

  // The far end answers the port's offers as a caller's client does, until
  // binary mode is agreed both ways and the port has the answers.
  void SettleNegotiation() {
    std::vector<uint8_t> data, answers;
    telnet_->Start(answers);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    auto settled = [&] { return telnet_->BinaryReceive() && telnet_->BinaryTransmit(); };
    while (true) {
      ASSERT_EQ(write(peer_.get(), answers.data(), answers.size()),
                static_cast<ssize_t>(answers.size()));
      answers.clear();
      if (settled() || std::chrono::steady_clock::now() > deadline) break;
      pollfd p{peer_.get(), POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      uint8_t chunk[256];
      const ssize_t n = read(peer_.get(), chunk, sizeof chunk);
      ASSERT_GT(n, 0);
      telnet_->Decode(std::span<const uint8_t>(chunk, static_cast<size_t>(n)), data, answers);
    }
    ASSERT_TRUE(settled()) << "the port's telnet negotiation did not settle";
    EXPECT_TRUE(data.empty());
    LetIoThreadTurn();
  }

  // Offers the bytes with 19h until all are taken or none has been taken
  // for a while (the system's buffers are full and the port holds the rest).
  // Returns how many were taken.
  size_t Fill(const std::string& bytes) {
    size_t taken = 0;
    auto last_taken = std::chrono::steady_clock::now();
    while (taken < bytes.size() && std::chrono::steady_clock::now() - last_taken < 200ms) {
      const uint16_t n = Write(kLine, bytes.substr(taken, 4096));
      if (n != 0) {
        taken += n;
        last_taken = std::chrono::steady_clock::now();
      }
    }
    return taken;
  }

  // Reads what the port sends, decoded from telnet where the line speaks
  // it, until the port hangs up or nothing has come for `quiet`.
  std::string ReadUntil(std::chrono::milliseconds quiet) {
    std::vector<uint8_t> data, answers;
    while (true) {
      pollfd p{peer_.get(), POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(quiet.count())) <= 0) break;
      uint8_t chunk[4096];
      const ssize_t n = read(peer_.get(), chunk, sizeof chunk);
      if (n <= 0) break;
      if (telnet_) {
        telnet_->Decode(std::span<const uint8_t>(chunk, static_cast<size_t>(n)), data, answers);
      } else {
        data.insert(data.end(), chunk, chunk + n);
      }
    }
    return std::string(data.begin(), data.end());
  }

  // Takes, without waiting, what the system holds for the far end (at most
  // `most` bytes).
  void ReadAvailable(std::string& into, size_t most = SIZE_MAX) {
    uint8_t chunk[1024];
    while (into.size() < most) {
      const ssize_t n =
          recv(peer_.get(), chunk, std::min(sizeof chunk, most - into.size()), MSG_DONTWAIT);
      if (n <= 0) break;
      into.append(reinterpret_cast<const char*>(chunk), static_cast<size_t>(n));
    }
  }

  static size_t OutputFree() {
    const machine::FarAddress at{machine::kProgramDataSegment, 0x8000};
    BlockCall(AxOf(kDriverInfo), kLine, 19, at);
    return machine::TheMachine().memory().ReadWord(at.Plus(14));
  }

  driver::OwnedFd peer_;
  std::unique_ptr<driver::TelnetCodec> telnet_;
};

TEST_P(HeldOutput, StatusAndInfoCountItAndPurgeDropsIt) {
  LoadLine();
  const std::string offered = Offered();
  const size_t taken = Fill(offered);
  LetIoThreadTurn();
  EXPECT_FALSE(Status(kLine) & kEmpty);
  EXPECT_LT(OutputFree(), kOutputSize);

  Call(AxOf(kPurgeOutput), kLine);
  EXPECT_TRUE(Status(kLine) & kEmpty);
  EXPECT_EQ(OutputFree(), kOutputSize);
  // The far end reads on: only what the system had before the purge comes.
  const std::string got = ReadUntil(500ms);
  EXPECT_LT(got.size(), taken) << "the purge dropped nothing";
  EXPECT_TRUE(SameBytes(got, offered.substr(0, got.size())));
}

TEST_P(HeldOutput, FlushWaitsForTheSystemAndAHangUpAfterItLosesNothing) {
  LoadLine();
  const std::string offered = Offered();
  const size_t taken = Fill(offered);
  std::atomic<bool> reading{false};
  std::string got;
  std::thread far_end([&] {
    // A far end that pauses before it reads.
    std::this_thread::sleep_for(100ms);
    reading = true;
    got = ReadUntil(20s);
  });
  Call(AxOf(kFlushOutput), kLine);
  EXPECT_TRUE(reading) << "08h returned while the far end had taken nothing";
  EXPECT_TRUE(Status(kLine) & kEmpty);
  EXPECT_EQ(OutputFree(), kOutputSize);
  Call(AxOf(kDtr), kLine);  // "goodbye, flush, hang up"
  far_end.join();
  EXPECT_TRUE(SameBytes(got, offered.substr(0, taken)));
}

// A poll loop waiting on the status word's room bit sleeps while nothing
// changes; room the line makes by handing its own bytes to the system must
// wake it, though the port's buffer never filled.
TEST_P(HeldOutput, ALoopPollingForRoomSeesTheRoomTheLineMakes) {
  // A buffer larger than the system's share, so that what the system takes
  // at once never empties the line.
  LoadLine(driver::kDefaultOutputSize);
  Fill(Offered());
  // The far end takes what the system holds once: the line hands it what
  // it kept, the buffer's bytes move to the line, and the system is full
  // again with the line holding some.
  std::string taken_once;
  ReadAvailable(taken_once);
  const auto settle = std::chrono::steady_clock::now() + 200ms;
  while (std::chrono::steady_clock::now() < settle) LetIoThreadTurn();
  // Single bytes until the status word shows no room: the buffer is short
  // of full by what the line holds.
  for (int i = 0; i < 64 * 1024 && (Status(kLine) & kStatusOutputRoom); ++i) Write(kLine, "x");
  ASSERT_FALSE(Status(kLine) & kStatusOutputRoom);

  std::atomic<bool> saw_room{false};
  std::atomic<bool> gave_up{false};
  std::thread far_end([&] {
    std::this_thread::sleep_for(300ms);  // the loop is asleep by now
    std::string some;
    ReadAvailable(some);  // room for the loop, then reads no more
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!saw_room && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    if (!saw_room) {
      gave_up = true;
      runtime::RequestStop(runtime::kExitHostFailure, "the loop slept on");
    }
  });
  try {
    while (!(Status(kLine) & kStatusOutputRoom)) {
    }
    saw_room = true;
  } catch (const runtime::ProgramEnd&) {
  }
  far_end.join();
  EXPECT_FALSE(gave_up) << "a poll loop slept through the room its line made";
  EXPECT_TRUE(saw_room);
}

INSTANTIATE_TEST_SUITE_P(Lines, HeldOutput,
                         ::testing::Values(LineCase{"socketpair", Line::kSocketPair},
                                           LineCase{"telnet_fd", Line::kTelnetFd},
                                           LineCase{"tcp_listen", Line::kTcpListen},
                                           LineCase{"telnet_listen", Line::kTelnetListen}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fossilkit::testing
