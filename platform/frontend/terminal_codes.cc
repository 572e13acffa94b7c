// SPDX-License-Identifier: MIT
#include "platform/frontend/terminal_codes.h"

namespace fossilkit::frontend {

namespace {

// Builds cursor and style sequences as strings. Style writes the flags, then takes its colours
// from DirectColourParameters; when that is empty it falls back to the basic colour codes, or to
// no colour at kNone.
std::string Rgb(int rgb) {
  return std::to_string((rgb >> 16) & 0xFF) + ";" + std::to_string((rgb >> 8) & 0xFF) + ";" +
         std::to_string(rgb & 0xFF);
}

}  // namespace

std::string DirectColourParameters(const TerminalStyle& style, ColourDepth depth) {
  switch (depth) {
    case ColourDepth::k256:
      return "38;5;" + std::to_string(style.foreground) + ";48;5;" +
             std::to_string(style.background);
    case ColourDepth::kTrueColour:
      return "38;2;" + Rgb(style.foreground) + ";48;2;" + Rgb(style.background);
    default:
      return {};
  }
}

std::string AnsiCodes::MoveTo(int row, int column) const {
  // The terminal counts from 1, so row 0, column 0 goes out as "1;1".
  return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

std::string AnsiCodes::Style(const TerminalStyle& style) const {
  // The leading 0 resets all attributes, so a flag not added below is off whatever came before.
  std::string s = "\x1b[0";
  if (style.bold) s += ";1";
  if (style.blink) s += ";5";
  if (style.reverse) s += ";7";
  if (const std::string direct = DirectColourParameters(style, depth_); !direct.empty()) {
    s += ";" + direct;
  } else if (depth_ != ColourDepth::kNone) {
    // Foreground 4 gives 34; 12 gives 94, in the bright range.
    s += style.foreground < 8 ? ";" + std::to_string(30 + style.foreground)
                              : ";" + std::to_string(90 + style.foreground - 8);
    s += ";" + std::to_string(40 + style.background);
  }
  return s + "m";
}

}  // namespace fossilkit::frontend
