// SPDX-License-Identifier: MIT
#include "platform/frontend/attribute_colours.h"

namespace fossilkit::frontend {

int AnsiColourOfPc(int pc_colour) {
  static constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kAnsiOfPc[pc_colour & 7] + (pc_colour & 8);
}

TerminalStyle StyleOfAttribute(uint8_t attribute, ColourDepth depth) {
  const int pc_foreground = attribute & 0x0F;
  const int pc_background = (attribute >> 4) & 0x07;
  TerminalStyle style;
  style.blink = (attribute & 0x80) != 0;
  switch (depth) {
    case ColourDepth::kSixteen:
      style.foreground = AnsiColourOfPc(pc_foreground);
      style.background = AnsiColourOfPc(pc_background);
      break;
    case ColourDepth::kEight:
      style.foreground = AnsiColourOfPc(pc_foreground & 7);
      style.background = AnsiColourOfPc(pc_background);
      style.bold = (pc_foreground & 8) != 0;
      break;
    case ColourDepth::kNone:
      style.foreground = 7;
      style.background = 0;
      style.bold = (pc_foreground & 8) != 0;
      // Dark text on a lit background (the PC's inverse video) reads as
      // reverse; black on black stays blank.
      style.reverse = pc_background != 0;
      break;
  }
  return style;
}

int ColourPairOf(const TerminalStyle& style, ColourDepth depth) {
  if (depth == ColourDepth::kNone) return 0;
  return style.foreground * 8 + style.background;
}

}  // namespace fossilkit::frontend
