// SPDX-License-Identifier: MIT
#include "platform/frontend/text_lines.h"

#include "platform/frontend/cp437.h"

namespace fossilkit::frontend {

// Turns screen cells into UTF-8 text, leaving their attributes out: LineText cuts blanks from the
// right, and ScreenText joins the lines and cuts empty ones from the bottom.
std::string LineText(const console::ScreenLine& line) {
  size_t end = line.size();
  // 00h looks blank on the PC as a space does.
  while (end > 0 && (line[end - 1].glyph == ' ' || line[end - 1].glyph == 0)) --end;
  std::string text;
  for (size_t i = 0; i < end; ++i) AppendUtf8(Cp437ToUnicode(line[i].glyph), text);
  return text;
}

std::string ScreenText(const console::ScreenSnapshot& screen) {
  std::string text;
  size_t kept = 0;
  for (const auto& row : screen.rows) {
    const std::string line = LineText(row);
    text += line;
    text += '\n';
    // Rows "A", "", "B", "" keep the text up to B's line feed; a blank screen keeps nothing.
    if (!line.empty()) kept = text.size();
  }
  text.resize(kept);
  return text;
}

}  // namespace fossilkit::frontend
