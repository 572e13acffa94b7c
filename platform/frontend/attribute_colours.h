// SPDX-License-Identifier: MIT
// The PC text attribute byte as a terminal shows it: bits 0-3 the
// foreground (bit 3 bright), bits 4-6 the background, bit 7 blink.
#pragma once

#include <cstdint>

namespace fossilkit::frontend {

// What the terminal can show.
enum class ColourDepth {
  kNone,     // monochrome: bright as bold, a lit background as reverse
  kEight,    // 8 colours: bright foreground as bold
  kSixteen,  // 16 colours: bright foreground as colours 8-15
};

struct TerminalStyle {
  int foreground = 7;  // terminal colour number (ANSI order), 0-15
  int background = 0;  // 0-7
  bool bold = false;
  bool blink = false;
  bool reverse = false;
  friend bool operator==(const TerminalStyle&, const TerminalStyle&) = default;
};

// The terminal's colour number (ANSI order: red is 1, blue is 4) of a PC
// colour number (blue is 1, red is 4), 0-15.
int AnsiColourOfPc(int pc_colour);

TerminalStyle StyleOfAttribute(uint8_t attribute, ColourDepth depth);

// The colour pair a style uses: foreground * 8 + background, so pair 0 is
// black on black (the front end makes the default pair that).
int ColourPairOf(const TerminalStyle& style, ColourDepth depth);

}  // namespace fossilkit::frontend
