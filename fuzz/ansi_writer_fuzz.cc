// SPDX-License-Identifier: MIT
// Random bytes through both screen writers: the cursor must stay on the
// screen after every byte, no wrap may be left pending, and afterwards the
// ANSI writer must answer a reset and a glyph at once, whatever state the
// bytes left it in.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/console/ansi_writer.h"
#include "platform/console/bios_teletype.h"
#include "platform/console/text_screen.h"

namespace {

using fossilkit::console::AnsiWriter;
using fossilkit::console::BiosTeletype;
using fossilkit::console::Cell;
using fossilkit::console::kDefaultAttribute;
using fossilkit::console::kScreenColumns;
using fossilkit::console::kScreenRows;
using fossilkit::console::TextScreen;

void Fail(const char* what) {
  std::fprintf(stderr, "screen writer fault: %s\n", what);
  std::abort();
}

void CheckCursor(const TextScreen& screen) {
  const int row = screen.cursor_row();
  const int column = screen.cursor_column();
  if (row < 0 || row >= kScreenRows || column < 0 || column >= kScreenColumns) {
    Fail("cursor off the screen");
  }
  if (screen.wrap_pending()) Fail("wrap left pending");
}

// Writes `glyph` and checks it landed where the cursor stood, one line up
// when it filled the bottom right cell and scrolled.
template <typename WriteFn>
void CheckGlyphLands(const TextScreen& screen, WriteFn write, uint8_t attribute) {
  int row = screen.cursor_row();
  const int column = screen.cursor_column();
  write('Z');
  if (row == kScreenRows - 1 && column == kScreenColumns - 1) --row;
  if (screen.At(row, column) != Cell{'Z', attribute}) Fail("glyph not written at the cursor");
  CheckCursor(screen);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TextScreen ansi_screen;
  AnsiWriter ansi(ansi_screen);
  TextScreen bios_screen;
  for (size_t i = 0; i < size; ++i) {
    ansi.Write(data[i]);
    CheckCursor(ansi_screen);
    BiosTeletype(bios_screen, data[i]);
    CheckCursor(bios_screen);
  }
  static const uint8_t kReset[] = {0x1B, '[', '0', 'm'};
  for (uint8_t byte : kReset) ansi.Write(byte);
  if (ansi_screen.attribute() != kDefaultAttribute) Fail("reset not honoured");
  CheckGlyphLands(
      ansi_screen, [&](uint8_t b) { ansi.Write(b); }, kDefaultAttribute);
  CheckGlyphLands(
      bios_screen, [&](uint8_t b) { BiosTeletype(bios_screen, b); }, bios_screen.attribute());
  return 0;
}
