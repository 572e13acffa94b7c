// SPDX-License-Identifier: MIT
// The idle processor: what a program's poll loop costs while nothing comes,
// and how soon it sees a key or a byte when one does.
//
// The loops are the demonstration program's own, through the library and its
// console conventions, beside the resident driver with port 0 on a pty:
// the menu polls the keyboard; item 5 polls the port status (and takes a byte
// when one waits) and the keyboard; item 7 peeks at the port and polls the
// keyboard.
//
// BM_IdleCost: wakeups_per_s, the process's voluntary context switches per
// wall second (the program thread and the driver's I/O thread together; each
// sleep that ends is one), and cpu_percent of one core, while nothing comes.
//
// BM_ClockWait: the same figures for the demo's wait on the time of day
// (the pause before it ends), which reads the clock without pause: it
// sleeps until the hundredth it read has passed, so about 100 wake-ups a
// second are its due.
//
// BM_ArrivalLatency: from a byte written into the pty's slave, or a key
// pushed on the keyboard from another thread, to the loop seeing it. The
// limit is measured in the same run: a thread blocked in poll() on a second
// pty's master, woken by a byte written into its slave. p99_ratio is the
// loop's p99 over the limit's p99.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "demo/console.h"
#include "demo/demo.h"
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

using Clock = std::chrono::steady_clock;

constexpr int16_t kPort = 0;
constexpr uint16_t kDataWaiting = 0x0100;
constexpr uint16_t kCarrier = fossil_interface::kStatusCarrier;
constexpr uint16_t kKeyA = 0x1E61;

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

long VoluntarySwitches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw;
}

// The hosted PC with port 0 on a pty whose slave the bench holds as the
// peer, and the console the demo's conventions read keys from.
struct Setup {
  Setup() {
    console::ConsoleDevices& devices =
        testing::ResetHostedPc(std::make_unique<console::SystemClock>());
    machine::Machine& pc = machine::TheMachine();
    driver::Pty pty = driver::CreatePty();
    slave = ::open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY);
    driver::DriverConfig config;
    driver::PortConfig port;
    port.number = kPort;
    port.backend = driver::MakePtyBackend(std::move(pty.master), nullptr);
    config.ports.push_back(std::move(port));
    keyboard = &devices.keyboard;
    driver::LoadResidentDriver(pc, devices, std::move(config));
    FossilInit(kPort);
    while ((FossilStatus(kPort) & kCarrier) == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  int slave = -1;
  console::Keyboard* keyboard = nullptr;
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

enum class Loop { kMenu, kItem5, kItem7 };
enum class Source { kByte, kKey };

// One pass of the loop; true when it saw what came (a byte or a key).
bool PollOnce(Loop loop) {
  switch (loop) {
    case Loop::kMenu:
      break;
    case Loop::kItem5:
      if (FossilStatus(kPort) & kDataWaiting) {
        FossilGetch(kPort);
        return true;
      }
      break;
    case Loop::kItem7:
      if (!FossilPeek(kPort).empty()) {
        FossilGetch(kPort);
        return true;
      }
      break;
  }
  return !::console::KeyPoll().empty();
}

void BM_IdleCost(benchmark::State& state) {
  const Loop loop = static_cast<Loop>(state.range(0));
  TheSetup();
  for (auto _ : state) {
    // The loop runs until a key ends it; the figures are taken on another
    // thread over two seconds, after the loop's free polls and the I/O
    // thread's linger are over.
    double wall = 0;
    double cpu = 0;
    long switches = 0;
    std::thread timer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      const auto wall_start = Clock::now();
      const double cpu_start = ProcessCpuSeconds();
      const long switches_start = VoluntarySwitches();
      std::this_thread::sleep_for(std::chrono::seconds(2));
      wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
      cpu = ProcessCpuSeconds() - cpu_start;
      // Less this thread's own sleep.
      switches = VoluntarySwitches() - switches_start - 1;
      TheSetup().keyboard->Push(kKeyA);
    });
    while (!PollOnce(loop)) {
    }
    timer.join();
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
    state.counters["wakeups_per_s"] = static_cast<double>(switches) / wall;
  }
}

