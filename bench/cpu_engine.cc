// SPDX-License-Identifier: MIT
// The real-mode CPU against what bounds it, measured in one run: the
// instructions a second of a loop writing memory, of a loop reading it (with
// a range of reads watched elsewhere, as the DOS PC watches the tick count)
// and of a loop on registers alone (programs/*.asm), each beside a native
// loop doing the same work per pass; the time to create an engine beside starting /bin/true; and
// what an engine keeps, on the heap and resident, beside the 1 MiB of the PC it runs. Each time is
// the median of three rounds; each ratio is printed beside its goal.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/limits_table.h"
#include "platform/cpu/cpu.h"
#include "platform/cpu/x86emu_cpu.h"

extern char** environ;

namespace fossilkit {
namespace {

using Clock = std::chrono::steady_clock;
using cpu::CpuState;

constexpr int kRounds = 3;
constexpr uint16_t kSegment = 0x1000;
constexpr uint16_t kEntry = 0x0100;
// Both loops are five instructions a pass.
constexpr uint64_t kInstructionsPerPass = 5;
constexpr uint64_t kInstructions = 20'000'000;
constexpr int kEngines = 200;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::array<double, kRounds> v) {
  std::sort(v.begin(), v.end());
  return v[kRounds / 2];
}

class NoPorts : public cpu::PortHandler {
 public:
  uint8_t InByte(uint16_t) override { return 0xFF; }
  uint16_t InWord(uint16_t) override { return 0xFFFF; }
  void OutByte(uint16_t, uint8_t) override {}
  void OutWord(uint16_t, uint16_t) override {}
};

std::vector<uint8_t> ReadProgram(const std::string& name) {
  std::ifstream in(std::string(FOSSILKIT_CPU_PROGRAMS) + "/" + name + ".com", std::ios::binary);
  if (!in) throw std::runtime_error("no " + name + ".com in the build tree");
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::unique_ptr<cpu::Cpu> Load(machine::RealModeMemory& memory, cpu::PortHandler& ports,
                               const std::vector<uint8_t>& image) {
  memory.Write({kSegment, kEntry}, image.data(), image.size());
  auto engine = cpu::MakeX86emuCpu(memory, ports, {});
  engine->SetState(CpuState{
      .sp = 0xFFFE, .cs = kSegment, .ds = kSegment, .es = kSegment, .ss = kSegment, .ip = kEntry});
  return engine;
}

// A watcher of reads the loops never make.
class NoReads : public cpu::ReadWatcher {
 public:
  void Read(uint32_t) override { throw std::runtime_error("a loop read the watched range"); }
};

// Instructions a second of the program, run in one budget.
double Emulated(const std::vector<uint8_t>& image) {
  machine::RealModeMemory memory;
  NoPorts ports;
  NoReads watcher;
  auto engine = Load(memory, ports, image);
  engine->WatchReads(0x046C, 4, &watcher);
  const Clock::time_point start = Clock::now();
  const cpu::RunResult result = engine->Run(kInstructions);
  const double seconds = Seconds(Clock::now() - start);
  if (result.reason != cpu::StopReason::kBudget || result.instructions != kInstructions) {
    throw std::runtime_error("the loop stopped before its budget");
  }
  return kInstructions / seconds;
}

// The same passes natively, counted in the loop's instructions. The barriers
// keep every pass's work in the loop (no vectorising, no closed form).
double NativeWrites() {
  std::vector<uint8_t> page(4096);
  uint16_t ax = 0, bx = 0;
  const uint64_t passes = kInstructions / kInstructionsPerPass;
  const Clock::time_point start = Clock::now();
  for (uint64_t i = 0; i < passes; ++i) {
    std::memcpy(page.data() + 0x800 + bx, &ax, 2);
    benchmark::ClobberMemory();
    ++ax;
    bx = static_cast<uint16_t>((bx + 2) & 0x07FE);
  }
  const double seconds = Seconds(Clock::now() - start);
  benchmark::DoNotOptimize(page.data());
  return passes * kInstructionsPerPass / seconds;
}

double NativeReads() {
  std::vector<uint8_t> page(4096);
  uint16_t ax = 0, bx = 0;
  const uint64_t passes = kInstructions / kInstructionsPerPass;
  const Clock::time_point start = Clock::now();
  for (uint64_t i = 0; i < passes; ++i) {
    benchmark::ClobberMemory();
    std::memcpy(&ax, page.data() + 0x800 + bx, 2);
    ++ax;
    benchmark::DoNotOptimize(ax);
    bx = static_cast<uint16_t>((bx + 2) & 0x07FE);
  }
  const double seconds = Seconds(Clock::now() - start);
  return passes * kInstructionsPerPass / seconds;
}

double NativeRegisters() {
  uint16_t ax = 0, bx = 0, dx = 0, si = 1;
  const uint64_t passes = kInstructions / kInstructionsPerPass;
  const Clock::time_point start = Clock::now();
  for (uint64_t i = 0; i < passes; ++i) {
    ++ax;
    bx = static_cast<uint16_t>(bx + ax);
    dx ^= bx;
    si = static_cast<uint16_t>((si << 1) | (si >> 15));
    benchmark::DoNotOptimize(ax);
    benchmark::DoNotOptimize(bx);
    benchmark::DoNotOptimize(dx);
    benchmark::DoNotOptimize(si);
  }
  const double seconds = Seconds(Clock::now() - start);
  return passes * kInstructionsPerPass / seconds;
}

// Microseconds to create an engine and destroy it.
double CreateEngine(machine::RealModeMemory& memory, cpu::PortHandler& ports) {
  constexpr int kCount = 2000;
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kCount; ++i) benchmark::DoNotOptimize(cpu::MakeX86emuCpu(memory, ports, {}));
  return Seconds(Clock::now() - start) * 1e6 / kCount;
}

// Microseconds to start /bin/true and see it end.
double StartTrue() {
  constexpr int kCount = 50;
  char program[] = "/bin/true";
  char* argv[] = {program, nullptr};
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kCount; ++i) {
    pid_t pid;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) {
      throw std::runtime_error("cannot start /bin/true");
    }
    int status;
    waitpid(pid, &status, 0);
  }
  return Seconds(Clock::now() - start) * 1e6 / kCount;
}

