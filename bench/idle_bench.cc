// The idle processor: what a program's poll loop costs while nothing comes,
// and how soon it sees a key or a byte when one does.
//
// cpu_percent: processor time of the polling thread per wall second, in
// percent of one core. latency_*_us: from the key or byte arriving on
// another thread to the poll loop seeing it. "notified" arrivals call
// NoteEvent as the keyboard and the driver do; "silent" ones do not, which
// bounds what a source that forgets to notify costs.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "platform/console/keyboard.h"
#include "platform/runtime/idle.h"

namespace {

using Clock = std::chrono::steady_clock;

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A stand-in for the driver's receive buffer: "data waiting" as the port
// status shows it.
std::atomic<bool> data_waiting{false};

// One pass of a program's wait loop; true when it found what it waits for.
// The menu polls the keyboard only; item 5 polls the port status and the
// keyboard; item 7 peeks at the port and polls the keyboard.
enum class Loop { kMenuKeyPoll, kItem5StatusAndKey, kItem7PeekAndKey };

bool PollOnce(Loop loop, fossilkit::console::Keyboard& keyboard) {
  if (loop != Loop::kMenuKeyPoll) {
    if (data_waiting.exchange(false)) {
      fossilkit::runtime::NoteBusyPoll();
      return true;
    }
    fossilkit::runtime::NoteIdlePoll();
  }
  if (keyboard.Take()) {
    fossilkit::runtime::NoteBusyPoll();
    return true;
  }
  fossilkit::runtime::NoteIdlePoll();
  return false;
}

void BM_IdleCpu(benchmark::State& state) {
  const Loop loop = static_cast<Loop>(state.range(0));
  fossilkit::console::Keyboard keyboard;
  for (auto _ : state) {
    const auto wall_start = Clock::now();
    const double cpu_start = ThreadCpuSeconds();
    uint64_t polls = 0;
    while (Clock::now() - wall_start < std::chrono::seconds(2)) {
      PollOnce(loop, keyboard);
      ++polls;
    }
    const double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
    state.counters["cpu_percent"] = 100.0 * (ThreadCpuSeconds() - cpu_start) / wall;
    state.counters["polls_per_s"] = static_cast<double>(polls) / wall;
  }
}

void BM_ArrivalLatency(benchmark::State& state) {
  const Loop loop = static_cast<Loop>(state.range(0));
  const bool notified = state.range(1) != 0;
  constexpr int kArrivals = 200;
  fossilkit::console::Keyboard keyboard;
  for (auto _ : state) {
    std::vector<double> latencies;
    std::atomic<int64_t> sent_at{0};
    std::thread source([&] {
      std::mt19937 random(1);
      std::uniform_int_distribution<int> pause_us(2000, 8000);
      for (int i = 0; i < kArrivals; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
        // Wait until the loop has seen the previous arrival.
        while (sent_at.load() != 0) std::this_thread::yield();
        sent_at.store(Clock::now().time_since_epoch().count());
        if (loop == Loop::kMenuKeyPoll) {
          // The keyboard notifies on every push; a silent key is not possible.
          keyboard.Push(0x1E61);
        } else {
          data_waiting.store(true);
          if (notified) fossilkit::runtime::NoteEvent();
        }
      }
    });
    while (static_cast<int>(latencies.size()) < kArrivals) {
      if (PollOnce(loop, keyboard)) {
        const int64_t now = Clock::now().time_since_epoch().count();
        const int64_t sent = sent_at.exchange(0);
        latencies.push_back(std::chrono::duration<double, std::micro>(Clock::duration(now - sent)).count());
      }
    }
    source.join();
    std::sort(latencies.begin(), latencies.end());
    double sum = 0;
    for (double l : latencies) sum += l;
    state.counters["latency_mean_us"] = sum / kArrivals;
    state.counters["latency_p99_us"] = latencies[kArrivals * 99 / 100];
    state.counters["latency_max_us"] = latencies.back();
  }
}

BENCHMARK(BM_IdleCpu)
    ->ArgName("loop")
    ->Arg(static_cast<int>(Loop::kMenuKeyPoll))
    ->Arg(static_cast<int>(Loop::kItem5StatusAndKey))
    ->Arg(static_cast<int>(Loop::kItem7PeekAndKey))
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_ArrivalLatency)
    ->ArgNames({"loop", "notified"})
    ->Args({static_cast<int>(Loop::kMenuKeyPoll), 1})
    ->Args({static_cast<int>(Loop::kItem5StatusAndKey), 1})
    ->Args({static_cast<int>(Loop::kItem5StatusAndKey), 0})
    ->Args({static_cast<int>(Loop::kItem7PeekAndKey), 1})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
