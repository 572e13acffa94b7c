#include "platform/frontend/terminal_output.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fossilkit::frontend {
namespace {

console::ScreenSnapshot EveryByteAndAttribute() {
  console::ScreenSnapshot s;
  for (int r = 0; r < console::kScreenRows; ++r) {
    for (int c = 0; c < console::kScreenColumns; ++c) {
      const int i = r * console::kScreenColumns + c;
      s.rows[r][c] = {static_cast<uint8_t>(i & 0xFF), static_cast<uint8_t>((i * 7 + i / 256) & 0xFF)};
    }
  }
  s.cursor_row = 12;
  s.cursor_column = 34;
  return s;
}

TEST(TerminalOutput, FullScreenBytesMatchReferenceDump) {
  const std::string path = std::string(FOSSILKIT_FRONTEND_TEST_DIR) + "/every_cell_ansi.golden";
  const AnsiCodes codes;
  std::optional<TerminalStyle> style;
  const std::string bytes =
      ComposeFrame(RenderFrame(nullptr, EveryByteAndAttribute(), codes.depth()), codes, style);
  if (std::getenv("FOSSILKIT_UPDATE_GOLDEN") != nullptr) std::ofstream(path, std::ios::binary) << bytes;
  std::ifstream in(path, std::ios::binary);
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(bytes, golden.str()) << "regenerate with FOSSILKIT_UPDATE_GOLDEN=1 after checking the change";
}

TEST(TerminalOutput, MovesAndStylesOnlyWhereNeeded) {
  console::ScreenSnapshot before;
  console::ScreenSnapshot after = before;
  after.rows[2][3] = {'a', 0x1F};
  after.rows[2][4] = {'b', 0x1F};     // adjacent, same style: glyph only
  after.rows[2][79] = {0xC4, 0x07};   // a jump and a new style
  after.rows[3][0] = {'c', 0x07};     // after the last column: moved to
  after.cursor_row = 3;
  after.cursor_column = 1;
  const AnsiCodes codes;
  std::optional<TerminalStyle> style = TerminalStyle{};
  EXPECT_EQ(ComposeFrame(RenderFrame(&before, after, codes.depth()), codes, style),
            "\x1b[3;4H\x1b[0;97;44mab\x1b[3;80H\x1b[0;37;40m\xE2\x94\x80\x1b[4;1Hc\x1b[4;2H");
  // The style is remembered between frames; nothing changed sends the cursor only.
  EXPECT_EQ(ComposeFrame(RenderFrame(&after, after, codes.depth()), codes, style), "\x1b[4;2H");
}

class ScrollingTerminal : public AnsiCodes {
 public:
  bool last_cell_scrolls() const override { return true; }
};

TEST(TerminalOutput, BottomRightCellSkippedWhereWritingItScrolls) {
  console::ScreenSnapshot before;
  console::ScreenSnapshot after = before;
  after.rows[24][79] = {'z', 0x07};
  std::optional<TerminalStyle> style;
  const ScrollingTerminal scrolling;
  EXPECT_EQ(ComposeFrame(RenderFrame(&before, after, scrolling.depth()), scrolling, style), "\x1b[1;1H");
  const AnsiCodes xterm;
  EXPECT_EQ(ComposeFrame(RenderFrame(&before, after, xterm.depth()), xterm, style),
            "\x1b[25;80H\x1b[0;37;40mz\x1b[1;1H");
}

}  // namespace
}  // namespace fossilkit::frontend
