// SPDX-License-Identifier: MIT
#include "platform/frontend/terminal_output.h"

#include <gtest/gtest.h>

#include "tests/frontend/reference_screen.h"

namespace fossilkit::frontend {
namespace {

TEST(TerminalOutput, FullScreenBytesMatchReferenceDump) {
  const AnsiCodes codes;
  // Empty means that the terminal's current style is unknown, so the first cell has to set it in
  // full.
  std::optional<TerminalStyle> style;
  const std::string bytes =
      ComposeFrame(RenderFrame(nullptr, EveryByteAndAttribute(), codes.depth()), codes, style);
  ExpectMatchesReference(bytes, "every_cell_ansi.golden");
}

TEST(TerminalOutput, MovesAndStylesOnlyWhereNeeded) {
  console::ScreenSnapshot before;
  console::ScreenSnapshot after = before;
  after.rows[2][3] = {'a', 0x1F};
  after.rows[2][4] = {'b', 0x1F};    // adjacent, same style: glyph only
  after.rows[2][79] = {0xC4, 0x07};  // a jump and a new style
  after.rows[3][0] = {'c', 0x07};    // after the last column: moved to
  after.cursor_row = 3;
  after.cursor_column = 1;
  const AnsiCodes codes;
  std::optional<TerminalStyle> style = TerminalStyle{};
  // Terminal positions count from 1, so row 2, column 3 is sent as 3;4. Attribute 0x1F becomes
  // 97;44, bright white on blue, and b follows a without a move because printing a already
  // advanced the cursor.
  EXPECT_EQ(ComposeFrame(RenderFrame(&before, after, codes.depth()), codes, style),
            "\x1b[3;4H\x1b[0;97;44mab\x1b[3;80H\x1b[0;37;40m\xE2\x94\x80\x1b[4;1Hc\x1b[4;2H");
  // The style is remembered between frames; nothing changed sends the cursor only.
  EXPECT_EQ(ComposeFrame(RenderFrame(&after, after, codes.depth()), codes, style), "\x1b[4;2H");
}

class ScrollingTerminal : public AnsiCodes {
 public:
  // Stands for a terminal that scrolls when its bottom right cell is written, which would push the
  // top row out of view.
  bool last_cell_scrolls() const override { return true; }
};

TEST(TerminalOutput, BottomRightCellSkippedWhereWritingItScrolls) {
  console::ScreenSnapshot before;
  console::ScreenSnapshot after = before;
  after.rows[24][79] = {'z', 0x07};
  std::optional<TerminalStyle> style;
  const ScrollingTerminal scrolling;
  // The changed cell is left out and only the cursor move remains. No style is sent either, so
  // `style` stays empty and the second terminal below must set it in full.
  EXPECT_EQ(ComposeFrame(RenderFrame(&before, after, scrolling.depth()), scrolling, style),
            "\x1b[1;1H");
  const AnsiCodes xterm;
  EXPECT_EQ(ComposeFrame(RenderFrame(&before, after, xterm.depth()), xterm, style),
            "\x1b[25;80H\x1b[0;37;40mz\x1b[1;1H");
}

}  // namespace
}  // namespace fossilkit::frontend
