// SPDX-License-Identifier: MIT
// The control sequences a terminal understands, as the front end needs
// them: taken from terminfo for the real terminal, fixed ANSI codes for
// tests.
#pragma once

#include <string>

#include "platform/frontend/attribute_colours.h"

namespace fossilkit::frontend {

class TerminalCodes {
 public:
  virtual ~TerminalCodes() = default;
  virtual std::string MoveTo(int row, int column) const = 0;
  // Sets exactly this style (everything else off).
  virtual std::string Style(const TerminalStyle& style) const = 0;
  virtual std::string Clear() const = 0;
  virtual std::string Enter() const = 0;  // alternate screen, cursor shown
  virtual std::string Leave() const = 0;  // attributes off, cursor shown, main screen
  virtual std::string Bell() const = 0;
  virtual ColourDepth depth() const = 0;
  // Writing the bottom-right cell scrolls the screen (auto margins without
  // the newline glitch).
  virtual bool last_cell_scrolls() const = 0;
};

// xterm's codes with 16 colours, fixed: what the tests compare against.
class AnsiCodes : public TerminalCodes {
 public:
  explicit AnsiCodes(ColourDepth depth = ColourDepth::kSixteen) : depth_(depth) {}
  std::string MoveTo(int row, int column) const override;
  std::string Style(const TerminalStyle& style) const override;
  std::string Clear() const override { return "\x1b[H\x1b[2J"; }
  std::string Enter() const override { return "\x1b[?1049h\x1b[?25h"; }
  std::string Leave() const override { return "\x1b[0m\x1b[?25h\x1b[?1049l"; }
  std::string Bell() const override { return "\a"; }
  ColourDepth depth() const override { return depth_; }
  bool last_cell_scrolls() const override { return false; }

 private:
  ColourDepth depth_;
};

}  // namespace fossilkit::frontend
