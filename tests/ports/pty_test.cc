// SPDX-License-Identifier: MIT
// The pty port against a peer on the slave side, and the link it makes for the peer.
#include "platform/driver/backends/pty.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>

#include "platform/driver/backends/backends.h"
#include "platform/driver/port_open.h"
#include "tests/ports/backend_loop.h"

namespace fossilkit::driver {
namespace {

using testing::BackendLoop;

struct PtyPort {
  PtyPort() {
    Pty pty = CreatePty();
    slave_path = pty.slave_path;
    backend = MakePtyBackend(std::move(pty.master), nullptr);
  }
  OwnedFd OpenSlave() const {
    return OwnedFd(::open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
  }
  std::string slave_path;
  std::unique_ptr<Backend> backend;
};

// Writes what it can of `out` and reads what there is, without blocking.
void PeerTurn(int fd, std::vector<uint8_t>& out, size_t& sent, std::vector<uint8_t>& in) {
  if (sent < out.size()) {
    const ssize_t n = ::write(fd, out.data() + sent, std::min<size_t>(out.size() - sent, 65536));
    if (n > 0) sent += static_cast<size_t>(n);
  }
  uint8_t chunk[65536];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) in.insert(in.end(), chunk, chunk + n);
}

TEST(PtyPort, CarrierFollowsThePeerOnTheSlave) {
  PtyPort port;
  BackendLoop loop(*port.backend);
  loop.Turn();
  EXPECT_FALSE(port.backend->Carrier());  // nobody there yet
  // With nobody there, output goes to nowhere instead of waiting forever.
  const std::vector<uint8_t> lost(100000, 'x');
  loop.Queue(lost);
  ASSERT_TRUE(loop.RunUntil([&] { return loop.output.empty(); }));

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    OwnedFd peer = port.OpenSlave();
    ASSERT_TRUE(peer);
    ASSERT_TRUE(loop.RunUntil([&] { return port.backend->Carrier(); }));
    const std::string hello = "hello " + std::to_string(round);
    ASSERT_EQ(::write(peer.get(), hello.data(), hello.size()), static_cast<ssize_t>(hello.size()));
    loop.input.clear();
    ASSERT_TRUE(loop.RunUntil([&] { return loop.input.size() == hello.size(); }));
    EXPECT_EQ(std::string(loop.input.begin(), loop.input.end()), hello);
    peer.Reset();
    ASSERT_TRUE(loop.RunUntil([&] { return !port.backend->Carrier(); }));
  }
}

TEST(PtyPort, BytesSentJustBeforeTheHangUpStillArrive) {
  PtyPort port;
  BackendLoop loop(*port.backend);
  OwnedFd peer = port.OpenSlave();
  ASSERT_TRUE(loop.RunUntil([&] { return port.backend->Carrier(); }));
  loop.receiving = false;  // the driver's input is full: the peer is held back
  const std::string last = "last words";
  ASSERT_EQ(::write(peer.get(), last.data(), last.size()), static_cast<ssize_t>(last.size()));
  peer.Reset();
  ASSERT_TRUE(loop.RunUntil([&] { return !port.backend->Carrier(); }));
  loop.receiving = true;
  ASSERT_TRUE(loop.RunUntil([&] { return loop.input.size() == last.size(); }));
  EXPECT_EQ(std::string(loop.input.begin(), loop.input.end()), last);
}

TEST(PtyPort, RandomBytesBothWaysAtOnceArriveWhole) {
  PtyPort port;
  BackendLoop loop(*port.backend);
  OwnedFd peer = port.OpenSlave();
  ASSERT_TRUE(loop.RunUntil([&] { return port.backend->Carrier(); }));
  std::mt19937 random(7);
  constexpr size_t kSize = 2 << 20;
  std::vector<uint8_t> to_peer(kSize), from_peer(kSize);
  for (auto& b : to_peer) b = static_cast<uint8_t>(random());
  for (auto& b : from_peer) b = static_cast<uint8_t>(random());
  loop.Queue(to_peer);
  std::vector<uint8_t> peer_in;
  size_t peer_sent = 0;
  ASSERT_TRUE(loop.RunUntil(
      [&] {
        PeerTurn(peer.get(), from_peer, peer_sent, peer_in);
        return peer_in.size() == kSize && loop.input.size() == kSize;
      },
      std::chrono::seconds(60)));
  EXPECT_TRUE(peer_in == to_peer);
  EXPECT_TRUE(loop.input == from_peer);
}

// Reads what the peer is given until `marker` has come and `also` holds;
// returns it all.
std::string ReadUntil(
    BackendLoop& loop, int peer, const std::string& marker,
    const std::function<bool()>& also = [] { return true; }) {
  std::string seen;
  loop.RunUntil([&] {
    char chunk[65536];
    for (ssize_t n; (n = ::read(peer, chunk, sizeof chunk)) > 0;) seen.append(chunk, n);
    return seen.find(marker) != std::string::npos && also();
  });
  return seen;
}

TEST(PtyPort, APeerNeverReadsWhatAnEarlierOneLeftUnread) {
  struct Case {
    const char* name;
    bool left_before_the_port;  // true: stale bytes in the master before the port took it
  };
  for (const Case& c : {Case{"an earlier peer", false}, Case{"before the port", true}}) {
    SCOPED_TRACE(c.name);
    Pty pty = CreatePty();
    const std::string slave_path = pty.slave_path;
    const std::vector<uint8_t> stale(63 << 10, 's');
    if (c.left_before_the_port) {
      ASSERT_GT(::write(pty.master.get(), stale.data(), stale.size()), 0);
    }
    std::unique_ptr<Backend> backend = MakePtyBackend(std::move(pty.master), nullptr);
    BackendLoop loop(*backend);
    if (!c.left_before_the_port) {
      // A takes some of what the program sends and hangs up on the rest.
      OwnedFd a(::open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
      ASSERT_TRUE(a);
      ASSERT_TRUE(loop.RunUntil([&] { return backend->Carrier(); }));
      // The system takes what fits in the pty for A; the rest waits.
      loop.Queue(stale);
      ASSERT_TRUE(loop.RunUntil([&] { return loop.output.size() < stale.size(); }));
      a.Reset();
      // Once A is gone, what waited goes nowhere.
      ASSERT_TRUE(loop.RunUntil([&] { return !backend->Carrier() && loop.output.empty(); }));
    }
    // B reads from the moment it opens, before the port has seen it.
    OwnedFd b(::open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
    ASSERT_TRUE(b);
    std::string seen = ReadUntil(loop, b.get(), "", [&] { return backend->Carrier(); });
    const std::string fresh = "for B only";
    loop.Queue(std::vector<uint8_t>(fresh.begin(), fresh.end()));
    seen += ReadUntil(loop, b.get(), fresh);
    EXPECT_TRUE(seen == fresh) << "B read " << seen.size() << " bytes for its " << fresh.size();
  }
}

TEST(PtyPort, AWriterThatOpensWritesAndClosesAtOnceIsReadWhole) {
  // As `printf hello > link` does: the writer is gone before the port has
  // looked, and never seen holding the slave.
  PtyPort port;
  BackendLoop loop(*port.backend);
  loop.Turn();
  std::string expected;
  for (int round = 0; round < 100; ++round) {
    std::string message = "message " + std::to_string(round) + ":";
    message.append(static_cast<size_t>(round) * 41, static_cast<char>('a' + round % 26));
    OwnedFd writer(::open(port.slave_path.c_str(), O_WRONLY | O_NOCTTY));
    ASSERT_TRUE(writer);
    ASSERT_EQ(::write(writer.get(), message.data(), message.size()),
              static_cast<ssize_t>(message.size()));
    writer.Reset();
    expected += message;
    ASSERT_TRUE(loop.RunUntil([&] { return loop.input.size() >= expected.size(); }))
        << "round " << round << ": " << loop.input.size() << " of " << expected.size();
    ASSERT_EQ(std::string(loop.input.begin(), loop.input.end()), expected) << "round " << round;
  }
}

// The link a pty port makes for its peer: it replaces a stale link even when
// the stale one names the very number this pty got, and at the end it is
// removed only if it still names this pty (a link someone else made in its
// place meanwhile stays).
TEST(PtyLink, ReplacesAStaleLinkAndRemovesOnlyItsOwn) {
  const Pty pty = CreatePty();
  char pattern[] = "/tmp/fossilkit-link-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string link = std::string(pattern) + "/bbs";
  const struct {
    const char* what;
    std::string found;     // the link there before the port; empty: none
    std::string replaced;  // what the link names when the port goes; empty: still ours
  } cases[] = {
      {"no link before", "", ""},
      {"a stale link naming the number this pty got", pty.slave_path, ""},
      {"replaced by another run's link", "", "/dev/pts/987654"},
      {"replaced by the user's own link", "", "/etc/hostname"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.found.empty()) {
      ASSERT_EQ(::symlink(c.found.c_str(), link.c_str()), 0);
    }
    std::unique_ptr<PortHolding> holding;
    ASSERT_NO_THROW(holding = MakePtyLink(link, pty.slave_path));
    std::error_code error;
    EXPECT_EQ(std::filesystem::read_symlink(link, error), pty.slave_path);
    if (!c.replaced.empty()) {
      ASSERT_EQ(::unlink(link.c_str()), 0);
      ASSERT_EQ(::symlink(c.replaced.c_str(), link.c_str()), 0);
    }
    holding.reset();
    EXPECT_EQ(std::filesystem::read_symlink(link, error), c.replaced);
    ::unlink(link.c_str());
  }
  std::filesystem::remove_all(pattern);
}

}  // namespace
}  // namespace fossilkit::driver
