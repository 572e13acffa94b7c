// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "platform/frontend/attribute_colours.h"
#include "platform/frontend/terminal_codes.h"
#include "platform/frontend/terminfo_codes.h"

namespace fossilkit::frontend {
namespace {

// Checks how a PC text attribute becomes a terminal colour sequence, and how the colour depth is
// picked. The first table runs attributes through StyleOfAttribute and AnsiCodes at a given depth
// and compares the exact bytes. The second sets TERM and COLORTERM, loads the terminal's entry and
// compares the depth found, with an explicit choice taking precedence. The last tests look at the
// sequences sent on entering, on leaving and for the title. They depend on the host having entries
// for the terminals named.
struct SgrCase {
  const char* name;
  uint8_t attribute;
  ColourDepth depth;
  const char* sgr;
};

// The low four bits are the foreground, the next three the background, and the top bit blinks: 87h
// is blinking colour 7 on 0, hence the 5 in its sequence. PC and ANSI number colours differently,
// so PC brown, 6, is sent as ANSI 33.
const SgrCase kSgrCases[] = {
    {"BrownVga", 0x06, ColourDepth::kTrueColour, "\x1b[0;38;2;170;85;0;48;2;0;0;0m"},
    {"BrightWhiteOnBlueVga", 0x1F, ColourDepth::kTrueColour,
     "\x1b[0;38;2;255;255;255;48;2;0;0;170m"},
    {"BrownNearestOf256", 0x06, ColourDepth::k256, "\x1b[0;38;5;130;48;5;16m"},
    {"DarkGreyOnGreyFromTheGreyRamp", 0x78, ColourDepth::k256, "\x1b[0;38;5;240;48;5;248m"},
    {"BlinkingGrey256", 0x87, ColourDepth::k256, "\x1b[0;5;38;5;248;48;5;16m"},
    {"BrownAsAnsiYellow", 0x06, ColourDepth::kSixteen, "\x1b[0;33;40m"},
    {"YellowOnRed16", 0x4E, ColourDepth::kSixteen, "\x1b[0;93;41m"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the type's namespace;
// failures then show the row's name instead of raw bytes.
void PrintTo(const SgrCase& c, std::ostream* os) { *os << c.name; }

class AttributeSgr : public ::testing::TestWithParam<SgrCase> {};

TEST_P(AttributeSgr, SendsThePcColourAtEachDepth) {
  const AnsiCodes codes(GetParam().depth);
  EXPECT_EQ(codes.Style(StyleOfAttribute(GetParam().attribute, GetParam().depth)), GetParam().sgr);
}

INSTANTIATE_TEST_SUITE_P(Depths, AttributeSgr, ::testing::ValuesIn(kSgrCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ColourChoice, NamesTheThreeChoicesOnly) {
  EXPECT_EQ(ParseColourChoice("vga"), ColourDepth::kTrueColour);
  EXPECT_EQ(ParseColourChoice("256"), ColourDepth::k256);
  EXPECT_EQ(ParseColourChoice("16"), ColourDepth::kSixteen);
  // The match is case-sensitive.
  EXPECT_EQ(ParseColourChoice("VGA"), std::nullopt);
  EXPECT_EQ(ParseColourChoice(""), std::nullopt);
}

// The real terminal's entry: what it is taken to show, and what entering
// and leaving send.
struct TermCase {
  const char* name;
  const char* term;
  const char* colorterm;  // null: unset
  std::optional<ColourDepth> chosen;
  ColourDepth depth;
};

const TermCase kTermCases[] = {
    {"XtermUnderTruecolor", "xterm-256color", "truecolor", std::nullopt, ColourDepth::kTrueColour},
    {"XtermUnder24bit", "xterm-256color", "24bit", std::nullopt, ColourDepth::kTrueColour},
    {"Xterm256", "xterm-256color", nullptr, std::nullopt, ColourDepth::k256},
    {"PlainXtermEight", "xterm", nullptr, std::nullopt, ColourDepth::kEight},
    {"ChoiceOverTruecolor", "xterm-256color", "truecolor", ColourDepth::kSixteen,
     ColourDepth::kSixteen},
    {"ChoiceBeyondTheEntry", "xterm", nullptr, ColourDepth::kTrueColour, ColourDepth::kTrueColour},
};

void PrintTo(const TermCase& c, std::ostream* os) { *os << c.name; }

// The environment belongs to the whole process, so each test's changes are undone afterwards.
// Tests declared with TEST_F share this fixture but have no parameter, and must not call GetParam.
class TerminfoDepth : public ::testing::TestWithParam<TermCase> {
 protected:
  void SetUp() override {
    // The value is copied because a later setenv may invalidate the pointer getenv returned.
    if (const char* t = getenv("TERM")) saved_term_ = t;
    if (const char* c = getenv("COLORTERM")) saved_colorterm_ = c;
  }
  void TearDown() override {
    UnloadTerminfoCodes();
    Restore("TERM", saved_term_);
    Restore("COLORTERM", saved_colorterm_);
  }
  // An empty optional removes the variable, which is not the same as setting it to an empty
  // string.
  static void Restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  std::optional<std::string> saved_term_, saved_colorterm_;
};

TEST_P(TerminfoDepth, TakesTheMostTheTerminalSaysOrTheChoice) {
  const TermCase& c = GetParam();
  setenv("TERM", c.term, 1);
  // A row without a COLORTERM removes the one inherited from the host, which could otherwise raise
  // the depth.
  Restore("COLORTERM", c.colorterm ? std::optional<std::string>(c.colorterm) : std::nullopt);
  EXPECT_EQ(LoadTerminfoCodes(STDERR_FILENO, c.chosen)->depth(), c.depth);
}

INSTANTIATE_TEST_SUITE_P(Terminals, TerminfoDepth, ::testing::ValuesIn(kTermCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TerminfoDepth, XtermAltKeysAsEscapeAndTheTitleStackedWhileInside) {
  setenv("TERM", "xterm-256color", 1);
  const auto codes = LoadTerminfoCodes(STDERR_FILENO);
  EXPECT_NE(codes->Enter().find("\x1b[?1036h"), std::string::npos);
  EXPECT_NE(codes->Enter().find("\x1b[22;0t"), std::string::npos);
  EXPECT_NE(codes->Leave().find("\x1b[?1036l"), std::string::npos);
  // The title is cleared, then the one saved put back, after the main screen returns.
  const std::string leave = codes->Leave();
  // Twelve is the length of the expected ending: 5 bytes to clear the title and 7 to restore the
  // saved one.
  EXPECT_EQ(leave.substr(leave.size() - 12), "\x1b]0;\a\x1b[23;0t");
  EXPECT_EQ(codes->Title("run"), "\x1b]0;run\a");
}

TEST_F(TerminfoDepth, TmuxTitleThroughItsStatusLineCodes) {
  setenv("TERM", "tmux-256color", 1);
  const auto codes = LoadTerminfoCodes(STDERR_FILENO);
  EXPECT_NE(codes->Enter().find("\x1b[?1036h"), std::string::npos);
  // No title is pushed on entry here, unlike under xterm.
  EXPECT_EQ(codes->Enter().find("\x1b[22;0t"), std::string::npos);
  EXPECT_EQ(codes->Title("run"), "\x1b]0;run\a");
}

TEST_F(TerminfoDepth, NoTitleWhereTheTerminalHasNone) {
  setenv("TERM", "vt100", 1);
  EXPECT_EQ(LoadTerminfoCodes(STDERR_FILENO)->Title("run"), "");
}

}  // namespace
}  // namespace fossilkit::frontend