size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

struct Footprint {
  double heap;      // bytes allocated per engine
  double resident;  // bytes of resident memory per engine
};

// Engines kept alive side by side on one PC's memory, each having run the
// write loop a little, as nodes' engines would.
Footprint EngineFootprint(machine::RealModeMemory& memory, cpu::PortHandler& ports,
                          const std::vector<uint8_t>& image) {
  auto heap = [] {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;  // small blocks and mmapped ones
  };
  const size_t heap_before = heap();
  const size_t resident_before = ResidentBytes();
  std::vector<std::unique_ptr<cpu::Cpu>> engines;
  for (int i = 0; i < kEngines; ++i) {
    engines.push_back(Load(memory, ports, image));
    engines.back()->Run(1000);
  }
  return {static_cast<double>(heap() - heap_before) / kEngines,
          static_cast<double>(ResidentBytes() - resident_before) / kEngines};
}

using Row = bench::LimitRow;
using bench::Format;

int Run() {
  const std::vector<uint8_t> write_loop = ReadProgram("write_loop");
  const std::vector<uint8_t> read_loop = ReadProgram("read_loop");
  const std::vector<uint8_t> register_loop = ReadProgram("register_loop");
  machine::RealModeMemory memory;
  NoPorts ports;
  // First, while the allocator is as a fresh node's: engines created and
  // destroyed by the thousand below would leave it recycling dirty blocks.
  const Footprint footprint = EngineFootprint(memory, ports, write_loop);

  std::array<double, kRounds> writes{}, native_writes{}, reads{}, native_reads{}, registers{},
      native_registers{}, create{}, spawn{};
  for (int round = 0; round < kRounds; ++round) {
    writes[round] = Emulated(write_loop);
    native_writes[round] = NativeWrites();
    reads[round] = Emulated(read_loop);
    native_reads[round] = NativeReads();
    registers[round] = Emulated(register_loop);
    native_registers[round] = NativeRegisters();
    create[round] = CreateEngine(memory, ports);
    spawn[round] = StartTrue();
  }

  const double m = 1e6;
  std::vector<Row> rows;
  auto speed = [&](const std::string& what, double rate, double native, double goal_m) {
    rows.push_back({what + ": " + Format("%.1f M instructions/s", rate / m),
                    "native loop, same work: " + Format("%.0f M/s", native / m),
                    "1/" + Format("%.0f", native / rate), ">= " + Format("%.0f M/s", goal_m),
                    rate >= goal_m * m});
  };
  speed("loop writing memory", Median(writes), Median(native_writes), 20);
  speed("loop reading memory", Median(reads), Median(native_reads), 20);
  speed("loop on registers", Median(registers), Median(native_registers), 20);
  const double create_us = Median(create);
  const double spawn_us = Median(spawn);
  rows.push_back({"engine created and destroyed: " + Format("%.1f us", create_us),
                  "/bin/true started and ended: " + Format("%.0f us", spawn_us),
                  "1/" + Format("%.0f", spawn_us / create_us), "<= 1/10",
                  create_us * 10 <= spawn_us});
  const double kib = 1024;
  const double pc = machine::RealModeMemory::kSize;
  rows.push_back({"heap per engine: " + Format("%.1f KiB", footprint.heap / kib),
                  "the PC's memory: " + Format("%.0f KiB", pc / kib),
                  Format("%.3f", footprint.heap / pc), "-", true});
  rows.push_back({"resident per engine: " + Format("%.1f KiB", footprint.resident / kib),
                  "the PC's memory: " + Format("%.0f KiB", pc / kib),
                  Format("%.3f", footprint.resident / pc), "<= 0.1",
                  footprint.resident <= 0.1 * pc});

  std::printf("The real-mode CPU against its limits, medians of %d rounds\n\n", kRounds);
  for (int round = 0; round < kRounds; ++round) {
    std::printf(
        "round %d: M instructions/s: writes %.1f (native %.0f), reads %.1f (native %.0f), "
        "registers %.1f (native %.0f); create %.1f us, /bin/true %.0f us\n",
        round + 1, writes[round] / m, native_writes[round] / m, reads[round] / m,
        native_reads[round] / m, registers[round] / m, native_registers[round] / m, create[round],
        spawn[round]);
  }
  bench::PrintLimitTable(rows);
  return 0;
}

}  // namespace
}  // namespace fossilkit

int main() { return fossilkit::bench::ReportingFailure("cpu_engine", fossilkit::Run); }
