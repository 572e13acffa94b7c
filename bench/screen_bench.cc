// SPDX-License-Identifier: MIT
// The text screen's costs: a glyph written through the teletype and through
// the ANSI writer (each publishes a frame), a scroll, the publish point a
// CPU's run loop calls with the page unchanged and with one cell stored into
// it, and a front end's read of the frame.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "platform/console/ansi_writer.h"
#include "platform/console/bios_teletype.h"
#include "platform/console/text_screen.h"
#include "platform/machine/memory_map.h"
#include "platform/machine/real_mode_memory.h"

namespace fossilkit::console {
namespace {

// A glyph at a time, a line end every 64, so the screen keeps scrolling as a
// program's output does.
void BM_TeletypeGlyph(benchmark::State& state) {
  TextScreen screen;
  int column = 0;
  for (auto _ : state) {
    BiosTeletype(screen, static_cast<uint8_t>('A' + column % 26));
    if (++column == 64) {
      column = 0;
      BiosTeletype(screen, '\r');
      BiosTeletype(screen, '\n');
    }
  }
}
BENCHMARK(BM_TeletypeGlyph);

void BM_AnsiGlyph(benchmark::State& state) {
  TextScreen screen;
  AnsiWriter writer(screen);
  int column = 0;
  for (auto _ : state) {
    writer.Write(static_cast<uint8_t>('A' + column % 26));
    if (++column == 64) {
      column = 0;
      writer.Write('\r');
      writer.Write('\n');
    }
  }
}
BENCHMARK(BM_AnsiGlyph);

void BM_ScrollUp(benchmark::State& state) {
  TextScreen screen;
  for (auto _ : state) screen.ScrollUp();
}
BENCHMARK(BM_ScrollUp);

void BM_PublishIfChangedUnchanged(benchmark::State& state) {
  machine::RealModeMemory memory;
  TextScreen screen(memory);
  for (auto _ : state) benchmark::DoNotOptimize(screen.PublishIfChanged());
}
BENCHMARK(BM_PublishIfChangedUnchanged);

// The worst case for the compare: the one cell that differs is the last.
void BM_PublishIfChangedLastCellStored(benchmark::State& state) {
  machine::RealModeMemory memory;
  TextScreen screen(memory);
  const machine::FarAddress last{machine::kVideoRegion.segment, kScreenBytes - 2};
  uint8_t glyph = 0;
  for (auto _ : state) {
    memory.WriteByte(last, ++glyph);
    benchmark::DoNotOptimize(screen.PublishIfChanged());
  }
}
BENCHMARK(BM_PublishIfChangedLastCellStored);

void BM_FrontEndReadsFrame(benchmark::State& state) {
  TextScreen screen;
  for (auto _ : state) benchmark::DoNotOptimize(screen.Snapshot());
}
BENCHMARK(BM_FrontEndReadsFrame);

}  // namespace
}  // namespace fossilkit::console

BENCHMARK_MAIN();
