// SPDX-License-Identifier: MIT
// The resident driver's costs as a program meets them through the gate and
// the library: a status poll, the paced loopback's line rate, and how fast
// characters move on an unpaced loopback.
#include <benchmark/benchmark.h>

#include <string>

#include "fossil/fossil.h"
#include "gate/fossil_interface.h"
#include "platform/console/console_devices.h"
#include "platform/driver/resident_driver.h"
#include "platform/machine/machine.h"
#include "platform/runtime/idle.h"
#include "tests/support/hosted_pc.h"

namespace fossilkit {
namespace {

constexpr int16_t kPort = 0;

// A fresh PC with the driver serving port 0 on a loopback line.
class LoadedDriver {
 public:
  explicit LoadedDriver(bool paced) {
    console::ConsoleDevices& console = testing::ResetHostedPc();
    driver::DriverConfig config;
    driver::PortConfig port;
    port.number = 0;
    port.backend = driver::MakeLoopbackBackend(paced);
    config.ports.push_back(std::move(port));
    driver::LoadResidentDriver(machine::TheMachine(), console, std::move(config));
    FossilInit(kPort);
  }
  ~LoadedDriver() { driver::UnloadResidentDriver(); }
};

// Takes `count` characters from the port as a program would: polling the
// status and reading a block with FossilGetb when data is waiting.
void Drain(size_t count) {
  std::string buffer(256, '\0');
  const int16_t most = static_cast<int16_t>(buffer.size());
  size_t got = 0;
  while (got < count) {
    if (FossilStatus(kPort) & fossil_interface::kStatusDataWaiting)
      got += static_cast<uint16_t>(FossilGetb(kPort, buffer, most));
  }
}

void BM_StatusCall(benchmark::State& state) {
  LoadedDriver driver(false);
  for (auto _ : state) {
    benchmark::DoNotOptimize(FossilStatus(kPort));
    // Repeated identical polls put the poller to sleep by design; this
    // measures the call itself.
    runtime::NoteBusyPoll();
  }
}
BENCHMARK(BM_StatusCall);

void BM_LoopbackLineRate2400(benchmark::State& state) {
  LoadedDriver driver(true);
  const int32_t rate = 2400;
  FossilSetBaud(kPort, rate);
  constexpr size_t kCharacters = 480;  // two seconds of line time
  const std::string c = "U";
  for (auto _ : state) {
    for (size_t i = 0; i < kCharacters; ++i) FossilPutchWait(kPort, c);
    Drain(kCharacters);
  }
  state.counters["chars_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kCharacters), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoopbackLineRate2400)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr size_t kChunk = 1024;

void BM_UnpacedPutchWait(benchmark::State& state) {
  LoadedDriver driver(false);
  const std::string c = "U";
  for (auto _ : state) {
    for (size_t i = 0; i < kChunk; ++i) FossilPutchWait(kPort, c);
    Drain(kChunk);
  }
  state.SetItemsProcessed(state.iterations() * kChunk);
}
BENCHMARK(BM_UnpacedPutchWait)->UseRealTime();

void BM_UnpacedPutch(benchmark::State& state) {
  LoadedDriver driver(false);
  const std::string c = "U";
  for (auto _ : state) {
    for (size_t i = 0; i < kChunk;) i += FossilPutch(kPort, c);
    Drain(kChunk);
  }
  state.SetItemsProcessed(state.iterations() * kChunk);
}
BENCHMARK(BM_UnpacedPutch)->UseRealTime();

void BM_UnpacedPutb(benchmark::State& state) {
  LoadedDriver driver(false);
  const std::string block(state.range(0), 'U');
  for (auto _ : state) {
    size_t sent = 0;
    while (sent < kChunk) sent += static_cast<uint16_t>(FossilPutb(kPort, block));
    Drain(sent);
  }
  state.SetItemsProcessed(state.iterations() * kChunk);
}
BENCHMARK(BM_UnpacedPutb)->Arg(32)->Arg(1024)->UseRealTime();

}  // namespace
}  // namespace fossilkit

BENCHMARK_MAIN();
