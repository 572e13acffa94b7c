// SPDX-License-Identifier: MIT
// The PC's screen as a view over video memory: what the writers leave is the
// PC's bytes at B800:0000 and its cursor word at 0040:0050, and what a
// program stores there itself reaches the front ends' frames when the
// program thread publishes it, and only then.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include "platform/console/ansi_writer.h"
#include "platform/console/console_devices.h"
#include "platform/machine/machine.h"
#include "platform/machine/memory_map.h"

namespace fossilkit::console {
namespace {

using machine::FarAddress;
using machine::RealModeMemory;

constexpr FarAddress kPage{machine::kVideoRegion.segment, 0};
constexpr FarAddress kCursorWord = machine::kCursorPositions;

FarAddress CellAt(int row, int column) {
  return kPage.Plus(static_cast<uint16_t>((row * kScreenColumns + column) * 2));
}

RealModeMemory& Memory() { return machine::TheMachine().memory(); }

bool FrameIsMemory(const ScreenSnapshot& frame) {
  return std::memcmp(frame.rows.data(), Memory().Contiguous(kPage, kScreenBytes).data(),
                     kScreenBytes) == 0;
}

class CountingObserver : public ScreenObserver {
 public:
  void ScreenChanged() override { ++changes; }
  void LineScrolledOff(const ScreenLine& /*line*/) override { ++scrolled; }
  int changes = 0;
  int scrolled = 0;
};

TEST(VideoMemory, TheWritersLeaveThePcsBytes) {
  TextScreen& screen = ResetConsoleForTesting().screen;
  AnsiWriter writer(screen);
  for (char c : std::string("AB\r\n\x1b[1;31mC")) writer.Write(static_cast<uint8_t>(c));
  const uint8_t top[] = {'A', 0x07, 'B', 0x07, ' ', 0x07};
  const uint8_t second[] = {'C', 0x0C};
  EXPECT_EQ(std::memcmp(Memory().Contiguous(CellAt(0, 0), sizeof top).data(), top, sizeof top), 0);
  EXPECT_EQ(std::memcmp(Memory().Contiguous(CellAt(1, 0), sizeof second).data(), second, 2), 0);
  EXPECT_EQ(Memory().ReadWord(kCursorWord), 0x0101);  // row 1, column 1

  // A scroll moves the PC's bytes, and the cursor stays on the bottom line.
  for (int i = 0; i < 24; ++i) writer.Write('\n');
  EXPECT_EQ(Memory().ReadByte(CellAt(0, 0)), 'C');
  EXPECT_EQ(Memory().ReadWord(kCursorWord), 0x1801);
  EXPECT_TRUE(FrameIsMemory(screen.Snapshot()));
}

struct DirectWrite {
  const char* name;
  std::function<void(RealModeMemory&)> store;
  bool publishes;
  int cursor_row = 0;
  int cursor_column = 0;
};

void PrintTo(const DirectWrite& c, std::ostream* os) { *os << c.name; }

const DirectWrite kDirectWrites[] = {
    {"OneCell", [](RealModeMemory& m) { m.WriteWord(CellAt(12, 34), 0x1E58); }, true},
    {"LastCell", [](RealModeMemory& m) { m.WriteByte(CellAt(24, 79).Plus(1), 0x70); }, true},
    {"WholePage",
     [](RealModeMemory& m) {
       for (uint16_t i = 0; i < kScreenBytes; ++i)
         m.WriteByte(kPage.Plus(i), static_cast<uint8_t>(i * 7));
     },
     true},
    {"CursorWord", [](RealModeMemory& m) { m.WriteWord(kCursorWord, 0x0B05); }, true, 11, 5},
    // Whatever a program leaves there, the frame's cursor is on the screen.
    {"CursorOffTheScreen", [](RealModeMemory& m) { m.WriteWord(kCursorWord, 0xFFFF); }, true, 24,
     79},
    {"TheSameBytesAgain", [](RealModeMemory& m) { m.WriteWord(CellAt(3, 3), 0x0720); }, false},
    {"PageOne", [](RealModeMemory& m) { m.WriteWord(kPage.Plus(kScreenBytes), 0x1E58); }, false},
    {"PageOnesCursor", [](RealModeMemory& m) { m.WriteWord(kCursorWord.Plus(2), 0x0B05); }, false},
};

class DirectWriteTest : public ::testing::TestWithParam<DirectWrite> {};

TEST_P(DirectWriteTest, ReachesTheFrameOnlyWhenPublished) {
  const DirectWrite& c = GetParam();
  TextScreen& screen = ResetConsoleForTesting().screen;
  CountingObserver observer;
  screen.SetObserver(&observer);
  const ScreenSnapshot before = screen.Snapshot();

  c.store(Memory());
  // Until the program thread publishes, a front end sees the last frame.
  EXPECT_EQ(screen.Snapshot().rows, before.rows);
  EXPECT_EQ(screen.Snapshot().version, before.version);

  EXPECT_EQ(screen.PublishIfChanged(), c.publishes);
  const ScreenSnapshot after = screen.Snapshot();
  EXPECT_TRUE(FrameIsMemory(after));
  EXPECT_EQ(after.cursor_row, c.cursor_row);
  EXPECT_EQ(after.cursor_column, c.cursor_column);
  EXPECT_EQ(after.version, before.version + (c.publishes ? 1 : 0));
  EXPECT_EQ(observer.changes, c.publishes ? 1 : 0);
  EXPECT_EQ(observer.scrolled, 0);  // only the host's own scroll knows a line left

  // Nothing changed since: no frame, the counter as it was.
  EXPECT_FALSE(screen.PublishIfChanged());
  EXPECT_EQ(screen.version(), after.version);
  EXPECT_EQ(observer.changes, c.publishes ? 1 : 0);
  screen.SetObserver(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, DirectWriteTest, ::testing::ValuesIn(kDirectWrites),
                         [](const auto& info) { return std::string(info.param.name); });

// The front end's thread reads frames while the program stores whole pages
// into video memory and publishes them: every frame it gets is one page
// whole, and frames never go back.
TEST(VideoMemory, AFrontEndThreadGetsWholeFrames) {
  TextScreen& screen = ResetConsoleForTesting().screen;
  constexpr int kPages = 2000;
  std::atomic<bool> done{false};
  int torn = 0;
  int went_back = 0;
  std::thread front_end([&] {
    uint64_t last = 0;
    while (!done.load()) {
      const ScreenSnapshot frame = screen.Snapshot();
      if (frame.version < last) ++went_back;
      last = frame.version;
      for (const ScreenLine& line : frame.rows) {
        for (const Cell& cell : line) torn += cell != frame.rows[0][0];
      }
    }
  });
  std::array<Cell, kScreenRows * kScreenColumns> page;
  for (int i = 0; i < kPages; ++i) {
    page.fill(Cell{static_cast<uint8_t>('A' + i % 26), static_cast<uint8_t>(i)});
    Memory().Write(kPage, page.data(), kScreenBytes);
    ASSERT_TRUE(screen.PublishIfChanged());
  }
  done = true;
  front_end.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(went_back, 0);
}

}  // namespace
}  // namespace fossilkit::console
