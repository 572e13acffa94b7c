// SPDX-License-Identifier: MIT
// Writing texts: line fit, line ends, control characters; upper case and
// position of a text.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "demo/console.h"
#include "tests/console/console_fixture.h"

namespace console {
namespace {

using CursorAt = std::pair<int, int>;

// Checks what Write and WriteLine leave on a screen of 25 rows and 80 columns, reading back the
// glyphs, row texts, cursor and bell count. Line fit, tabs and cursor moves run as tables of
// cases, each starting on a fresh screen with the cursor first brought to its start position.
// UpperCase and Position work on strings alone and need no console.
class WriteTest : public tests::ConsoleTest {};

TEST_F(WriteTest, WritesAtTheCursorAndEndsTheLine) {
  Write("Select: ");
  EXPECT_EQ(Cursor(), CursorAt(0, 8));
  WriteLine("Q");
  WriteLine();
  WriteLine("-- Demo Menu --");
  EXPECT_EQ(screen().Text(), "Select: Q\n\n-- Demo Menu --\n");
  EXPECT_EQ(Cursor(), CursorAt(3, 0));
}

TEST_F(WriteTest, EmptyLineEndClosesAnOpenLineOnly) {
  Write("abc");
  // Only ends the row holding "abc"; the second call finds the cursor at column 0 and leaves an
  // empty row.
  WriteLine();
  EXPECT_EQ(Cursor(), CursorAt(1, 0));
  WriteLine();
  EXPECT_EQ(Cursor(), CursorAt(2, 0));
}

// A test name from a row's description.
template <typename Case>
std::string RowName(const ::testing::TestParamInfo<Case>& info) {
  // Test names may hold only letters, digits and underscores, so "empty item never moves" becomes
  // "empty_item_never_moves".
  std::string name = info.param.name;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

struct LineFitCase {
  const char* name;
  int start_column;
  int length;
  CursorAt first_glyph;  // where the item's first character lands
};

class LineFitTest : public tests::ConsoleTest, public ::testing::WithParamInterface<LineFitCase> {};

TEST_P(LineFitTest, ItemStartsWhereItFits) {
  const LineFitCase& c = GetParam();
  // The dashes bring the cursor to the start column and mark the columns in use.
  Write(std::string(c.start_column, '-'));
  Write(std::string(c.length, 'x'));
  if (c.length > 0) {
    EXPECT_EQ(screen().At(c.first_glyph.first, c.first_glyph.second).glyph, 'x');
    if (c.first_glyph.second > 0) {
      // A dash just before the item shows that it begins right at the old cursor, with no gap.
      EXPECT_EQ(screen().At(c.first_glyph.first, c.first_glyph.second - 1).glyph, '-');
    }
  } else {
    // An empty item leaves no glyph to look for, so the cursor has to tell.
    EXPECT_EQ(Cursor(), c.first_glyph);
  }
}

// The item's end decides: 70 + 10 = 80 still fits, 71 + 10 = 81 moves to the next row. An item of
// 100 fits no row, so it moves only when it does not already start at column 0.
INSTANTIATE_TEST_SUITE_P(
    LineFit, LineFitTest,
    ::testing::Values(LineFitCase{"fits exactly to column 80", 70, 10, {0, 70}},
                      LineFitCase{"one too long moves to the next line", 71, 10, {1, 0}},
                      LineFitCase{"longer than a line from column 1 stays", 0, 100, {0, 0}},
                      LineFitCase{"longer than a line elsewhere moves first", 5, 100, {1, 0}},
                      LineFitCase{"empty item never moves", 79, 0, {0, 79}}),
    RowName<LineFitCase>);

TEST_F(WriteTest, LongItemFromColumnOneContinuesOnTheNextLine) {
  Write(std::string(100, 'x'));
  EXPECT_EQ(screen().RowText(0), std::string(80, 'x'));
  EXPECT_EQ(screen().RowText(1), std::string(20, 'x'));
  EXPECT_EQ(Cursor(), CursorAt(1, 20));
}

TEST_F(WriteTest, NumbersCountTheirBlanks) {
  Write(std::string(76, '-'));
  Write(IntegerForm(12));  // " 12 " needs 4 columns: fits
  // The form's trailing blank takes column 79 but does not show, as RowText leaves out blanks at
  // the end of a row.
  EXPECT_EQ(screen().RowText(0), std::string(76, '-') + " 12");
  Write(IntegerForm(5));  // " 5 " needs 3 of the 0 left
  EXPECT_EQ(screen().RowText(1), " 5");
}

TEST_F(WriteTest, EightyCharactersAndALineEndTakeOneLine) {
  // The 80th character leaves the wrap held, so the line end completes this row instead of adding
  // an empty one.
  WriteLine(std::string(80, 'a'));
  WriteLine("b");
  EXPECT_EQ(screen().Text(), std::string(80, 'a') + "\nb\n");
}

TEST_F(WriteTest, AnItemAfterEightyCharactersCountsTheFullLineAsUsed) {
  Write(std::string(80, 'a'));
  Write("b");
  EXPECT_EQ(screen().RowText(1), "b");
}

TEST_F(WriteTest, EndingTheLastLineScrolls) {
  // The 25th line end comes on row 24 and scrolls by one: " 0 " is lost, " 1 " moves to the top
  // and the cursor stays on the last row.
  for (int i = 0; i < 25; ++i) WriteLine(IntegerForm(i));
  EXPECT_EQ(screen().RowText(0), " 1");
  EXPECT_EQ(screen().RowText(23), " 24");
  EXPECT_EQ(Cursor(), CursorAt(24, 0));
}

struct TabCase {
  int start_column;
  int end_column;
};

class TabTest : public tests::ConsoleTest, public ::testing::WithParamInterface<TabCase> {};

TEST_P(TabTest, GoesToTheNextStopWithAtLeastOneBlank) {
  const TabCase& c = GetParam();
  Write(std::string(c.start_column, '-'));
  // The "x" shows where the tab ended: from column 7 it writes one blank, from column 8 a full
  // eight.
  Write("\tx");
  EXPECT_EQ(screen().RowText(0), std::string(c.start_column, '-') +
                                     std::string(c.end_column - c.start_column, ' ') + "x");
}

INSTANTIATE_TEST_SUITE_P(Stops, TabTest,
                         ::testing::Values(TabCase{0, 8}, TabCase{1, 8}, TabCase{7, 8},
                                           TabCase{8, 16}, TabCase{9, 16}, TabCase{15, 16},
                                           TabCase{16, 24}, TabCase{71, 72}),
                         [](const auto& info) {
                           return "from_column_" + std::to_string(info.param.start_column);
                         });

TEST_F(WriteTest, TabFromTheLastStopFillsTheLine) {
  // Column 72 is the last stop, so the tab from 75 fills the remaining five columns and the "x"
  // goes to the next row.
  Write(std::string(75, '-'));
  Write("\tx");
  EXPECT_EQ(screen().RowText(0), std::string(75, '-'));
  EXPECT_EQ(screen().RowText(1), "x");
}

TEST_F(WriteTest, LineEndsHomeAndClear) {
  // A carriage return and a line feed each end the line on their own, so this takes three rows.
  Write("ab\rcd\nef");
  EXPECT_EQ(screen().Text(), "ab\ncd\nef\n");
  // 0Bh homes the cursor without erasing: "Z" replaces "a" and the "b" stays. 0Ch below also
  // clears the screen.
  Write("\x0bZ");
  EXPECT_EQ(screen().RowText(0), "Zb");
  EXPECT_EQ(Cursor(), CursorAt(0, 1));
  Write("\x0c");
  EXPECT_EQ(screen().Text(), "");
  EXPECT_EQ(Cursor(), CursorAt(0, 0));
}

struct CursorMoveCase {
  const char* name;
  CursorAt from;
  const char* moves;
  CursorAt at;
};

class CursorMoveTest : public tests::ConsoleTest,
                       public ::testing::WithParamInterface<CursorMoveCase> {};

TEST_P(CursorMoveTest, MovesOnePlace) {
  const CursorMoveCase& c = GetParam();
  screen().SetCursor(c.from.first, c.from.second);
  Write(c.moves);
  EXPECT_EQ(Cursor(), c.at);
}

// Each code moves one place from where the last one left the cursor: right, right, down, left goes
// from (5, 10) over (5, 12) and (6, 12) to (6, 11).
INSTANTIATE_TEST_SUITE_P(
    Moves, CursorMoveTest,
    ::testing::Values(CursorMoveCase{"right", {5, 10}, "\x1c", {5, 11}},
                      CursorMoveCase{"left", {5, 10}, "\x1d", {5, 9}},
                      CursorMoveCase{"up", {5, 10}, "\x1e", {4, 10}},
                      CursorMoveCase{"down", {5, 10}, "\x1f", {6, 10}},
                      CursorMoveCase{"right right down left", {5, 10}, "\x1c\x1c\x1f\x1d", {6, 11}},
                      // At the edges the cursor stays on the screen.
                      CursorMoveCase{"left and up at the top left", {0, 0}, "\x1d\x1e", {0, 0}}),
    RowName<CursorMoveCase>);

TEST_F(WriteTest, BellSoundsAndWritesNothingOtherCodesAreGlyphs) {
  // The literal is split because "b" is a hex digit and would otherwise become part of the escape.
  Write(
      "a\x07"
      "b");
  EXPECT_EQ(screen().bells(), 1u);
  EXPECT_EQ(screen().RowText(0), "ab");
  EXPECT_EQ(Cursor(), CursorAt(0, 2));
  // Backspace and ESC are drawn as glyphs here; a backspace edits only in ReadLine.
  Write("\x08\x1b\x01\xfe");
  EXPECT_EQ(screen().RowText(0), "ab\x08\x1b\x01\xfe");
  EXPECT_EQ(screen().bells(), 1u);
}

TEST(UpperCase, OnlyLettersAToZChange) {
  // Covers the neighbours of the letter ranges and bytes above 7Fh, which must pass unchanged.
  EXPECT_EQ(UpperCase("abz AZ 09 [`{ q\xe4\x81"), "ABZ AZ 09 [`{ Q\xe4\x81");
  EXPECT_EQ(UpperCase(""), "");
}

TEST(Position, OneBasedFirstOccurrence) {
  // An empty searched text is found at 1, except in an empty text, where the result is 0 as for no
  // match. Case counts: "Q" is at 17, "q" is not found.
  const struct {
    const char* text;
    const char* searched;
    int position;
  } kCases[] = {
      {"123456789ABCDEFGQ", "1", 1},
      {"123456789ABCDEFGQ", "Q", 17},
      {"123456789ABCDEFGQ", "q", 0},
      {"123456789ABCDEFGQ", "", 1},
      {"", "", 0},
      {"", "A", 0},
      {"abcabc", "ca", 3},
      {"ab", "abc", 0},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Position(c.text, c.searched), c.position) << c.text << " / " << c.searched;
  }
}

}  // namespace
}  // namespace console
