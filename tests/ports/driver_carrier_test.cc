// SPDX-License-Identifier: MIT
// The ports whose far end comes and goes (a pty's peer, a listener's
// caller) under the resident driver, through the library: what the program
// hands over while there is no carrier reaches nobody, not even a far end
// that arrives while it still waits in the output buffer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "fossil/fossil.h"
#include "platform/driver/backends/backends.h"
#include "platform/driver/backends/net.h"
#include "platform/driver/backends/pty.h"
#include "platform/driver/resident_driver.h"
#include "tests/support/hosted_pc.h"

namespace fossilkit::driver {
namespace {

constexpr int16_t kPort = 0;
constexpr int16_t kCarrierDetect = 0x0080;
constexpr int16_t kTransmitterHold = 0x02;  // 10h: output stays in the buffer

// A line, and how its far end arrives: the descriptor it reads from.
struct Line {
  std::unique_ptr<Backend> backend;
  std::function<OwnedFd()> arrive;
};

Line PtyLine() {
  Pty pty = CreatePty();
  const std::string slave = pty.slave_path;
  return {MakePtyBackend(std::move(pty.master), nullptr),
          [slave] { return OwnedFd(::open(slave.c_str(), O_RDWR | O_NOCTTY)); }};
}

Line TcpListenLine(WireProtocol protocol) {
  OwnedFd listener = ListenTcp(ResolveTcp("127.0.0.1", 0));
  const SocketAddress where = LocalAddressOf(listener.get());
  return {MakeListenBackend(std::move(listener), protocol),
          [where] { return DialTcp(where, 5000); }};
}

Line UnixListenLine(const std::string& path) {
  UnixListener listener = ListenUnix(path);
  return {
      MakeListenBackend(std::move(listener.socket), WireProtocol::kRaw, std::move(listener.file)),
      [path] { return DialTcp(UnixAddress(path), 5000); }};
}

bool WaitForCarrier(bool up) {
  for (int i = 0; i < 2500; ++i) {
    if (((FossilStatus(kPort) & kCarrierDetect) != 0) == up) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// What the far end reads until `end` has come (or 5 s pass).
std::string ReadUntil(int fd, const std::string& end) {
  std::string got;
  char chunk[4096];
  pollfd entry{fd, POLLIN, 0};
  while (got.find(end) == std::string::npos && ::poll(&entry, 1, 5000) == 1) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    got.append(chunk, static_cast<size_t>(n));
  }
  return got;
}

TEST(DriverCarrier, OutputSentWithoutCarrierReachesNoFarEndThatComesLater) {
  char directory_pattern[] = "/tmp/fossilkit-carrier-XXXXXX";
  ASSERT_NE(::mkdtemp(directory_pattern), nullptr);
  const std::string directory = directory_pattern;
  const struct {
    const char* name;
    std::function<Line()> make;
  } cases[] = {
      {"pty", PtyLine},
      {"tcp-listen", [] { return TcpListenLine(WireProtocol::kRaw); }},
      {"telnet-listen", [] { return TcpListenLine(WireProtocol::kTelnet); }},
      {"unix-listen", [&] { return UnixListenLine(directory + "/door.sock"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Line line = c.make();
    fossilkit::testing::LoadDriverWithPort(kPort, std::move(line.backend));
    ASSERT_EQ(FossilInit(kPort), 0);
    ASSERT_TRUE(WaitForCarrier(false));
    // Held, the output stays in the buffer, as it does in the moment
    // before the I/O thread drops it to nowhere.
    FossilCtrlCK(kPort, kTransmitterHold);
    ASSERT_EQ(FossilPutb(kPort, std::string(1000, 'x')), 1000);
    OwnedFd far = line.arrive();
    ASSERT_TRUE(far);
    ASSERT_TRUE(WaitForCarrier(true));
    FossilCtrlCK(kPort, 0);
    ASSERT_EQ(FossilPutb(kPort, "hello\n"), 6);
    const std::string got = ReadUntil(far.get(), "hello\n");
    EXPECT_NE(got.find("hello\n"), std::string::npos) << got;
    EXPECT_EQ(got.find('x'), std::string::npos) << got.size() << " bytes: " << got.substr(0, 40);
    UnloadResidentDriver();
  }
  std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace fossilkit::driver
