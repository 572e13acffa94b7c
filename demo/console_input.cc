// SPDX-License-Identifier: MIT
// Reading the keyboard: the key poll and the typed line.
#include <cstdint>
#include <optional>
#include <string>

#include "demo/console.h"
#include "platform/console/console_devices.h"
#include "platform/runtime/idle.h"
#include "platform/runtime/runtime_error.h"
#include "platform/runtime/stop_request.h"

namespace console {
namespace {

namespace devices = fossilkit::console;

constexpr size_t kMaxLineLength = 255;
constexpr char kBackspace = 0x08;
constexpr char kEnter = 0x0D;

uint8_t CharacterCode(uint16_t key) { return key & 0xFF; }
uint8_t ScanCode(uint16_t key) { return key >> 8; }

// Extended keys carry character code 0, or E0h beside a scan code for the
// grey keys of an enhanced keyboard; E0h without one is a typed character.
bool IsExtended(uint16_t key) {
  const uint8_t c = CharacterCode(key);
  return c == 0 || (c == 0xE0 && ScanCode(key) != 0);
}

// Takes back the last echoed character: the cell before the cursor, on the
// line above when the cursor stands in column 1.
void EraseBehindCursor(devices::TextScreen& screen) {
  int row = screen.cursor_row();
  int column = screen.cursor_column();
  if (!screen.wrap_pending()) {
    if (column > 0) {
      --column;
    } else if (row > 0) {
      --row;
      column = devices::kScreenColumns - 1;
    } else {
      return;
    }
  }
  screen.Set(row, column, devices::Cell{' ', screen.attribute()});
  screen.SetCursor(row, column);
}

}  // namespace

std::string KeyPoll() {
  fossilkit::runtime::ThrowIfStopRequested();
  devices::Keyboard& keyboard = devices::TheConsole().keyboard;
  keyboard.ThrowIfExhausted();
  const std::optional<uint16_t> key = keyboard.Take();
  if (!key) {
    fossilkit::runtime::NoteIdlePoll();
    return {};
  }
  fossilkit::runtime::NoteBusyPoll();
  if (IsExtended(*key)) return std::string{'\0', static_cast<char>(ScanCode(*key))};
  return std::string(1, static_cast<char>(CharacterCode(*key)));
}

std::string ReadLine() {
  devices::ConsoleDevices& console = devices::TheConsole();
  std::string line;
  for (;;) {
    const uint16_t key = console.keyboard.WaitTake();
    if (IsExtended(key)) continue;
    const char c = static_cast<char>(CharacterCode(key));
    if (c == kEnter) {
      WriteLine();
      return line;
    }
    if (c == kBackspace) {
      if (!line.empty()) {
        line.pop_back();
        EraseBehindCursor(console.screen);
      }
      continue;
    }
    if (line.size() >= kMaxLineLength) {
      console.screen.Bell();
      continue;
    }
    line.push_back(c);
    Write(std::string(1, c));
  }
}

}  // namespace console
