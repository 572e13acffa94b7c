// SPDX-License-Identifier: MIT
// The pty port under the resident driver, through the library: what a FOSSIL
// program moves reaches a peer on the slave whole, both ways.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <thread>

#include "fossil/fossil.h"
#include "platform/driver/backends/backends.h"
#include "platform/driver/backends/pty.h"
#include "platform/driver/backends/serial_device.h"
#include "platform/driver/resident_driver.h"
#include "tests/runtime/no_hang.h"
#include "tests/support/hosted_pc.h"

namespace fossilkit::driver {
namespace {

constexpr int16_t kPort = 0;

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

void WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, std::min<size_t>(size, 65536));
    ASSERT_GT(n, 0);
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void ReadAll(int fd, std::vector<uint8_t>& into, size_t size) {
  into.resize(size);
  size_t have = 0;
  while (have < size) {
    const ssize_t n = ::read(fd, into.data() + have, size - have);
    ASSERT_GT(n, 0);
    have += static_cast<size_t>(n);
  }
}

// A hosted PC whose port 0 is a pty, and a peer holding its slave open
// (blocking), as a terminal program on the other side would.
class DriverPty : public ::testing::Test {
 protected:
  void SetUp() override {
    Pty pty = CreatePty();
    peer_.Reset(::open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY));
    ASSERT_TRUE(peer_);
    std::unique_ptr<Backend> line = MakePtyBackend(std::move(pty.master), nullptr);
    if (paced_) line = MakePacedBackend(std::move(line));
    fossilkit::testing::LoadDriverWithPort(kPort, std::move(line));
    ASSERT_EQ(FossilInit(kPort), 0);
    // Carrier comes up once the driver's line has seen the peer.
    for (int i = 0; i < 1000 && (FossilStatus(kPort) & 0x0080) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_NE(FossilStatus(kPort) & 0x0080, 0);
  }
  void TearDown() override {
    if (ResidentDriverLoaded()) UnloadResidentDriver();
  }

