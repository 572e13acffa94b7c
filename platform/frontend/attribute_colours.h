// SPDX-License-Identifier: MIT
// The PC text attribute byte as a terminal shows it: bits 0-3 the
// foreground (bit 3 bright), bits 4-6 the background, bit 7 blink.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace fossilkit::frontend {

// What the terminal can show.
enum class ColourDepth {
  kNone,        // monochrome: bright as bold, a lit background as reverse
  kEight,       // 8 colours: bright foreground as bold
  kSixteen,     // 16 colours: bright foreground as colours 8-15
  k256,         // xterm's 256: the nearest of its fixed colours to the VGA's
  kTrueColour,  // 24-bit colour: the VGA palette exactly
};

// The colours a user may ask for by name (--colours): "vga", "256", "16";
// nullopt for any other name.
std::optional<ColourDepth> ParseColourChoice(std::string_view name);

struct TerminalStyle {
  // In the depth's own terms: ANSI colour numbers up to 16 colours
  // (foreground 0-15, background 0-7), xterm palette indices with 256,
  // 0xRRGGBB with 24-bit colour.
  int foreground = 7;
  int background = 0;
  bool bold = false;
  bool blink = false;
  bool reverse = false;
  friend bool operator==(const TerminalStyle&, const TerminalStyle&) = default;
};

// The terminal's colour number (ANSI order: red is 1, blue is 4) of a PC
// colour number (blue is 1, red is 4), 0-15.
int AnsiColourOfPc(int pc_colour);

// The VGA's colour for PC colour 0-15, as 0xRRGGBB (brown is AA5500h).
uint32_t VgaColourOfPc(int pc_colour);

// The index (16-255) of xterm's colour cube or grey ramp nearest to
// 0xRRGGBB; colours 0-15 are left out, as each terminal sets them its own way.
int NearestXterm256(uint32_t rgb);

TerminalStyle StyleOfAttribute(uint8_t attribute, ColourDepth depth);

// The colour pair a style uses: foreground * 8 + background, so pair 0 is
// black on black (the front end makes the default pair that).
int ColourPairOf(const TerminalStyle& style, ColourDepth depth);

}  // namespace fossilkit::frontend
