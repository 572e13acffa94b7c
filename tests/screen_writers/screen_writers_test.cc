// SPDX-License-Identifier: MIT
// The ANSI writer and the BIOS teletype: byte strings in, screen cells,
// cursor, attribute and bells out.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/console/ansi_writer.h"
#include "platform/console/bios_teletype.h"
#include "platform/console/text_screen.h"

namespace fossilkit::console {
namespace {

// Feeds byte strings to one of two screen writers and compares the resulting text screen with a
// table of expected cells, cursor, attribute and bell count. Each table row becomes its own
// parameterised test with a fresh screen, and the enumerator chosen here decides whether its bytes
// go to a stateful AnsiWriter object or to the BiosTeletype function. A second test takes no table
// row: it decodes one text whole, then again for every pair of cut points, and demands the same
// screen each time. Expected positions count from 0, while the positions inside the escape
// sequences count from 1.
enum class Writer { kAnsi, kBios };

// A run of glyphs in one attribute, from (row, column) rightwards.
struct Glyphs {
  // Zero-based, as the screen is read: the sequence ESC[5;10H names row 5, column 10, and its
  // glyph is expected at row 4, column 9.
  int row;
  int column;
  // One byte per cell. The check adds the byte's index to the column and never moves to the next
  // row, so a run must fit between its column and column 79.
  std::string text;
  uint8_t attribute = kDefaultAttribute;
};

// The table fills these fields by position, so their order matters, and a row that needs a late
// field must spell out the ones before it: ControlBytes repeats both default attributes only to
// reach its bell count of 1.
struct Case {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores, or GoogleTest rejects it.
  const char* name;
  Writer writer;
  std::string input;
  // Only the cells listed here are looked at. An empty list leaves just the cursor, attribute and
  // bells to be checked, as in LongestSequenceObeyed.
  std::vector<Glyphs> cells;
  int cursor_row;
  int cursor_column;
  uint8_t attribute = kDefaultAttribute;  // the screen's afterwards
  // Put on the screen directly, past the writer. With 1Eh before, ESC[31m gives 1Ch: the blue
  // background and the intensity stay and only the foreground changes.
  uint8_t attribute_before = kDefaultAttribute;
  uint64_t bells = 0;
};

// Kept apart from the text that follows because a hex escape takes in every hex digit after it:
// "\x1bA" in one literal would not be ESC and then 'A'. Being a std::string, it also lets + join
// the literals.
const std::string kEsc = "\x1b";
// The demonstration's colour text, 37 bytes.
const std::string kColourText =
    kEsc + "[1;37mThis is " + kEsc + "[33mANSI" + kEsc + "[34m????" + kEsc + "[0m";

// The count must not be negative, since it is converted to an unsigned length.
std::string Repeat(char c, int n) { return std::string(n, c); }

// The screen is 25 rows of 80 columns, so row 24 and column 79 are the last. An attribute byte
// holds blink (80h), the background in the next three bits, intensity (08h) and the foreground:
// 1;5;32;44 gives 80h + 10h + 08h + 02h = 9Ah. Tab stops lie every 8 columns, and a tab on a stop
// goes on to the next: in TabWritesBlanksToNextStop the seven 'c's end at column 23, the tab fills
// 24 to 31 and 'D' lands on 32.
const Case kCases[] = {
    // The demonstration text. Bold stays on through the colour changes, so
    // "ANSI" is bright yellow (PC 0Eh) and "????" bright blue (09h).
    {"ColourText",
     Writer::kAnsi,
     kColourText,
     {{0, 0, "This is ", 0x0F}, {0, 8, "ANSI", 0x0E}, {0, 12, "????", 0x09}, {0, 16, " "}},
     0,
     16},
    {"EmptyParameterListResets",
     Writer::kAnsi,
     kEsc + "[31mA" + kEsc + "[mB",
     {{0, 0, "A", 0x04}, {0, 1, "B"}},
     0,
     2},
    {"SeveralRenditionsAtOnce",
     Writer::kAnsi,
     kEsc + "[1;5;32;44mX",
     {{0, 0, "X", 0x9A}},
     0,
     1,
     0x9A},
    {"AnsiColourOrderToPc",
     Writer::kAnsi,
     kEsc + "[30;47m0" + kEsc + "[31;46m1" + kEsc + "[32;45m2" + kEsc + "[33;44m3" + kEsc +
         "[34;43m4" + kEsc + "[35;42m5" + kEsc + "[36;41m6" + kEsc + "[37;40m7",
     {{0, 0, "0", 0x70},
      {0, 1, "1", 0x34},
      {0, 2, "2", 0x52},
      {0, 3, "3", 0x16},
      {0, 4, "4", 0x61},
      {0, 5, "5", 0x25},
      {0, 6, "6", 0x43},
      {0, 7, "7", 0x07}},
     0,
     8},
    {"OffSwitchesAndDefaults",
     Writer::kAnsi,
     kEsc + "[1;5;33;41m" + kEsc + "[22;25;39;49mX",
     {{0, 0, "X"}},
     0,
     1},
    {"UnknownRenditionIgnored",
     Writer::kAnsi,
     kEsc + "[4;31;99mX",
     {{0, 0, "X", 0x04}},
     0,
     1,
     0x04},
    {"ReverseSwapsColoursKeepsIntensity",
     Writer::kAnsi,
     kEsc + "[31;42;7mX" + kEsc + "[27mY" + kEsc + "[0;1;7mZ",
     {{0, 0, "X", 0x42}, {0, 1, "Y", 0x24}, {0, 2, "Z", 0x78}},
     0,
     3,
     0x78},
    {"ColourChosenWhileReversed",
     Writer::kAnsi,
     kEsc + "[7m" + kEsc + "[34mX",
     {{0, 0, "X", 0x10}},
     0,
     1,
     0x10},
    {"ConcealedAndShownAgain",
     Writer::kAnsi,
     kEsc + "[1;31;44;8mX" + kEsc + "[28mY",
     {{0, 0, "X", 0x11}, {0, 1, "Y", 0x1C}},
     0,
     2,
     0x1C},
    // Another writer set the attribute after this one last did.
    {"RenditionStartsFromScreenAttribute",
     Writer::kAnsi,
     kEsc + "[31mX",
     {{0, 0, "X", 0x1C}},
     0,
     1,
     0x1C,
     0x1E},

    {"CursorPosition", Writer::kAnsi, kEsc + "[5;10HX", {{4, 9, "X"}}, 4, 10},
    {"CursorPositionDefaults",
     Writer::kAnsi,
     kEsc + "[5;10H" + kEsc + "[HA" + kEsc + "[;5HB" + kEsc + "[3fC" + kEsc + "[0;0fD",
     {{0, 0, "D"}, {0, 4, "B"}, {2, 0, "C"}},
     0,
     1},
    // Clipped to the bottom right cell; the glyph there wraps at once and
    // scrolls.
    {"CursorPositionClipped",
     Writer::kAnsi,
     "T" + kEsc + "[99;200HX",
     {{0, 0, " "}, {23, 79, "X"}},
     24,
     0},
    {"CursorUpClipped", Writer::kAnsi, kEsc + "[3;3H" + kEsc + "[10AX", {{0, 2, "X"}}, 0, 3},
    {"CursorDownClippedNoScroll",
     Writer::kAnsi,
     "T" + kEsc + "[3;3H" + kEsc + "[99BX",
     {{0, 0, "T"}, {24, 2, "X"}},
     24,
     3},
    {"CursorForwardClipped", Writer::kAnsi, kEsc + "[3;3H" + kEsc + "[99CX", {{2, 79, "X"}}, 3, 0},
    {"CursorBackClipped", Writer::kAnsi, kEsc + "[3;3H" + kEsc + "[99DX", {{2, 0, "X"}}, 2, 1},
    {"CursorMovesDefaultToOne",
     Writer::kAnsi,
     kEsc + "[5;5H" + kEsc + "[A" + kEsc + "[0C" + kEsc + "[BA" + kEsc + "[0D" + kEsc + "[DB",
     {{4, 5, "A"}, {4, 4, "B"}},
     4,
     5},
    {"SaveAndRestoreCursor",
     Writer::kAnsi,
     kEsc + "[3;4H" + kEsc + "[s" + kEsc + "[10;10HA" + kEsc + "[uB",
     {{9, 9, "A"}, {2, 3, "B"}},
     2,
     4},
    {"RestoreWithoutSaveGoesHome",
     Writer::kAnsi,
     kEsc + "[3;4H" + kEsc + "[uB",
     {{0, 0, "B"}},
     0,
     1},

    {"EraseDisplayClearsAndHomes",
     Writer::kAnsi,
     "AB" + kEsc + "[44m" + kEsc + "[2J",
     {{0, 0, "  ", 0x17}, {24, 79, " ", 0x17}},
     0,
     0,
     0x17},
    {"EraseDisplayToEnd",
     Writer::kAnsi,
     "ABCD\r\nEFGH" + kEsc + "[1;3H" + kEsc + "[J",
     {{0, 0, "AB    "}, {1, 0, "    "}},
     0,
     2},
    {"EraseDisplayFromStart",
     Writer::kAnsi,
     "ABCD\r\nEFGH\r\nIJ" + kEsc + "[2;2H" + kEsc + "[1J",
     {{0, 0, "    "}, {1, 0, "  GH"}, {2, 0, "IJ"}},
     1,
     1},
    {"EraseLineToEnd",
     Writer::kAnsi,
     "ABCDEF\r\nGH" + kEsc + "[1;3H" + kEsc + "[K",
     {{0, 0, "AB    "}, {1, 0, "GH"}},
     0,
     2},
    {"EraseLineFromStart",
     Writer::kAnsi,
     "ABCDEF" + kEsc + "[1;3H" + kEsc + "[1K",
     {{0, 0, "   DEF"}},
     0,
     2},
    {"EraseWholeLineInAttribute",
     Writer::kAnsi,
     "ABCDEF\r\nGH" + kEsc + "[1;3H" + kEsc + "[42m" + kEsc + "[2K",
     {{0, 0, "  ", 0x27}, {0, 79, " ", 0x27}, {1, 0, "GH"}},
     0,
     2,
     0x27},

    {"ControlBytes",
     Writer::kAnsi,
     "AB\bC\rD\nE\x07",
     {{0, 0, "DC"}, {1, 1, "E"}},
     1,
     2,
     kDefaultAttribute,
     kDefaultAttribute,
     1},
    {"BackspaceStopsAtLeftEdge", Writer::kAnsi, "\bX", {{0, 0, "X"}}, 0, 1},
    {"TabWritesBlanksToNextStop",
     Writer::kAnsi,
     kEsc + "[41m\tA\tB" + Repeat('c', 7) + "\tD",
     {{0, 0, "        A       B", 0x47}, {0, 17, "ccccccc        D", 0x47}},
     0,
     33,
     0x47},
    {"TabAtLineEndWraps",
     Writer::kAnsi,
     Repeat('x', 75) + "\tY",
     {{0, 75, "     "}, {1, 0, "Y"}},
     1,
     1},
    {"HighBytesAreGlyphs", Writer::kAnsi, "\xb0\xdb\x7f", {{0, 0, "\xb0\xdb\x7f"}}, 0, 3},
    {"WrapsAtOnce", Writer::kAnsi, Repeat('A', 80), {{0, 0, Repeat('A', 80)}}, 1, 0},
    {"LineFeedAtBottomScrolls",
     Writer::kAnsi,
     "A" + kEsc + "[25;1HB\n",
     {{0, 0, " "}, {23, 0, "B"}},
     24,
     1},

    {"UnknownFinalDropped", Writer::kAnsi, kEsc + "[5zX" + kEsc + "[6nY", {{0, 0, "XY"}}, 0, 2},
    {"PrivateModeDropped",
     Writer::kAnsi,
     kEsc + "[?7hX" + kEsc + "[=3hY" + kEsc + "[1 qZ",
     {{0, 0, "XYZ"}},
     0,
     3},
    {"EscWithoutBracketDropsEsc",
     Writer::kAnsi,
     kEsc + "AX" + kEsc + kEsc + "[31mY",
     {{0, 0, "AX"}, {0, 2, "Y", 0x04}},
     0,
     3,
     0x04},
    {"ControlByteAbandonsSequence",
     Writer::kAnsi,
     kEsc + "[3\nX",
     {{0, 0, " "}, {1, 0, "X"}},
     1,
     1},
    {"EscRestartsSequence",
     Writer::kAnsi,
     kEsc + "[3" + kEsc + "[32mX",
     {{0, 0, "X", 0x02}},
     0,
     1,
     0x02},
    {"ParameterTooLargeDropsSequence",
     Writer::kAnsi,
     "A" + kEsc + "[123456HX",
     {{0, 0, "AX"}},
     0,
     2},
    {"TooManyParametersDropsSequence",
     Writer::kAnsi,
     kEsc + "[" + Repeat(';', 20) + "31mX",
     {{0, 0, "X"}},
     0,
     1},
    // ESC, '[', 29 parameter bytes and the final byte: 32 bytes, obeyed.
    {"LongestSequenceObeyed", Writer::kAnsi, kEsc + "[" + Repeat('0', 28) + "5H", {}, 4, 0},
    // One byte more: the 33rd byte (the 'H') ends the sequence and is shown.
    {"OverlongSequenceAbandoned",
     Writer::kAnsi,
     kEsc + "[" + Repeat('0', 29) + "5HX",
     {{0, 0, "HX"}},
     0,
     2},

    {"BiosBell",
     Writer::kBios,
     "A\x07"
     "B",
     {{0, 0, "AB"}},
     0,
     2,
     kDefaultAttribute,
     kDefaultAttribute,
     1},
    {"BiosBackspaceNonDestructive", Writer::kBios, "\bAB\b", {{0, 0, "AB"}}, 0, 1},
    {"BiosCarriageReturnAndLineFeed", Writer::kBios, "AB\rC\nD", {{0, 0, "CB"}, {1, 1, "D"}}, 1, 2},
    {"BiosLineFeedAtBottomScrolls",
     Writer::kBios,
     "A" + Repeat('\n', 24) + "B\n",
     {{0, 0, " "}, {23, 1, "B"}},
     24,
     2},
    {"BiosShowsEscAndTabAsGlyphs", Writer::kBios, kEsc + "[31m\tX", {{0, 0, "\x1b[31m\tX"}}, 0, 7},
    {"BiosUsesScreenAttribute", Writer::kBios, "X", {{0, 0, "X", 0x1E}}, 0, 1, 0x1E, 0x1E},
    {"BiosWrapsAtOnce", Writer::kBios, Repeat('A', 80), {{0, 0, Repeat('A', 80)}}, 1, 0},
    {"BiosWrapAtBottomScrolls",
     Writer::kBios,
     Repeat('\n', 24) + Repeat('A', 80) + "B",
     {{23, 0, Repeat('A', 80)}, {24, 0, "B"}},
     24,
     1},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Failures then show the case's name instead of a dump of its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ScreenWriterTest : public ::testing::TestWithParam<Case> {};

TEST_P(ScreenWriterTest, WritesScreen) {
  const Case& c = GetParam();
  TextScreen screen;
  AnsiWriter ansi(screen);
  // Set after the ANSI writer is built, so a case passes only if the writer takes up the screen's
  // attribute later than its construction.
  screen.set_attribute(c.attribute_before);
  for (char ch : c.input) {
    // Where char is signed, B0h would be -80; the cast brings it back to 176.
    const auto byte = static_cast<uint8_t>(ch);
    if (c.writer == Writer::kAnsi) {
      ansi.Write(byte);
    } else {
      BiosTeletype(screen, byte);
    }
  }
  for (const Glyphs& run : c.cells) {
    for (size_t i = 0; i < run.text.size(); ++i) {
      const int column = run.column + static_cast<int>(i);
      const Cell cell = screen.At(run.row, column);
      // The expected byte is cast for the same reason, or high glyphs would never match. EXPECT
      // rather than ASSERT lets one run report all its wrong cells.
      EXPECT_EQ(cell.glyph, static_cast<uint8_t>(run.text[i])) << "at " << run.row << "," << column;
      EXPECT_EQ(cell.attribute, run.attribute) << "at " << run.row << "," << column;
    }
  }
  EXPECT_EQ(screen.cursor_row(), c.cursor_row);
  EXPECT_EQ(screen.cursor_column(), c.cursor_column);
  // Holds for both writers: a glyph in column 79 moves the cursor on at once, so 80 glyphs from
  // the top left leave it at row 1, column 0.
  EXPECT_FALSE(screen.wrap_pending());
  EXPECT_EQ(screen.attribute(), c.attribute);
  EXPECT_EQ(screen.bells(), c.bells);
}

INSTANTIATE_TEST_SUITE_P(Table, ScreenWriterTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The driver hands the writer one byte per call, and a program may print a
// sequence in several texts: every cut into up to three pieces leaves the
// same screen as the whole.
TEST(AnsiWriterSplit, EveryCutOfTheColourTextDecodesTheSame) {
  // Adds a cursor move, reverse video with a colour, and an erase to the 37 bytes, 54 in all, so
  // that the final cursor and attribute differ from a new screen's.
  const std::string text = kColourText + kEsc + "[2;5H" + kEsc + "[7;44mR" + kEsc + "[K";
  TextScreen whole_screen;
  AnsiWriter whole(whole_screen);
  for (char ch : text) whole.Write(static_cast<uint8_t>(ch));
  const ScreenSnapshot expected = whole_screen.Snapshot();

  // Both bounds are inclusive and the cuts may coincide, so pieces can be empty and the uncut text
  // is covered too: 55 * 56 / 2 = 1540 pairs.
  for (size_t first = 0; first <= text.size(); ++first) {
    for (size_t second = first; second <= text.size(); ++second) {
      // New for each pair, so that no cursor, attribute or half-read sequence carries over from
      // the previous one.
      TextScreen screen;
      AnsiWriter writer(screen);
      // Neighbouring entries bound a half-open piece: cuts at 2 and 5 give bytes 0-1, 2-4 and
      // 5-53.
      const size_t cuts[] = {0, first, second, text.size()};
      for (int piece = 0; piece < 3; ++piece) {
        for (size_t i = cuts[piece]; i < cuts[piece + 1]; ++i) {
          writer.Write(static_cast<uint8_t>(text[i]));
        }
      }
      const ScreenSnapshot got = screen.Snapshot();
      // ASSERT ends the test at the first cut that differs, instead of repeating the failure for
      // the pairs after it.
      ASSERT_EQ(got.rows, expected.rows) << "cut at " << first << " and " << second;
      ASSERT_EQ(got.cursor_row, expected.cursor_row) << "cut at " << first << " and " << second;
      ASSERT_EQ(got.cursor_column, expected.cursor_column);
      ASSERT_EQ(screen.attribute(), whole_screen.attribute());
    }
  }
}

}  // namespace
}  // namespace fossilkit::console
