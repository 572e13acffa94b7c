// SPDX-License-Identifier: MIT
// Writing texts at the cursor: the line fit and the control characters.
#include <string>

#include "demo/console.h"
#include "platform/console/console_devices.h"

namespace console {
namespace {

namespace devices = fossilkit::console;

constexpr int kTabWidth = 8;

// Columns of the current line already written. A held wrap means the whole
// line is used, although the cursor still shows in its last column.
int ColumnsUsed(const devices::TextScreen& screen) {
  return screen.wrap_pending() ? devices::kScreenColumns : screen.cursor_column();
}

void EndLine(devices::TextScreen& screen) {
  // A held wrap is dropped by the carriage return, so exactly 80 characters
  // and a line end take one line, not two.
  screen.CarriageReturn();
  screen.LineFeed();
}

void MoveBy(devices::TextScreen& screen, int rows, int columns) {
  screen.SetCursor(screen.cursor_row() + rows, screen.cursor_column() + columns);
}

void WriteByte(devices::TextScreen& screen, unsigned char c) {
  switch (c) {
    case 0x07:
      screen.Bell();
      break;
    case 0x09:
      // At least one blank, then on to the next of columns 9, 17, 25, ...
      do {
        screen.PutGlyph(' ');
      } while (ColumnsUsed(screen) % kTabWidth != 0);
      break;
    case 0x0A:
    case 0x0D:
      EndLine(screen);
      break;
    case 0x0B:
      screen.SetCursor(0, 0);
      break;
    case 0x0C:
      screen.Clear();
      break;
    case 0x1C:
      MoveBy(screen, 0, 1);
      break;
    case 0x1D:
      MoveBy(screen, 0, -1);
      break;
    case 0x1E:
      MoveBy(screen, -1, 0);
      break;
    case 0x1F:
      MoveBy(screen, 1, 0);
      break;
    default:
      screen.PutGlyph(c);
      break;
  }
}

}  // namespace

void Write(const std::string& item) {
  devices::TextScreen& screen = devices::TheConsole().screen;
  const int used = ColumnsUsed(screen);
  if (used > 0 && used + static_cast<long>(item.size()) > devices::kScreenColumns) EndLine(screen);
  for (char c : item) WriteByte(screen, static_cast<unsigned char>(c));
}

void WriteLine(const std::string& item) {
  Write(item);
  EndLine(devices::TheConsole().screen);
}

std::string UpperCase(const std::string& text) {
  std::string upper = text;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

int Position(const std::string& text, const std::string& searched) {
  if (text.empty()) return 0;
  const size_t at = text.find(searched);
  return at == std::string::npos ? 0 : static_cast<int>(at) + 1;
}

}  // namespace console
