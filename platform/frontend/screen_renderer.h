// SPDX-License-Identifier: MIT
// What the terminal is sent for a screen: the cells that changed since the
// last frame, each with its glyph and style, and the cursor. A pure function,
// so that what a terminal gets can be checked without one.
#pragma once

#include <string>
#include <vector>

#include "platform/console/text_screen.h"
#include "platform/frontend/attribute_colours.h"

namespace fossilkit::frontend {

struct CellUpdate {
  int row = 0;
  int column = 0;
  char32_t glyph = U' ';
  uint8_t attribute = 0x07;
  TerminalStyle style;
};

struct Frame {
  std::vector<CellUpdate> cells;  // in reading order
  int cursor_row = 0;
  int cursor_column = 0;
};

// The updates that turn `previous` into `current`; every cell when there is
// no previous frame (the first draw, or after the terminal was cleared).
Frame RenderFrame(const console::ScreenSnapshot* previous, const console::ScreenSnapshot& current,
                  ColourDepth depth);

// One line per cell update, "row col U+XXXX attr fg bg flags", for
// reference dumps.
std::string DumpFrame(const Frame& frame);

}  // namespace fossilkit::frontend
