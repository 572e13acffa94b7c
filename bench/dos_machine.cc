// SPDX-License-Identifier: MIT
// A FOSSIL call from DOS code against the same call from a native program,
// measured in one run: a DOS program (programs/statloop.asm) asks the
// resident driver for port 0's status (INT 14h 03h) and peeks at its input
// (0Ch) in a loop, each call entering through the vector table and its
// stub; the native loop makes the same two calls through the gate. A byte
// waits in the input, so neither loop is ever an idle one. The DOS figure
// is the difference of two runs of the program (1 and 9 units of 65536
// pairs), so loading and starting it is not counted. Each figure is the
// median of three rounds, printed with the ratio of the two. Then a DOS
// program waiting 18 ticks by reading the tick count in a loop
// (tests/dos/programs/tickwait.asm): the processor time it takes against
// the wall time it waits.
#include "platform/dos/dos_machine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "fossil/fossil.h"
#include "gate/fossil_interface.h"
#include "gate/fossil_regs.h"
#include "platform/console/clock.h"
#include "platform/driver/backend.h"
#include "platform/driver/resident_driver.h"
#include "platform/machine/machine.h"
#include "tests/support/hosted_pc.h"

namespace fossilkit {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 3;
constexpr int16_t kPort = 0;
constexpr double kPairsPerUnit = 65536;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::array<double, kRounds> v) {
  std::sort(v.begin(), v.end());
  return v[kRounds / 2];
}

// The hosted PC with the driver on an unpaced loopback at port 0 and one
// byte waiting in its input; its clock `clock` (a still one when none).
console::ConsoleDevices& LoadDriver(std::unique_ptr<console::Clock> clock = nullptr) {
  console::ConsoleDevices& console =
      testing::LoadDriverWithPort(kPort, driver::MakeLoopbackBackend(false), std::move(clock));
  if (FossilInit(kPort) != 0) throw std::runtime_error("the driver does not serve port 0");
  FossilPutchWait(kPort, "x");
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while ((FossilStatus(kPort) & fossil_interface::kStatusDataWaiting) == 0) {
    if (Clock::now() > deadline) throw std::runtime_error("the byte did not come back");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return console;
}

// Seconds of a run of the DOS loop with `units` of 65536 pairs.
double DosRun(char units) {
  console::ConsoleDevices& console = LoadDriver();
  dos::DosProgramSpec spec;
  spec.host_path = std::string(FOSSILKIT_DOS_PROGRAMS) + "/statloop.com";
  spec.arguments = {std::string(1, units)};
  spec.serial_ports = 1;
  const Clock::time_point start = Clock::now();
  const int status = dos::RunDosProgram(machine::TheMachine(), console, spec, {});
  const double seconds = Seconds(Clock::now() - start);
  driver::UnloadResidentDriver();
  if (status != 0)
    throw std::runtime_error("the DOS loop ended with status " + std::to_string(status));
  return seconds;
}

// Nanoseconds a pair of calls from DOS code.
double DosPair() { return (DosRun('9') - DosRun('1')) / (8 * kPairsPerUnit) * 1e9; }

// Nanoseconds a pair of the same calls from native code.
double NativePair() {
  LoadDriver();
  constexpr int kPairs = 2'000'000;
  FossilRegs peek{}, out{};
  peek.ax = static_cast<int16_t>(fossil_interface::kPeek << 8);
  peek.dx = kPort;
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kPairs; ++i) {
    benchmark::DoNotOptimize(FossilStatus(kPort));
    FossilCall(peek, out);
    benchmark::DoNotOptimize(out.ax);
  }
  const double seconds = Seconds(Clock::now() - start);
  driver::UnloadResidentDriver();
  if (out.ax != 'x') throw std::runtime_error("the native peek did not find the byte");
  return seconds / kPairs * 1e9;
}

double ProcessSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Wait {
  double wall;       // seconds
  double processor;  // seconds of every thread of the process
};

Wait TickWait() {
  console::ConsoleDevices& console = LoadDriver(std::make_unique<console::SystemClock>());
  dos::DosProgramSpec spec;
  spec.host_path = std::string(FOSSILKIT_DOS_PROGRAMS) + "/tickwait.com";
  spec.serial_ports = 1;
  const double processor = ProcessSeconds();
  const Clock::time_point start = Clock::now();
  const int status = dos::RunDosProgram(machine::TheMachine(), console, spec, {});
  const Wait wait{Seconds(Clock::now() - start), ProcessSeconds() - processor};
  driver::UnloadResidentDriver();
  if (status != 18) throw std::runtime_error("the tick wait saw " + std::to_string(status));
  return wait;
}

int Run() {
  std::array<double, kRounds> dos{}, native{};
  for (int round = 0; round < kRounds; ++round) {
    dos[round] = DosPair();
    native[round] = NativePair();
    std::printf("round %d: DOS %.1f ns, native %.1f ns a pair of calls\n", round + 1, dos[round],
                native[round]);
  }
  const Wait wait = TickWait();
  std::printf("tick-count wait: %.3f s, %.2f ms of processor\n", wait.wall, wait.processor * 1e3);
  const double dos_ns = Median(dos), native_ns = Median(native);
  std::printf("\n| figure | limit in the same run | ratio | goal | met |\n|---|---|---|---|---|\n");
  std::printf(
      "| INT 14h 03h + 0Ch from DOS code: %.1f ns | FossilStatus + peek, native: %.1f ns | %.1fx | "
      "- | - |\n",
      dos_ns, native_ns, dos_ns / native_ns);
  constexpr double kIdleShare = 0.01;
  const double share = wait.processor / wait.wall;
  std::printf(
      "| 18 ticks waited reading 0040:006Ch: %.2f ms of processor | the wait: %.3f s | %.4f | "
      "<= %.2f | %s |\n",
      wait.processor * 1e3, wait.wall, share, kIdleShare, share <= kIdleShare ? "yes" : "no");
  return 0;
}

}  // namespace
}  // namespace fossilkit

int main() {
  try {
    return fossilkit::Run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dos_machine: %s\n", e.what());
    return 1;
  }
}
