// SPDX-License-Identifier: MIT
// Throughput onto a pty with a reader draining the other side: the library
// through the resident driver (FossilPutb by block, FossilPutchWait by
// character) against plain write() of the same blocks and python3-serial.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "fossil/fossil.h"
#include "gate/fossil_interface.h"
#include "platform/console/console_devices.h"
#include "platform/driver/backends/backends.h"
#include "platform/driver/backends/pty.h"
#include "platform/driver/resident_driver.h"
#include "platform/machine/machine.h"
#include "tests/support/hosted_pc.h"

namespace fossilkit {
namespace {

constexpr size_t kBlock = 4096;
constexpr int16_t kPort = 0;

// Drains a descriptor on its own thread, as the peer of a port would.
class Drain {
 public:
  explicit Drain(int fd) : fd_(fd), thread_([this] { Run(); }) {}
  ~Drain() {
    stop_ = true;
    thread_.join();
  }

 private:
  void Run() {
    char buffer[65536];
    pollfd entry{fd_, POLLIN, 0};
    // A pty master reads EIO while its slave is not open yet: wait for it.
    while (!stop_)
      if (::poll(&entry, 1, 20) > 0 && ::read(fd_, buffer, sizeof buffer) <= 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// One pty for the whole run: the driver serves port 0 on its master; a dup
// of the master is kept for the plain write() case (the driver is idle then).
struct Setup {
  Setup() {
    console::ConsoleDevices& console = testing::ResetHostedPc();
    machine::Machine& pc = machine::TheMachine();
    driver::Pty pty = driver::CreatePty();
    slave_path = pty.slave_path;
    master = ::dup(pty.master.get());
    slave = ::open(slave_path.c_str(), O_RDWR | O_NOCTTY);
    driver::DriverConfig config;
    driver::PortConfig port;
    port.number = kPort;
    port.backend = driver::MakePtyBackend(std::move(pty.master), nullptr);
    config.ports.push_back(std::move(port));
    driver::LoadResidentDriver(pc, console, std::move(config));
    FossilInit(kPort);
    while ((FossilStatus(kPort) & fossil_interface::kStatusCarrier) == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string slave_path;
  int master = -1;
  int slave = -1;
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

const std::string& Block() {
  static const std::string block = [] {
    std::string b(kBlock, '\0');
    for (size_t i = 0; i < kBlock; ++i) b[i] = static_cast<char>(i * 31 + 7);
    return b;
  }();
  return block;
}

void BM_FossilPutb(benchmark::State& state) {
  Setup& setup = TheSetup();
  Drain drain(setup.slave);
  for (auto _ : state) {
    for (size_t sent = 0; sent < kBlock;)
      sent += static_cast<size_t>(FossilPutb(kPort, Block().substr(sent)));
  }
  FossilFlush(kPort);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlock));
}
BENCHMARK(BM_FossilPutb)->UseRealTime();

void BM_FossilPutchWait(benchmark::State& state) {
  Setup& setup = TheSetup();
  Drain drain(setup.slave);
  std::string character(1, '\0');
  for (auto _ : state) {
    for (char c : Block()) {
      character[0] = c;
      FossilPutchWait(kPort, character);
    }
  }
  FossilFlush(kPort);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlock));
}
BENCHMARK(BM_FossilPutchWait)->UseRealTime();

void BM_PlainWrite(benchmark::State& state) {
  Setup& setup = TheSetup();
  Drain drain(setup.slave);
  pollfd entry{setup.master, POLLOUT, 0};
  for (auto _ : state) {
    for (size_t sent = 0; sent < kBlock;) {
      const ssize_t n = ::write(setup.master, Block().data() + sent, kBlock - sent);
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else {
        ::poll(&entry, 1, 100);
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlock));
}
BENCHMARK(BM_PlainWrite)->UseRealTime();

// FossilPutchWait beside its limit in the same run: the same bytes through
// plain write() of 32 KiB blocks on the pty's master, then a character a
// call through the driver; ratio is the library's rate over the plain one.
void BM_PutchWaitAgainstPlainWrite(benchmark::State& state) {
  Setup& setup = TheSetup();
  Drain drain(setup.slave);
  constexpr size_t kBytes = size_t{4} << 20;
  constexpr size_t kPlainBlock = 32768;
  std::string bytes(kPlainBlock, '\0');
  for (size_t i = 0; i < kPlainBlock; ++i) bytes[i] = static_cast<char>(i * 31 + 7);
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    pollfd entry{setup.master, POLLOUT, 0};
    const auto plain_start = Clock::now();
    for (size_t sent = 0; sent < kBytes;) {
      const size_t at = sent % kPlainBlock;
      const ssize_t n = ::write(setup.master, bytes.data() + at, kPlainBlock - at);
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else {
        ::poll(&entry, 1, 100);
      }
    }
    const double plain = std::chrono::duration<double>(Clock::now() - plain_start).count();
    std::string character(1, '\0');
    const auto library_start = Clock::now();
    for (size_t i = 0; i < kBytes; ++i) {
      character[0] = bytes[i % kPlainBlock];
      FossilPutchWait(kPort, character);
    }
    FossilFlush(kPort);
    const double library = std::chrono::duration<double>(Clock::now() - library_start).count();
    state.counters["putchwait_MB_per_s"] = static_cast<double>(kBytes) / library / 1e6;
    state.counters["plain_write_MB_per_s"] = static_cast<double>(kBytes) / plain / 1e6;
    state.counters["ratio"] = plain / library;
  }
}
BENCHMARK(BM_PutchWaitAgainstPlainWrite)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// python3-serial writing the same blocks into the slave, the master drained;
// the time is python's own, without its start-up.
void BM_Python3Serial(benchmark::State& state) {
  if (::access("/usr/bin/python3", X_OK) != 0) {
    state.SkipWithError("python3 is not installed");
    return;
  }
  driver::Pty pty = driver::CreatePty();
  Drain drain(pty.master.get());
  constexpr int kBlocks = 4096;  // 16 MiB
  const std::string command =
      "/usr/bin/python3 -c 'import serial,time,sys\n"
      "p=serial.Serial(sys.argv[1]); b=bytes((i*31+7)&255 for i in range(4096))\n"
      "t=time.perf_counter()\nfor _ in range(" +
      std::to_string(kBlocks) +
      "): p.write(b)\n"
      "p.flush(); print(time.perf_counter()-t)' " +
      pty.slave_path;
  for (auto _ : state) {
    FILE* pipe = ::popen(command.c_str(), "r");
    double seconds = 0;
    if (pipe == nullptr || std::fscanf(pipe, "%lf", &seconds) != 1) {
      if (pipe) ::pclose(pipe);
      state.SkipWithError("python3-serial did not run");
      return;
    }
    ::pclose(pipe);
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlocks * kBlock);
}
BENCHMARK(BM_Python3Serial)->UseManualTime()->Iterations(3);

}  // namespace
}  // namespace fossilkit

BENCHMARK_MAIN();
