// SPDX-License-Identifier: MIT
// The stream pump against a far end on a socket pair that writes and does not
// read: input that makes output (telnet's answers, the program's echo) is
// read only while the far end takes that output, so the far end waits in its
// own socket and the pump holds little.
#include "platform/driver/backends/stream_pump.h"

#include <gtest/gtest.h>
#include <libtelnet.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/driver/backends/owned_fd.h"
#include "platform/driver/backends/wire_codec.h"

namespace fossilkit::driver {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint8_t kIac = TELNET_IAC;
constexpr uint8_t kRefusedOption = 0x99;

// What the pump may hold: its bound on unsent output and one read's worth
// of answers beyond it.
constexpr size_t kHeldLimit = 256 * 1024;
// A far end held back stops well short of this; one never held back
// reaches it.
constexpr size_t kHeldBackLimit = 1024 * 1024;
constexpr size_t kFloodCap = 8 * 1024 * 1024;
// The driver's input and output buffers, as far as the echo needs them.
constexpr size_t kDriverBuffer = 32 * 1024;

struct Flood {
  const char* name;
  WireProtocol protocol;
  TelnetRole role;
  Bytes request;  // sent again and again
  bool echo;      // the program sends back whatever it receives
};

// A pump on one end of a socket pair, a far end on the other and, beside
// the pump, a program that either takes every byte or echoes it through
// buffers of the driver's size.
struct FloodedLine {
  explicit FloodedLine(const Flood& kind)
      : flood(kind), pump(MakeWireCodec(kind.protocol, kind.role)) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    near_end.Reset(fds[0]);
    far_end.Reset(fds[1]);
    pump.Attach(near_end.get());
    for (size_t i = 0; i < 64 * 1024 / flood.request.size(); ++i)
      chunk.insert(chunk.end(), flood.request.begin(), flood.request.end());
  }

  // One turn of the I/O thread, and of the far end: it writes what its
  // socket takes and reads at most `read_limit`.
  void Turn(size_t read_limit, bool write = true) {
    const PollWants wants{!program.empty(), !flood.echo || program.size() < kDriverBuffer};
    pollfd entry = pump.PollEntry(wants);
    if (::poll(&entry, 1, 0) > 0) {
      ASSERT_TRUE(pump.Service(entry.revents));
    }
    uint8_t bytes[4096];
    for (size_t room; (room = flood.echo ? kDriverBuffer - program.size() : sizeof bytes) > 0;) {
      const size_t n = pump.Receive(std::span(bytes, std::min(room, sizeof bytes)));
      if (n == 0) break;
      if (flood.echo) program.insert(program.end(), bytes, bytes + n);
    }
    if (!program.empty())
      program.erase(program.begin(), program.begin() + static_cast<ptrdiff_t>(pump.Send(program)));
    held_most = std::max(held_most, pump.wire_held());

    while (write && accepted < write_limit) {
      const size_t at = accepted % flood.request.size();
      const size_t size = std::min(chunk.size() - at, write_limit - accepted);
      const ssize_t n = ::send(far_end.get(), chunk.data() + at, size, MSG_NOSIGNAL);
      if (n <= 0) break;
      accepted += static_cast<size_t>(n);
    }
    for (size_t read = 0; read < read_limit;) {
      uint8_t answer[4096];
      const ssize_t n =
          ::recv(far_end.get(), answer, std::min(sizeof answer, read_limit - read), 0);
      if (n <= 0) break;
      received.insert(received.end(), answer, answer + n);
      read += static_cast<size_t>(n);
    }
  }

  // Turns until the far end's writes have stopped going anywhere for a while.
  void TurnUntilStalled(size_t read_limit) {
    size_t still = 0;
    for (size_t last = accepted; still < 200 && accepted < write_limit; ++still) {
      Turn(read_limit);
      if (accepted != last) still = 0;
      last = accepted;
    }
  }

  // What the far end should have been sent for what it wrote: the opening
  // negotiation, the answers to its bytes and the program's echo of them.
  Bytes Expected() const {
    auto codec = MakeWireCodec(flood.protocol, flood.role);
    Bytes wire, data;
    codec->Start(wire);
    Bytes sent;
    for (size_t i = 0; i < accepted; ++i) sent.push_back(flood.request[i % flood.request.size()]);
    codec->Decode(sent, data, wire);
    if (flood.echo) codec->Encode(data, wire);
    return wire;
  }

