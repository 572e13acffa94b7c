// SPDX-License-Identifier: MIT
// The fast paths side by side with what bounds them, measured in one run:
// a status poll against an indirect call and against poll(0) on a pty, a
// character per call and 32 KiB strings on a pty against plain write() of
// 32 KiB blocks, and 32 KiB strings on a TCP port against plain write() on
// loopback TCP. Each figure is the median of three rounds; each ratio is
// printed beside its goal.
//
// The library is driven only through its public functions; the hosted
// runtime sets up the ports (port 0 a pty, port 1 a connection to a local
// listener), and a thread drains the far end of each line, so a transfer
// counts once its last byte has reached the reader.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/limits_table.h"
#include "fossil/fossil.h"
#include "gate/fossil_interface.h"
#include "platform/driver/backends/backends.h"
#include "platform/driver/backends/net.h"
#include "platform/driver/backends/pty.h"
#include "platform/driver/resident_driver.h"
#include "platform/machine/machine.h"
#include "platform/runtime/idle.h"
#include "tests/support/hosted_pc.h"

namespace fossilkit {
namespace {

using Clock = std::chrono::steady_clock;
using fossil_interface::kStatusCarrier;

constexpr int16_t kPtyPort = 0;
constexpr int16_t kTcpPort = 1;
constexpr size_t kBlock = 32 * 1024;
constexpr int kRounds = 3;
// How long each round of a transfer keeps sending.
constexpr auto kSendTime = std::chrono::milliseconds(250);

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::array<double, kRounds> v) {
  std::sort(v.begin(), v.end());
  return v[kRounds / 2];
}

// Reads everything that arrives on `fd` on its own thread, counting it.
class CountingReader {
 public:
  explicit CountingReader(int fd) : fd_(fd), thread_([this] { Run(); }) {}
  ~CountingReader() {
    stop_ = true;
    thread_.join();
  }
  uint64_t received() const { return received_.load(std::memory_order_acquire); }
  // Waits until `total` bytes have arrived in all; false after ten seconds.
  bool WaitFor(uint64_t total) const {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (received() < total) {
      if (Clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }

 private:
  void Run() {
    std::vector<char> buffer(1 << 16);
    pollfd entry{fd_, POLLIN, 0};
    while (!stop_) {
      if (::poll(&entry, 1, 20) <= 0) continue;
      const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n > 0) {
        received_.fetch_add(static_cast<uint64_t>(n), std::memory_order_release);
      } else {
        // A pty master reads EIO until its slave is open: wait for it.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  }
  int fd_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> received_{0};
  std::thread thread_;
};

// Writes all of `data` with plain write(), waiting in poll() whenever the
// descriptor is full.
void WriteAll(int fd, const std::string& data) {
  pollfd entry{fd, POLLOUT, 0};
  for (size_t sent = 0; sent < data.size();) {
    const ssize_t n = ::write(fd, data.data() + sent, data.size() - sent);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      throw std::runtime_error(std::string("write: ") + std::strerror(errno));
    } else {
      ::poll(&entry, 1, 100);
    }
  }
}

int ConnectTo(const driver::SocketAddress& address) {
  const int fd = ::socket(address.storage.ss_family, SOCK_STREAM, 0);
  if (fd < 0 ||
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.size) != 0)
    throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
  return fd;
}

int AcceptFrom(int listener) {
  const int fd = ::accept(listener, nullptr, nullptr);
  if (fd < 0) throw std::runtime_error(std::string("accept: ") + std::strerror(errno));
  return fd;
}

// The hosted PC with the driver serving a pty on port 0 and a connection to
// a local listener on port 1, and the descriptors the plain writes use.
struct Lines {
  Lines() {
    console::ConsoleDevices& console = testing::ResetHostedPc();
    driver::Pty pty = driver::CreatePty();
    pty_master = ::dup(pty.master.get());
    pty_slave = ::open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY);

    listener = driver::ListenTcp(driver::ResolveTcp("127.0.0.1", 0));
    const driver::SocketAddress address = driver::LocalAddressOf(listener.get());
    driver::OwnedFd dialled = driver::DialTcp(address, 2000);
    tcp_port_peer = AcceptFrom(listener.get());
    tcp_plain = ConnectTo(address);
    tcp_plain_peer = AcceptFrom(listener.get());

    driver::DriverConfig config;
    driver::PortConfig pty_port;
    pty_port.number = kPtyPort;
    pty_port.backend = driver::MakePtyBackend(std::move(pty.master), nullptr);
    config.ports.push_back(std::move(pty_port));
    driver::PortConfig tcp_port;
    tcp_port.number = kTcpPort;
    tcp_port.backend =
        driver::MakeDialBackend(std::move(dialled), address, driver::WireProtocol::kRaw);
    config.ports.push_back(std::move(tcp_port));
    driver::LoadResidentDriver(machine::TheMachine(), console, std::move(config));
    for (int16_t port : {kPtyPort, kTcpPort}) {
      if (FossilInit(port) != 0) throw std::runtime_error("the driver does not serve a port");
      const auto deadline = Clock::now() + std::chrono::seconds(5);
      while ((FossilStatus(port) & kStatusCarrier) == 0) {
        if (Clock::now() > deadline) throw std::runtime_error("no carrier on a port");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  }
  ~Lines() {
    driver::UnloadResidentDriver();
    for (int fd : {pty_master, pty_slave, tcp_port_peer, tcp_plain, tcp_plain_peer}) ::close(fd);
  }

  int pty_master = -1;
  int pty_slave = -1;
  driver::OwnedFd listener;
  int tcp_port_peer = -1;
  int tcp_plain = -1;
  int tcp_plain_peer = -1;
};

const std::string& Block() {
  static const std::string block = [] {
    std::string b(kBlock, '\0');
    for (size_t i = 0; i < kBlock; ++i) b[i] = static_cast<char>(i * 31 + 7);
    return b;
  }();
  return block;
}

// Bytes per second from the first byte sent until the reader has the last:
// `send_block` sends one 32 KiB block, again and again for kSendTime.
double Throughput(const CountingReader& reader, const std::function<void()>& send_block) {
  const uint64_t before = reader.received();
  uint64_t sent = 0;
  const Clock::time_point start = Clock::now();
  do {
    send_block();
    sent += kBlock;
  } while (Clock::now() - start < kSendTime);
  if (!reader.WaitFor(before + sent)) throw std::runtime_error("the reader did not get it all");
  return static_cast<double>(sent) / Seconds(Clock::now() - start);
}

// 32 KiB through FossilPutb, offering what the driver has not taken yet, as
// a program does.
void PutbBlock(int16_t port) {
  static std::string rest;
  for (size_t sent = 0; sent < kBlock;) {
    rest.assign(Block(), sent);
    sent += static_cast<uint16_t>(FossilPutb(port, rest));
  }
}

void PutchWaitBlock(int16_t port) {
  std::string character(1, '\0');
  for (char c : Block()) {
    character[0] = c;
    FossilPutchWait(port, character);
  }
}

[[gnu::noinline]] int Identity(int v) { return v; }
int (*volatile indirect_target)(int) = Identity;

// Nanoseconds a call.
double PerCall(int calls, const std::function<void(int)>& loop) {
  const Clock::time_point start = Clock::now();
  loop(calls);
  return Seconds(Clock::now() - start) * 1e9 / calls;
}

using Row = bench::LimitRow;
using bench::Format;

int Run() {
  Lines lines;
  std::array<double, kRounds> status{}, indirect{}, poll_zero{}, putch_pty{}, putb_pty{},
      plain_pty{}, putb_tcp{}, plain_tcp{};
  {
    CountingReader pty_reader(lines.pty_slave);
    CountingReader tcp_port_reader(lines.tcp_port_peer);
    CountingReader tcp_plain_reader(lines.tcp_plain_peer);
    for (int round = 0; round < kRounds; ++round) {
      indirect[round] = PerCall(50'000'000, [](int n) {
        int sum = 0;
        for (int i = 0; i < n; ++i) sum += indirect_target(i);
        benchmark::DoNotOptimize(sum);
      });
      status[round] = PerCall(20'000'000, [](int n) {
        for (int i = 0; i < n; ++i) {
          benchmark::DoNotOptimize(FossilStatus(kPtyPort));
          // Identical polls put the poller to sleep by design; counted in.
          runtime::NoteBusyPoll();
        }
      });
      poll_zero[round] = PerCall(500'000, [&](int n) {
        pollfd entry{lines.pty_master, POLLIN, 0};
        for (int i = 0; i < n; ++i) benchmark::DoNotOptimize(::poll(&entry, 1, 0));
      });
      plain_pty[round] = Throughput(pty_reader, [&] { WriteAll(lines.pty_master, Block()); });
      putch_pty[round] = Throughput(pty_reader, [] { PutchWaitBlock(kPtyPort); });
      putb_pty[round] = Throughput(pty_reader, [] { PutbBlock(kPtyPort); });
      plain_tcp[round] = Throughput(tcp_plain_reader, [&] { WriteAll(lines.tcp_plain, Block()); });
      putb_tcp[round] = Throughput(tcp_port_reader, [] { PutbBlock(kTcpPort); });
    }
  }

  const double status_ns = Median(status);
  const double indirect_ns = Median(indirect);
  const double poll_ns = Median(poll_zero);
  const double mb = 1e6;
  std::vector<Row> rows;
  rows.push_back({"FossilStatus, served port: " + Format("%.2f ns", status_ns),
                  "indirect call: " + Format("%.2f ns", indirect_ns),
                  Format("%.1fx", status_ns / indirect_ns), "<= 6x", status_ns <= 6 * indirect_ns});
  rows.push_back({"FossilStatus, served port: " + Format("%.2f ns", status_ns),
                  "poll(0) on a pty: " + Format("%.0f ns", poll_ns),
                  "1/" + Format("%.0f", poll_ns / status_ns), "<= 1/50",
                  status_ns * 50 <= poll_ns});
  auto transfer = [&](const std::string& what, double rate, const std::string& limit_what,
                      double limit, double goal) {
    rows.push_back({what + ": " + Format("%.0f MB/s", rate / mb),
                    limit_what + ": " + Format("%.0f MB/s", limit / mb),
                    Format("%.2f", rate / limit), ">= " + Format("%.2f", goal),
                    rate >= goal * limit});
  };
  const double plain_pty_rate = Median(plain_pty);
  transfer("FossilPutchWait, 1 byte a call, pty", Median(putch_pty),
           "plain write() of 32 KiB blocks, pty", plain_pty_rate, 0.5);
  transfer("FossilPutb, 32 KiB strings, pty", Median(putb_pty),
           "plain write() of 32 KiB blocks, pty", plain_pty_rate, 0.95);
  transfer("FossilPutb, 32 KiB strings, tcp", Median(putb_tcp),
           "plain write() of 32 KiB blocks, loopback TCP", Median(plain_tcp), 0.5);

  std::printf("The fast paths against their limits, medians of %d rounds\n\n", kRounds);
  for (int round = 0; round < kRounds; ++round) {
    std::printf(
        "round %d: status %.2f ns, indirect %.2f ns, poll(0) %.0f ns; pty MB/s: putch-wait %.0f, "
        "putb %.0f, write %.0f; tcp MB/s: putb %.0f, write %.0f\n",
        round + 1, status[round], indirect[round], poll_zero[round], putch_pty[round] / mb,
        putb_pty[round] / mb, plain_pty[round] / mb, putb_tcp[round] / mb, plain_tcp[round] / mb);
  }
  bench::PrintLimitTable(rows);
  return 0;
}

}  // namespace
}  // namespace fossilkit

int main() { return fossilkit::bench::ReportingFailure("fast_paths", fossilkit::Run); }