void BM_ClockWait(benchmark::State& state) {
  TheSetup();
  for (auto _ : state) {
    const auto wall_start = Clock::now();
    const double cpu_start = ProcessCpuSeconds();
    const long switches_start = VoluntarySwitches();
    const int32_t seconds = 2;
    Delay(seconds);
    const double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
    state.counters["cpu_percent"] = 100.0 * (ProcessCpuSeconds() - cpu_start) / wall;
    state.counters["wakeups_per_s"] =
        static_cast<double>(VoluntarySwitches() - switches_start) / wall;
  }
}

struct Latencies {
  std::vector<double> us;
  double P99() {
    std::sort(us.begin(), us.end());
    return us[us.size() * 99 / 100];
  }
};

// One kind of arrival: `arrive` makes one happen (on the source thread),
// `see` returns once it has been seen (on the bench's thread).
struct Path {
  std::function<void()> arrive;
  std::function<void()> see;
  Latencies latencies;
};

// Arrivals alternate between the paths, so both meet the same load of the
// machine; pauses between them vary so that they fall anywhere in the loop's
// cycle of free polls and sleeps.
void Measure(int arrivals_each, Path& a, Path& b) {
  std::atomic<int64_t> sent_at{0};
  std::atomic<bool> taken{true};
  Path* paths[] = {&a, &b};
  std::thread source([&] {
    std::mt19937 random(1);
    std::uniform_int_distribution<int> pause_us(500, 4000);
    for (int i = 0; i < 2 * arrivals_each; ++i) {
      while (!taken.load()) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
      taken = false;
      sent_at = Clock::now().time_since_epoch().count();
      paths[i % 2]->arrive();
    }
  });
  for (int i = 0; i < 2 * arrivals_each; ++i) {
    paths[i % 2]->see();
    const int64_t now = Clock::now().time_since_epoch().count();
    paths[i % 2]->latencies.us.push_back(
        std::chrono::duration<double, std::micro>(Clock::duration(now - sent_at.load())).count());
    taken = true;
  }
  source.join();
}

void BM_ArrivalLatency(benchmark::State& state) {
  const Loop loop = static_cast<Loop>(state.range(0));
  const Source what = static_cast<Source>(state.range(1));
  constexpr int kArrivals = 300;
  Setup& setup = TheSetup();
  driver::Pty other = driver::CreatePty();
  const int other_slave = ::open(other.slave_path.c_str(), O_RDWR | O_NOCTTY);
  const uint8_t byte = 'x';
  for (auto _ : state) {
    Path limit{[&] { [[maybe_unused]] ssize_t n = ::write(other_slave, &byte, 1); },
               [&] {
                 pollfd entry{other.master.get(), POLLIN, 0};
                 ::poll(&entry, 1, -1);
                 uint8_t got;
                 [[maybe_unused]] ssize_t n = ::read(other.master.get(), &got, 1);
               },
               {}};
    Path seen{[&] {
                if (what == Source::kKey) {
                  setup.keyboard->Push(kKeyA);
                } else {
                  [[maybe_unused]] ssize_t n = ::write(setup.slave, &byte, 1);
                }
              },
              [&] {
                while (!PollOnce(loop)) {
                }
              },
              {}};
    Measure(kArrivals, limit, seen);
    const double p99 = seen.latencies.P99();
    const double limit_p99 = limit.latencies.P99();
    state.counters["p99_us"] = p99;
    state.counters["limit_p99_us"] = limit_p99;
    state.counters["p99_ratio"] = p99 / limit_p99;
    state.counters["max_us"] = seen.latencies.us.back();
  }
  ::close(other_slave);
}

BENCHMARK(BM_IdleCost)
    ->ArgName("loop")
    ->Arg(static_cast<int>(Loop::kMenu))
    ->Arg(static_cast<int>(Loop::kItem5))
    ->Arg(static_cast<int>(Loop::kItem7))
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_ClockWait)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK(BM_ArrivalLatency)
    ->ArgNames({"loop", "key"})
    ->Args({static_cast<int>(Loop::kMenu), static_cast<int>(Source::kKey)})
    ->Args({static_cast<int>(Loop::kItem5), static_cast<int>(Source::kByte)})
    ->Args({static_cast<int>(Loop::kItem5), static_cast<int>(Source::kKey)})
    ->Args({static_cast<int>(Loop::kItem7), static_cast<int>(Source::kByte)})
    ->Args({static_cast<int>(Loop::kItem7), static_cast<int>(Source::kKey)})
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(false)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace fossilkit

BENCHMARK_MAIN();