  OwnedFd peer_;
  bool paced_ = false;
};

// The same with the port's bytes moved at the rate the program sets.
class PacedDriverPty : public DriverPty {
 protected:
  PacedDriverPty() { paced_ = true; }
};

TEST_F(DriverPty, SixteenMegabytesEachWayThroughPutbAndGetb) {
  constexpr size_t kSize = 16 << 20;
  const std::vector<uint8_t> to_peer = RandomBytes(kSize, 1), from_peer = RandomBytes(kSize, 2);
  std::vector<uint8_t> peer_got;
  std::thread peer_writer([&] { WriteAll(peer_.get(), from_peer.data(), kSize); });
  std::thread peer_reader([&] { ReadAll(peer_.get(), peer_got, kSize); });

  std::vector<uint8_t> got;
  got.reserve(kSize);
  size_t sent = 0;
  std::string buffer(32767, '\0');
  const int16_t count = 32767;
  std::atomic<uint64_t> moved{0};
  testing::HangGuard guard("the pty's bytes stopped moving", &moved);
  while (sent < kSize || got.size() < kSize) {
    if (sent < kSize) {
      const std::string block(
          to_peer.begin() + static_cast<std::ptrdiff_t>(sent),
          to_peer.begin() + static_cast<std::ptrdiff_t>(std::min(kSize, sent + 4096)));
      sent += static_cast<size_t>(FossilPutb(kPort, block));
    }
    const int16_t n = FossilGetb(kPort, buffer, count);
    got.insert(got.end(), buffer.begin(), buffer.begin() + n);
    moved.store(sent + got.size(), std::memory_order_relaxed);
  }
  peer_writer.join();
  peer_reader.join();
  EXPECT_TRUE(got == from_peer);
  EXPECT_TRUE(peer_got == to_peer);
  EXPECT_EQ(FossilStatus(kPort) & 0x0200, 0);  // no overrun: the peer was held back
}

TEST_F(DriverPty, EveryCharacterThroughPutchWaitAndGetch) {
  // Input waits at the peer while the program sends: a pty holds the far
  // end back, so nothing is dropped while the program is not reading.
  constexpr size_t kSize = 16 << 20;
  const std::vector<uint8_t> to_peer = RandomBytes(kSize, 3), from_peer = RandomBytes(kSize, 4);
  std::vector<uint8_t> peer_got;
  std::thread peer_writer([&] { WriteAll(peer_.get(), from_peer.data(), kSize); });
  std::thread peer_reader([&] { ReadAll(peer_.get(), peer_got, kSize); });
  std::atomic<uint64_t> moved{0};
  testing::HangGuard guard("a character wait sleeps through the pty's bytes", &moved);
  std::string character(1, '\0');
  for (uint8_t byte : to_peer) {
    character[0] = static_cast<char>(byte);
    FossilPutchWait(kPort, character);
    moved.fetch_add(1, std::memory_order_relaxed);
  }
  std::vector<uint8_t> got(kSize);
  for (auto& byte : got) {
    byte = static_cast<uint8_t>(FossilGetch(kPort).at(0));
    moved.fetch_add(1, std::memory_order_relaxed);
  }
  peer_writer.join();
  peer_reader.join();
  EXPECT_TRUE(got == from_peer);
  EXPECT_TRUE(peer_got == to_peer);
  EXPECT_EQ(FossilStatus(kPort) & 0x0200, 0);
}

TEST_F(DriverPty, XoffFromAPausingReaderHoldsOutputAndNothingIsLost) {
  ASSERT_EQ(FossilFlowControl(kPort, 0x01), 0);  // XON/XOFF on transmit
  constexpr size_t kSize = 256 << 10;
  const std::vector<uint8_t> data = RandomBytes(kSize, 5);
  std::vector<uint8_t> peer_got;
  std::atomic<int> held_bytes{-1};
  std::thread peer([&] {
    uint8_t chunk[4096];
    const uint8_t xoff = 0x13, xon = 0x11;
    bool paused_once = false;
    while (peer_got.size() < kSize) {
      const ssize_t n = ::read(peer_.get(), chunk, sizeof chunk);
      ASSERT_GT(n, 0);
      peer_got.insert(peer_got.end(), chunk, chunk + n);
      if (!paused_once && peer_got.size() > kSize / 4) {
        paused_once = true;
        ASSERT_EQ(::write(peer_.get(), &xoff, 1), 1);
        // What was already on its way arrives; then nothing while paused.
        pollfd entry{peer_.get(), POLLIN, 0};
        while (::poll(&entry, 1, 200) > 0) {
          const ssize_t m = ::read(peer_.get(), chunk, sizeof chunk);
          ASSERT_GT(m, 0);
          peer_got.insert(peer_got.end(), chunk, chunk + m);
        }
        const size_t before = peer_got.size();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        int waiting = 0;
        ::ioctl(peer_.get(), FIONREAD, &waiting);
        held_bytes = static_cast<int>(peer_got.size() - before) + waiting;
        ASSERT_EQ(::write(peer_.get(), &xon, 1), 1);
      }
    }
  });
  std::atomic<uint64_t> moved{0};
  testing::HangGuard guard("output held after the XON", &moved);
  for (size_t sent = 0; sent < kSize;) {
    const std::string block(
        data.begin() + static_cast<std::ptrdiff_t>(sent),
        data.begin() + static_cast<std::ptrdiff_t>(std::min(kSize, sent + 1024)));
    const int16_t taken = FossilPutb(kPort, block);
    sent += static_cast<size_t>(taken);
    moved.store(sent, std::memory_order_relaxed);
    if (taken == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  peer.join();
  EXPECT_EQ(held_bytes.load(), 0);
  EXPECT_TRUE(peer_got == data);
}

void SetRate(int fd, speed_t speed) {
  termios settings{};
  ASSERT_EQ(::tcgetattr(fd, &settings), 0);
  cfsetspeed(&settings, speed);
  ASSERT_EQ(::tcsetattr(fd, TCSANOW, &settings), 0);
}

// The rate 1Bh reports for port 0 on `line` before any 00h.
int32_t ReportedRate(std::unique_ptr<Backend> line) {
  fossilkit::testing::LoadDriverWithPort(kPort, std::move(line));
  int16_t version, revision, in_size, in_free, out_size, out_free, width, height;
  int32_t rate = -1;
  std::string id;
  FossilInfo(kPort, version, revision, id, in_size, in_free, out_size, out_free, width, height,
             rate);
  UnloadResidentDriver();
  return rate;
}

// Each way, the text whole and no character sooner than its line time (a
// rate slow enough to tell the characters apart), nor the whole much later.
TEST_F(PacedDriverPty, TextMovesEachWayAtTheRateTheProgramSet) {
  const int32_t rate = 2400;
  FossilSetBaud(kPort, rate);
  const std::string text = "paced both ways";
  const auto character = std::chrono::duration<double>(10.0 / rate);
  const auto whole = character * static_cast<double>(text.size()) + std::chrono::milliseconds(200);
  using Clock = std::chrono::steady_clock;
  std::vector<Clock::duration> peer_saw;
  std::string peer_got;
  const Clock::time_point sent_at = Clock::now();
  ASSERT_EQ(FossilPutb(kPort, text), static_cast<int16_t>(text.size()));
  while (peer_got.size() < text.size()) {
    char byte;
    ASSERT_EQ(::read(peer_.get(), &byte, 1), 1);
    peer_saw.push_back(Clock::now() - sent_at);
    peer_got += byte;
  }
  EXPECT_EQ(peer_got, text);
  // The line hands a character over as it starts: the first at once.
  for (size_t i = 0; i < peer_saw.size(); ++i)
    EXPECT_GE(peer_saw[i], character * static_cast<double>(i)) << i;
  EXPECT_LE(peer_saw.back(), whole);

  const Clock::time_point written_at = Clock::now();
  WriteAll(peer_.get(), reinterpret_cast<const uint8_t*>(text.data()), text.size());
  std::string got;
  while (got.size() < text.size()) {
    if ((FossilStatus(kPort) & 0x0100) == 0) continue;
    EXPECT_GE(Clock::now() - written_at, character * static_cast<double>(got.size())) << got;
    got += FossilGetch(kPort);
  }
  EXPECT_EQ(got, text);
  EXPECT_LE(Clock::now() - written_at, whole);
}

TEST(DriverLineRate, TheInformationRecordReportsTheRateTheLineIsAt) {
  struct Case {
    bool serial;  // a serial device (the slave of a fresh pty) instead of a pty port
    speed_t speed;
    int32_t reported;
  };
  const Case cases[] = {
      {false, B2400, 2400}, {false, B38400, 38400}, {true, B9600, 9600},
      {true, B300, 300},    {true, B115200, 38400},  // beyond the record's rates: the nearest
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.serial ? "serial " : "pty ") + std::to_string(c.reported));
    Pty pty = CreatePty();
    SetRate(pty.master.get(), c.speed);
    if (c.serial) {
      SerialDevice device = OpenSerialDevice(pty.slave_path);
      EXPECT_EQ(ReportedRate(MakeSerialBackend(std::move(device.fd), pty.slave_path, false,
                                               std::move(device.lock))),
                c.reported);
    } else {
      EXPECT_EQ(ReportedRate(MakePtyBackend(std::move(pty.master), nullptr)), c.reported);
    }
  }
}

}  // namespace
}  // namespace fossilkit::driver
