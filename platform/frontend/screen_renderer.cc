// SPDX-License-Identifier: MIT
#include "platform/frontend/screen_renderer.h"

#include <cstdio>

#include "platform/frontend/cp437.h"

namespace fossilkit::frontend {

// Compares two snapshots cell by cell and collects the differences, with glyph and style already
// worked out for the terminal; DumpFrame prints the same Frame as text. The cursor is copied even
// when no cell changed, so an empty cell list can still carry a cursor move.
Frame RenderFrame(const console::ScreenSnapshot* previous, const console::ScreenSnapshot& current,
                  ColourDepth depth) {
  Frame frame;
  frame.cursor_row = current.cursor_row;
  frame.cursor_column = current.cursor_column;
  for (int r = 0; r < console::kScreenRows; ++r) {
    for (int c = 0; c < console::kScreenColumns; ++c) {
      const console::Cell cell = current.rows[r][c];
      if (previous != nullptr && previous->rows[r][c] == cell) continue;
      frame.cells.push_back({r, c, Cp437ToUnicode(cell.glyph), cell.attribute,
                             StyleOfAttribute(cell.attribute, depth)});
    }
  }
  return frame;
}

std::string DumpFrame(const Frame& frame) {
  std::string out;
  char line[96];
  for (const CellUpdate& u : frame.cells) {
    std::string utf8;
    AppendUtf8(u.glyph, utf8);
    // A blank with attribute 07h at row 2, column 5 starts "02 05 U+0020 07"; the glyph's own
    // UTF-8 bytes are added after this buffer.
    std::snprintf(line, sizeof line, "%02d %02d U+%04X %02X fg%02d bg%d%s%s%s ", u.row, u.column,
                  static_cast<unsigned>(u.glyph), u.attribute, u.style.foreground,
                  u.style.background, u.style.bold ? " bold" : "", u.style.blink ? " blink" : "",
                  u.style.reverse ? " reverse" : "");
    out += line;
    out += utf8;
    out += '\n';
  }
  std::snprintf(line, sizeof line, "cursor %02d %02d\n", frame.cursor_row, frame.cursor_column);
  out += line;
  return out;
}

}  // namespace fossilkit::frontend
