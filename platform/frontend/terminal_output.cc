// SPDX-License-Identifier: MIT
#include "platform/frontend/terminal_output.h"

#include "platform/frontend/cp437.h"

namespace fossilkit::frontend {

std::string ComposeFrame(const Frame& frame, const TerminalCodes& codes,
                         std::optional<TerminalStyle>& style) {
  std::string out;
  int row = -1;
  int column = -1;  // where the terminal's cursor is; -1: not known
  for (const CellUpdate& u : frame.cells) {
    const bool last_cell =
        u.row == console::kScreenRows - 1 && u.column == console::kScreenColumns - 1;
    if (last_cell && codes.last_cell_scrolls()) continue;
    if (u.row != row || u.column != column) out += codes.MoveTo(u.row, u.column);
    if (!style || *style != u.style) {
      out += codes.Style(u.style);
      style = u.style;
    }
    AppendUtf8(u.glyph, out);
    row = u.row;
    // After the last column the cursor's place depends on the terminal.
    column = u.column + 1 < console::kScreenColumns ? u.column + 1 : -1;
  }
  out += codes.MoveTo(frame.cursor_row, frame.cursor_column);
  return out;
}

}  // namespace fossilkit::frontend