  size_t UnreadByThePump() const {
    int queued = 0;
    EXPECT_EQ(::ioctl(near_end.get(), FIONREAD, &queued), 0);
    return static_cast<size_t>(queued);
  }

  const Flood& flood;
  OwnedFd near_end, far_end;
  StreamPump pump;
  Bytes chunk;    // the far end's writes: its request, repeated
  Bytes program;  // what the program received and has still to echo
  size_t accepted = 0;
  Bytes received;                  // what the far end has read
  size_t write_limit = kFloodCap;  // the far end writes no more than this
  size_t held_most = 0;
};

class StreamPumpFlood : public ::testing::TestWithParam<Flood> {};

TEST_P(StreamPumpFlood, AFarEndThatDoesNotReadIsHeldBackAndServedOnceItReads) {
  FloodedLine line(GetParam());
  line.TurnUntilStalled(0);
  EXPECT_LT(line.accepted, kHeldBackLimit) << "the pump went on reading";
  EXPECT_GT(line.UnreadByThePump(), 0u) << "the far end's bytes should wait in the socket";
  EXPECT_LE(line.held_most, kHeldLimit);

  // The far end reads: the pump reads again, and the far end can write
  // another megabyte.
  line.write_limit = line.accepted + kHeldBackLimit;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (line.accepted < line.write_limit && std::chrono::steady_clock::now() < end)
    line.Turn(SIZE_MAX);
  ASSERT_EQ(line.accepted, line.write_limit) << "the pump did not read again";
  // Everything it wrote is answered, nothing lost or out of turn.
  while (line.UnreadByThePump() > 0 && std::chrono::steady_clock::now() < end)
    line.Turn(SIZE_MAX, false);
  for (int i = 0; i < 100; ++i) line.Turn(SIZE_MAX, false);
  EXPECT_TRUE(line.received == line.Expected())
      << line.received.size() << " bytes received, " << line.Expected().size() << " expected";
  EXPECT_LE(line.held_most, kHeldLimit);
}

INSTANTIATE_TEST_SUITE_P(
    Floods, StreamPumpFlood,
    ::testing::Values(
        Flood{"DoOfARefusedOption",
              WireProtocol::kTelnet,
              TelnetRole::kServer,
              {kIac, TELNET_DO, kRefusedOption},
              false},
        Flood{"WillOfARefusedOption",
              WireProtocol::kTelnet,
              TelnetRole::kServer,
              {kIac, TELNET_WILL, kRefusedOption},
              false},
        Flood{"WillEchoToTheServer",
              WireProtocol::kTelnet,
              TelnetRole::kServer,
              {kIac, TELNET_WILL, TELNET_TELOPT_ECHO},
              false},
        Flood{"EchoOnAndOff",
              WireProtocol::kTelnet,
              TelnetRole::kServer,
              {kIac, TELNET_DONT, TELNET_TELOPT_ECHO, kIac, TELNET_DO, TELNET_TELOPT_ECHO},
              false},
        Flood{"DoOfARefusedOptionToTheDialler",
              WireProtocol::kTelnet,
              TelnetRole::kClient,
              {kIac, TELNET_DO, kRefusedOption},
              false},
        Flood{"EchoedFfh", WireProtocol::kTelnet, TelnetRole::kServer, {kIac, kIac}, true},
        Flood{"EchoedRawBytes", WireProtocol::kRaw, TelnetRole::kServer, {'x'}, true}),
    [](const ::testing::TestParamInfo<Flood>& info) { return std::string(info.param.name); });

TEST(StreamPump, AFarEndThatReadsSlowlyIsAnsweredAtItsPaceInBoundedMemory) {
  const Flood flood{
      "", WireProtocol::kTelnet, TelnetRole::kServer, {kIac, TELNET_DO, kRefusedOption}, false};
  FloodedLine line(flood);
  for (int turn = 0; turn < 2000 && line.accepted < 4 * kHeldBackLimit; ++turn)
    line.Turn(16 * 1024);
  EXPECT_GE(line.accepted, 2 * kHeldBackLimit) << "the far end was not answered at its pace";
  EXPECT_LE(line.held_most, kHeldLimit);
}

}  // namespace
}  // namespace fossilkit::driver
