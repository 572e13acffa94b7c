// SPDX-License-Identifier: MIT
#include "platform/console/bios_teletype.h"

namespace fossilkit::console {

void BiosTeletype(TextScreen& screen, uint8_t byte) {
  switch (byte) {
    case 0x07:
      screen.Bell();
      break;
    case 0x08:
      // Back one column, never past the left edge; nothing is erased.
      if (screen.cursor_column() > 0) {
        screen.SetCursor(screen.cursor_row(), screen.cursor_column() - 1);
      }
      break;
    case 0x0A:
      screen.LineFeed();
      break;
    case 0x0D:
      screen.CarriageReturn();
      break;
    default:
      screen.PutGlyph(byte);
      screen.CompletePendingWrap();
  }
}

}  // namespace fossilkit::console
