// SPDX-License-Identifier: MIT
// The control sequences a terminal understands, as the front end needs
// them: taken from terminfo for the real terminal, fixed ANSI codes for
// tests.
#pragma once

#include <string>

#include "platform/frontend/attribute_colours.h"

namespace fossilkit::frontend {

// xterm's private mode 1036: with it set, Alt+X arrives as ESC x, which the
// key decoder reads without guessing; terminals without it ignore both.
inline constexpr const char* kMetaSendsEscapeOn = "\x1b[?1036h";
inline constexpr const char* kMetaSendsEscapeOff = "\x1b[?1036l";
// xterm's title stack (window operations 22 and 23, icon and window title).
inline constexpr const char* kTitleSaved = "\x1b[22;0t";
inline constexpr const char* kTitleRestored = "\x1b[23;0t";

// The SGR parameters that set a style's colours where the terminal takes
// them as numbers of its own (256 colours: "38;5;N;48;5;N") or as
// 24-bit values ("38;2;R;G;B;48;2;R;G;B"); empty at other depths, whose
// colours go through the terminal's own colour codes.
std::string DirectColourParameters(const TerminalStyle& style, ColourDepth depth);

class TerminalCodes {
 public:
  virtual ~TerminalCodes() = default;
  virtual std::string MoveTo(int row, int column) const = 0;
  // Sets exactly this style (everything else off).
  virtual std::string Style(const TerminalStyle& style) const = 0;
  virtual std::string Clear() const = 0;
  // The alternate screen, the cursor shown, Alt+key as ESC and the key
  // (xterm's meta-sends-escape) rather than as a Latin-1 character, and the
  // window title saved where the terminal keeps a stack of them.
  virtual std::string Enter() const = 0;
  // Attributes off, the cursor shown, meta-sends-escape off, the main
  // screen, and the title cleared and the saved one put back.
  virtual std::string Leave() const = 0;
  virtual std::string Bell() const = 0;
  // Sets the window's title; "" for a terminal that has none.
  virtual std::string Title(const std::string& text) const = 0;
  virtual ColourDepth depth() const = 0;
  // Writing the bottom-right cell scrolls the screen (auto margins without
  // the newline glitch).
  virtual bool last_cell_scrolls() const = 0;
};

// xterm's codes, 16 colours unless told otherwise, fixed: what the tests compare against.
class AnsiCodes : public TerminalCodes {
 public:
  explicit AnsiCodes(ColourDepth depth = ColourDepth::kSixteen) : depth_(depth) {}
  std::string MoveTo(int row, int column) const override;
  std::string Style(const TerminalStyle& style) const override;
  std::string Clear() const override { return "\x1b[H\x1b[2J"; }
  std::string Enter() const override {
    return "\x1b[?1049h\x1b[?25h" + std::string(kMetaSendsEscapeOn) + kTitleSaved;
  }
  std::string Leave() const override {
    return "\x1b[0m\x1b[?25h" + std::string(kMetaSendsEscapeOff) + "\x1b[?1049l" + Title("") +
           kTitleRestored;
  }
  std::string Bell() const override { return "\a"; }
  std::string Title(const std::string& text) const override { return "\x1b]0;" + text + "\a"; }
  ColourDepth depth() const override { return depth_; }
  bool last_cell_scrolls() const override { return false; }

 private:
  ColourDepth depth_;
};

}  // namespace fossilkit::frontend
