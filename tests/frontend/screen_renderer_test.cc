// SPDX-License-Identifier: MIT
#include "platform/frontend/screen_renderer.h"

#include <gtest/gtest.h>

#include "platform/console/console_devices.h"
#include "platform/frontend/cp437.h"
#include "platform/machine/machine.h"
#include "platform/machine/memory_map.h"
#include "tests/frontend/reference_screen.h"

namespace fossilkit::frontend {
namespace {

// With no earlier snapshot there is nothing to compare with, so every cell is drawn. The next test
// uses the same reference file, and an update run leaves there what the last of the two wrote.
TEST(ScreenRenderer, FirstFrameMatchesReferenceDump) {
  ExpectMatchesReference(
      DumpFrame(RenderFrame(nullptr, EveryByteAndAttribute(), ColourDepth::kSixteen)),
      "every_cell_16_colours.golden");
}

// What a program stores into video memory itself, once the program thread
// publishes it, is the frame the front end draws: the same reference dump.
TEST(ScreenRenderer, VideoMemoryStoredDirectlyIsDrawnCellForCell) {
  console::TextScreen& screen = console::ResetConsoleForTesting().screen;
  const console::ScreenSnapshot reference = EveryByteAndAttribute();
  machine::RealModeMemory& memory = machine::TheMachine().memory();
  // Copies the rows as raw bytes, which works only while a cell is a glyph byte followed by its
  // attribute byte with no padding and the rows lie end to end, as in text-mode video memory.
  memory.Write(machine::FarAddress{machine::kVideoRegion.segment, 0}, reference.rows.data(),
               console::kScreenBytes);
  // The row goes in the high byte and the column in the low one: row 12, column 34 is stored as
  // 0x0C22.
  memory.WriteWord(machine::kCursorPositions,
                   static_cast<uint16_t>(reference.cursor_row << 8 | reference.cursor_column));
  // The stores bypass the screen object, so publishing has to notice them by itself. If it did
  // not, the snapshot below would say nothing about them, hence the ASSERT.
  ASSERT_TRUE(screen.PublishIfChanged());
  const console::ScreenSnapshot frame = screen.Snapshot();
  EXPECT_EQ(frame.cursor_row, reference.cursor_row);
  EXPECT_EQ(frame.cursor_column, reference.cursor_column);
  ExpectMatchesReference(DumpFrame(RenderFrame(nullptr, frame, ColourDepth::kSixteen)),
                         "every_cell_16_colours.golden");
}

// Guards the reference picture itself: a byte missing from it would go untested in the dumps. The
// attributes are complete within the first 256 cells, because 7 is odd and i * 7 mod 256 then
// takes each value once.
TEST(ScreenRenderer, EveryGlyphAndAttributeIsCovered) {
  const Frame frame = RenderFrame(nullptr, EveryByteAndAttribute(), ColourDepth::kSixteen);
  ASSERT_EQ(frame.cells.size(), size_t{console::kScreenRows * console::kScreenColumns});
  bool glyph_seen[256] = {};
  bool attribute_seen[256] = {};
  for (const CellUpdate& u : frame.cells) {
    attribute_seen[u.attribute] = true;
    // A cell update holds the Unicode glyph, not the byte it came from, so every byte that maps to
    // this glyph is marked. Bytes that share a glyph are marked together.
    for (int b = 0; b < 256; ++b)
      glyph_seen[b] |= Cp437ToUnicode(static_cast<uint8_t>(b)) == u.glyph;
  }
  for (int b = 0; b < 256; ++b) {
    EXPECT_TRUE(glyph_seen[b]) << b;
    EXPECT_TRUE(attribute_seen[b]) << b;
  }
}

TEST(ScreenRenderer, OnlyChangedCellsAreSent) {
  const console::ScreenSnapshot before = EveryByteAndAttribute();
  console::ScreenSnapshot after = before;
  // The new values must differ from the old ones for the count of three to hold: cell 0 held glyph
  // 0, and the last cell, number 1999, held 0xCF with attribute 0xB0. The XOR changes its
  // attribute whatever it was.
  after.rows[0][0].glyph = 'x';          // glyph only
  after.rows[10][79].attribute ^= 0x80;  // blink only
  after.rows[24][79] = {0xC9, 0x1F};     // both
  after.cursor_row = 24;
  after.cursor_column = 0;
  const Frame frame = RenderFrame(&before, after, ColourDepth::kEight);
  // Stops the test here if the count is wrong, since the lines below index the cells.
  ASSERT_EQ(frame.cells.size(), 3u);
  // Packs row and column into one number, which is unambiguous as columns stay below 100: 1079 is
  // row 10, column 79. The updates come in row order.
  EXPECT_EQ(frame.cells[0].row * 100 + frame.cells[0].column, 0);
  EXPECT_EQ(frame.cells[1].row * 100 + frame.cells[1].column, 1079);
  EXPECT_EQ(frame.cells[2].row * 100 + frame.cells[2].column, 2479);
  EXPECT_EQ(frame.cells[2].glyph, U'\u2554');
  EXPECT_EQ(frame.cursor_row, 24);
  EXPECT_EQ(frame.cursor_column, 0);
  // A snapshot compared with itself gives no cells at all.
  EXPECT_TRUE(RenderFrame(&after, after, ColourDepth::kEight).cells.empty());
}

struct StyleCase {
  uint8_t attribute;
  ColourDepth depth;
  // In the order foreground, background, bold, blink, inverse.
  TerminalStyle style;
};

TEST(AttributeColours, StylesAtEachColourDepth) {
  // The PC counts blue as 1 and red as 4, the terminal the other way round, so bits 0 and 2 of
  // each colour swap. For 0x4E the foreground 0xE becomes 8 + 3 = 11 and the background 4 becomes
  // 1. Bit 7 is blink and never a bright background: 0xF0 gives background 7.
  const StyleCase cases[] = {
      {0x07, ColourDepth::kSixteen, {7, 0, false, false, false}},
      {0x1F, ColourDepth::kSixteen, {15, 4, false, false, false}},  // bright white on blue
      {0x4E, ColourDepth::kSixteen, {11, 1, false, false, false}},  // yellow on red
      {0x8C, ColourDepth::kSixteen, {9, 0, false, true, false}},    // blinking light red
      {0xF0, ColourDepth::kSixteen, {0, 7, false, true, false}},    // blink bit, grey background
      {0x1F, ColourDepth::kEight, {7, 4, true, false, false}},      // bright as bold
      {0x36, ColourDepth::kEight, {3, 6, false, false, false}},     // brown on cyan
      {0x70, ColourDepth::kNone, {7, 0, false, false, true}},       // inverse video
      {0x0F, ColourDepth::kNone, {7, 0, true, false, false}},
  };
  for (const StyleCase& c : cases) {
    // The attribute is widened to int because a uint8_t would be printed as a character, even with
    // std::hex.
    EXPECT_EQ(StyleOfAttribute(c.attribute, c.depth), c.style) << std::hex << int{c.attribute};
  }
  // Eight backgrounds for each foreground keep the pair numbers apart; without colour the pair is
  // 0.
  EXPECT_EQ(ColourPairOf({15, 4}, ColourDepth::kSixteen), 15 * 8 + 4);
  EXPECT_EQ(ColourPairOf({7, 0, false, false, true}, ColourDepth::kNone), 0);
}

TEST(Cp437, SymbolsBoxesAndRoundTrip) {
  EXPECT_EQ(Cp437ToUnicode(0x01), U'\u263A');
  EXPECT_EQ(Cp437ToUnicode(0x0F), U'\u263C');
  EXPECT_EQ(Cp437ToUnicode(0x1B), U'\u2190');
  EXPECT_EQ(Cp437ToUnicode(0x7F), U'\u2302');
  EXPECT_EQ(Cp437ToUnicode(0xB3), U'\u2502');
  EXPECT_EQ(Cp437ToUnicode(0xDB), U'\u2588');
  EXPECT_EQ(Cp437ToUnicode(0xE1), U'\u00DF');
  EXPECT_EQ(Cp437ToUnicode('A'), U'A');
  // Every byte but the blank-looking 00h has a glyph of its own.
  for (int b = 1; b < 256; ++b) {
    EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(static_cast<uint8_t>(b))), b) << b;
  }
  std::string utf8;
  // U+2554 needs three bytes: its bits split into 2h, 15h and 14h, giving E2h, 95h and 94h.
  AppendUtf8(U'\u2554', utf8);
  EXPECT_EQ(utf8, "\xE2\x95\x94");
}

}  // namespace
}  // namespace fossilkit::frontend
