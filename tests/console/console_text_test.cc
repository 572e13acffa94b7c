// SPDX-License-Identifier: MIT
// Writing texts: line fit, line ends, control characters; upper case and
// position of a text.
#include <gtest/gtest.h>

#include <string>

#include "demo/console.h"
#include "tests/console/console_fixture.h"

namespace console {
namespace {

using CursorAt = std::pair<int, int>;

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
  WriteLine();
  EXPECT_EQ(Cursor(), CursorAt(1, 0));
  WriteLine();
  EXPECT_EQ(Cursor(), CursorAt(2, 0));
}

TEST_F(WriteTest, LineFit) {
  const struct {
    const char* name;
    int start_column;
    int length;
    CursorAt first_glyph;  // where the item's first character lands
  } kCases[] = {
      {"fits exactly to column 80", 70, 10, {0, 70}},
      {"one too long moves to the next line", 71, 10, {1, 0}},
      {"longer than a line from column 1 stays", 0, 100, {0, 0}},
      {"longer than a line elsewhere moves first", 5, 100, {1, 0}},
      {"empty item never moves", 79, 0, {0, 79}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Write(std::string(c.start_column, '-'));
    Write(std::string(c.length, 'x'));
    if (c.length > 0) {
      EXPECT_EQ(screen().At(c.first_glyph.first, c.first_glyph.second).glyph, 'x');
      if (c.first_glyph.second > 0) {
        EXPECT_EQ(screen().At(c.first_glyph.first, c.first_glyph.second - 1).glyph, '-');
      }
    } else {
      EXPECT_EQ(Cursor(), c.first_glyph);
    }
  }
}

TEST_F(WriteTest, LongItemFromColumnOneContinuesOnTheNextLine) {
  Write(std::string(100, 'x'));
  EXPECT_EQ(screen().RowText(0), std::string(80, 'x'));
  EXPECT_EQ(screen().RowText(1), std::string(20, 'x'));
  EXPECT_EQ(Cursor(), CursorAt(1, 20));
}

TEST_F(WriteTest, NumbersCountTheirBlanks) {
  Write(std::string(76, '-'));
  Write(IntegerForm(12));  // " 12 " needs 4 columns: fits
  EXPECT_EQ(screen().RowText(0), std::string(76, '-') + " 12");
  Write(IntegerForm(5));  // " 5 " needs 3 of the 0 left
  EXPECT_EQ(screen().RowText(1), " 5");
}

TEST_F(WriteTest, EightyCharactersAndALineEndTakeOneLine) {
  WriteLine(std::string(80, 'a'));
  WriteLine("b");
  EXPECT_EQ(screen().Text(), std::string(80, 'a') + "\nb\n");
  // A following item also counts the full line as used.
  SetUp();
  Write(std::string(80, 'a'));
  Write("b");
  EXPECT_EQ(screen().RowText(1), "b");
}

TEST_F(WriteTest, EndingTheLastLineScrolls) {
  for (int i = 0; i < 25; ++i) WriteLine(IntegerForm(i));
  EXPECT_EQ(screen().RowText(0), " 1");
  EXPECT_EQ(screen().RowText(23), " 24");
  EXPECT_EQ(Cursor(), CursorAt(24, 0));
}

TEST_F(WriteTest, TabGoesToTheNextStopWithAtLeastOneBlank) {
  const struct {
    int start_column;
    int end_column;
  } kCases[] = {{0, 8}, {1, 8}, {7, 8}, {8, 16}, {9, 16}, {15, 16}, {16, 24}, {71, 72}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.start_column);
    SetUp();
    Write(std::string(c.start_column, '-'));
    Write("\tx");
    EXPECT_EQ(screen().RowText(0), std::string(c.start_column, '-') +
                                       std::string(c.end_column - c.start_column, ' ') + "x");
  }
}

TEST_F(WriteTest, TabFromTheLastStopFillsTheLine) {
  Write(std::string(75, '-'));
  Write("\tx");
  EXPECT_EQ(screen().RowText(0), std::string(75, '-'));
  EXPECT_EQ(screen().RowText(1), "x");
}

TEST_F(WriteTest, LineEndsHomeAndClear) {
  Write("ab\rcd\nef");
  EXPECT_EQ(screen().Text(), "ab\ncd\nef\n");
  Write("\x0bZ");
  EXPECT_EQ(screen().RowText(0), "Zb");
  EXPECT_EQ(Cursor(), CursorAt(0, 1));
  Write("\x0c");
  EXPECT_EQ(screen().Text(), "");
  EXPECT_EQ(Cursor(), CursorAt(0, 0));
}

TEST_F(WriteTest, CursorMovesOnePlace) {
  const struct {
    const char* moves;
    CursorAt at;
  } kCases[] = {
      {"\x1c", {5, 11}},
      {"\x1d", {5, 9}},
      {"\x1e", {4, 10}},
      {"\x1f", {6, 10}},
      {"\x1c\x1c\x1f\x1d", {6, 11}},
  };
  for (const auto& c : kCases) {
    SetUp();
    screen().SetCursor(5, 10);
    Write(c.moves);
    EXPECT_EQ(Cursor(), c.at) << testing::PrintToString(c.moves);
  }
  // At the edges the cursor stays on the screen.
  SetUp();
  Write("\x1d\x1e");
  EXPECT_EQ(Cursor(), CursorAt(0, 0));
}

TEST_F(WriteTest, BellSoundsAndWritesNothingOtherCodesAreGlyphs) {
  Write("a\x07" "b");
  EXPECT_EQ(screen().bells(), 1u);
  EXPECT_EQ(screen().RowText(0), "ab");
  EXPECT_EQ(Cursor(), CursorAt(0, 2));
  Write("\x08\x1b\x01\xfe");
  EXPECT_EQ(screen().RowText(0), "ab\x08\x1b\x01\xfe");
  EXPECT_EQ(screen().bells(), 1u);
}

TEST(UpperCase, OnlyLettersAToZChange) {
  EXPECT_EQ(UpperCase("abz AZ 09 [`{ q\xe4\x81"), "ABZ AZ 09 [`{ Q\xe4\x81");
  EXPECT_EQ(UpperCase(""), "");
}

TEST(Position, OneBasedFirstOccurrence) {
  const struct {
    const char* text;
    const char* searched;
    int position;
  } kCases[] = {
      {"123456789ABCDEFGQ", "1", 1}, {"123456789ABCDEFGQ", "Q", 17},
      {"123456789ABCDEFGQ", "q", 0}, {"123456789ABCDEFGQ", "", 1},
      {"", "", 0},                   {"", "A", 0},
      {"abcabc", "ca", 3},           {"ab", "abc", 0},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Position(c.text, c.searched), c.position) << c.text << " / " << c.searched;
  }
}

}  // namespace
}  // namespace console
