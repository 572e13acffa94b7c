// SPDX-License-Identifier: MIT
#include "platform/frontend/attribute_colours.h"

namespace fossilkit::frontend {

namespace {

// The VGA's text palette (the CGA's, dark yellow made brown).
constexpr uint32_t kVgaPalette[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// The levels of each primary in xterm's 6x6x6 colour cube (16-231).
constexpr int kCubeLevels[6] = {0, 95, 135, 175, 215, 255};

// Each helper shifts its channel down to the low byte and masks it, so bits above the 24 of
// 0xRRGGBB have no effect.
int Red(uint32_t rgb) { return static_cast<int>(rgb >> 16) & 0xFF; }
int Green(uint32_t rgb) { return static_cast<int>(rgb >> 8) & 0xFF; }
int Blue(uint32_t rgb) { return static_cast<int>(rgb) & 0xFF; }

// Leaves out the square root, since only the order of distances matters to NearestXterm256(). The
// largest result, 3 * 255 * 255 = 195075, fits an int easily.
int DistanceSquared(uint32_t a, uint32_t b) {
  const int r = Red(a) - Red(b), g = Green(a) - Green(b), bl = Blue(a) - Blue(b);
  return r * r + g * g + bl * bl;
}

// The index must be 16-255: a lower one would make `cube` negative and read outside kCubeLevels.
// The grey ramp runs from 8 at index 232 to 238 at index 255.
uint32_t Xterm256Colour(int index) {
  if (index >= 232) {
    const uint32_t grey = static_cast<uint32_t>(8 + 10 * (index - 232));
    return grey << 16 | grey << 8 | grey;
  }
  const int cube = index - 16;
  // The cube offset is a three-digit base-6 number, red first. Index 124 gives 108, digits 3, 0,
  // 0, so the colour is 0xAF0000.
  return static_cast<uint32_t>(kCubeLevels[cube / 36]) << 16 |
         static_cast<uint32_t>(kCubeLevels[cube / 6 % 6]) << 8 |
         static_cast<uint32_t>(kCubeLevels[cube % 6]);
}

struct ColourChoiceRow {
  std::string_view name;
  ColourDepth depth;
};

constexpr ColourChoiceRow kColourChoices[] = {
    {"vga", ColourDepth::kTrueColour},
    {"256", ColourDepth::k256},
    {"16", ColourDepth::kSixteen},
};

}  // namespace

// The match is exact and case-sensitive. kEight and kNone have no row, so no name selects them.
std::optional<ColourDepth> ParseColourChoice(std::string_view name) {
  for (const ColourChoiceRow& row : kColourChoices)
    if (row.name == name) return row.depth;
  return std::nullopt;
}

// The two orders swap red and blue, bits 0 and 2, while the bright bit passes through: PC 12 has
// low bits 4, which map to 1, and adding 8 gives 9.
int AnsiColourOfPc(int pc_colour) {
  static constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kAnsiOfPc[pc_colour & 7] + (pc_colour & 8);
}

uint32_t VgaColourOfPc(int pc_colour) { return kVgaPalette[pc_colour & 15]; }

int NearestXterm256(uint32_t rgb) {
  int best = 16;
  for (int index = 17; index < 256; ++index) {
    // The strict comparison keeps the lowest index on a tie. For 0xAA0000 the winner is 124
    // (0xAF0000), at a squared distance of 25.
    if (DistanceSquared(Xterm256Colour(index), rgb) < DistanceSquared(Xterm256Colour(best), rgb))
      best = index;
  }
  return best;
}

TerminalStyle StyleOfAttribute(uint8_t attribute, ColourDepth depth) {
  const int pc_foreground = attribute & 0x0F;
  // Only three bits belong to the background, as bit 7 is blink, so it stays within 0-7 and is
  // never bright.
  const int pc_background = (attribute >> 4) & 0x07;
  TerminalStyle style;
  style.blink = (attribute & 0x80) != 0;
  switch (depth) {
    case ColourDepth::kTrueColour:
      style.foreground = static_cast<int>(VgaColourOfPc(pc_foreground));
      style.background = static_cast<int>(VgaColourOfPc(pc_background));
      break;
    case ColourDepth::k256:
      style.foreground = NearestXterm256(VgaColourOfPc(pc_foreground));
      style.background = NearestXterm256(VgaColourOfPc(pc_background));
      break;
    case ColourDepth::kSixteen:
      // Attribute 1Eh, yellow on blue, becomes foreground 11 and background 4.
      style.foreground = AnsiColourOfPc(pc_foreground);
      style.background = AnsiColourOfPc(pc_background);
      break;
    case ColourDepth::kEight:
      // The bright bit is taken off the colour number and carried by bold instead: 1Eh becomes
      // foreground 3 with bold, background 4.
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
  // With backgrounds 0-7 each combination has its own number, up to 15 * 8 + 7 = 127 at 16
  // colours.
  return style.foreground * 8 + style.background;
}

}  // namespace fossilkit::frontend
