// SPDX-License-Identifier: MIT
// Screen output through ANSI handling, as a DOS console with an ANSI driver
// writes: X3.64 control sequences are interpreted, every other byte is
// written as the console writes it. Bytes in, screen changes out: no I/O.
//
// Interpreted: CUP (H, f), CUU (A), CUD (B), CUF (C), CUB (D), save and
// restore cursor (s, u), ED (J 0, 1, 2), EL (K 0, 1, 2) and SGR (m: 0, 1, 5,
// 7, 8, 22, 25, 27, 28, 30-37, 39, 40-47, 49). Any other sequence is dropped;
// see ansi_parser.h for what happens to broken ones. Outside sequences BEL,
// BS, TAB, LF and CR act and every other byte is a glyph; the line wraps at
// once at the right edge and the screen scrolls at the bottom.
#pragma once

#include <cstdint>

#include "platform/console/ansi_parser.h"
#include "platform/console/text_screen.h"

namespace fossilkit::console {

class AnsiWriter {
 public:
  explicit AnsiWriter(TextScreen& screen);

  // One byte; a sequence may arrive split across any number of calls.
  void Write(uint8_t byte);

 private:
  // The graphic rendition as the sequences set it, in PC colour numbers.
  // Kept apart from the attribute it yields, since reverse and concealed
  // cannot be read back from an attribute.
  struct Rendition {
    uint8_t foreground = 7;
    uint8_t background = 0;
    bool bold = false;
    bool blink = false;
    bool reverse = false;
    bool concealed = false;
  };

  static Rendition FromAttribute(uint8_t attribute);
  static uint8_t ToAttribute(const Rendition& rendition);

  void WriteByte(uint8_t byte);
  void WriteGlyph(uint8_t glyph);
  void Perform(const ControlSequence& sequence);
  void MoveCursor(int rows, int columns);
  void EraseDisplay(int mode);
  void EraseLine(int mode);
  void SelectGraphicRendition(const ControlSequence& sequence);

  TextScreen& screen_;
  AnsiParser parser_;
  Rendition rendition_;
  // The attribute this writer last gave the screen; when the screen's
  // attribute differs, another writer changed it and the rendition restarts
  // from the screen's.
  uint8_t shown_attribute_;
  int saved_row_ = 0;
  int saved_column_ = 0;
};

}  // namespace fossilkit::console
