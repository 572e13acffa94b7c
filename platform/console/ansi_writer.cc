// SPDX-License-Identifier: MIT
#include "platform/console/ansi_writer.h"

namespace fossilkit::console {
namespace {

// Turns a byte stream into calls on a text screen. Write passes each byte to the parser, which
// yields nothing, an ordinary byte for WriteByte or a finished sequence for Perform. The cursor
// and current attribute live in the screen, which others may change between calls, so both are
// read from it when needed. Only the rendition, the attribute last set and the saved cursor are
// kept here.
constexpr int kTabWidth = 8;

// ANSI colour order (bit 0 red, bit 1 green, bit 2 blue) to the PC
// attribute's colour bits (bit 0 blue, bit 1 green, bit 2 red).
constexpr uint8_t kAnsiToPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

// Starts from the screen's present attribute, so a first colour change keeps the rest of it. Until
// a cursor is saved, a restore goes to row 0, column 0.
AnsiWriter::AnsiWriter(TextScreen& screen)
    : screen_(screen),
      rendition_(FromAttribute(screen.attribute())),
      shown_attribute_(screen.attribute()) {}

// Reverse and concealed come out false: 70h reads as colour 0 on 7, not as reversed 7 on 0.
AnsiWriter::Rendition AnsiWriter::FromAttribute(uint8_t attribute) {
  Rendition r;
  r.foreground = attribute & 0x07;
  r.bold = (attribute & 0x08) != 0;
  r.background = (attribute >> 4) & 0x07;
  r.blink = (attribute & 0x80) != 0;
  return r;
}

// For example, colour 7 on 0 with bold and reverse gives 78h: the colours trade places while the
// intensity bit stays with the foreground.
uint8_t AnsiWriter::ToAttribute(const Rendition& r) {
  // Reverse swaps the colours only; intensity and blink keep their bits.
  uint8_t foreground = r.reverse ? r.background : r.foreground;
  const uint8_t background = r.reverse ? r.foreground : r.background;
  bool bright = r.bold;
  // Intensity must go too, or the glyph would show in the bright shade of its background.
  if (r.concealed) {
    foreground = background;
    bright = false;
  }
  return static_cast<uint8_t>((r.blink ? 0x80 : 0) | (background << 4) | (bright ? 0x08 : 0) |
                              foreground);
}

void AnsiWriter::Write(uint8_t byte) {
  switch (parser_.Feed(byte)) {
    case AnsiEvent::kNone:
      break;
    case AnsiEvent::kByte:
      WriteByte(parser_.byte());
      break;
    case AnsiEvent::kSequence:
      Perform(parser_.sequence());
      break;
  }
}

void AnsiWriter::WriteByte(uint8_t byte) {
  switch (byte) {
    case 0x07:
      screen_.Bell();
      break;
    case 0x08:
      MoveCursor(0, -1);
      break;
    case 0x09: {
      // As the DOS console: blanks up to the next stop, at least one.
      const int blanks = kTabWidth - screen_.cursor_column() % kTabWidth;
      // The count is fixed before the loop because each blank moves the cursor: from column 10 it
      // is 6, ending at column 16.
      for (int i = 0; i < blanks; ++i) WriteGlyph(' ');
      break;
    }
    case 0x0A:
      screen_.LineFeed();
      break;
    case 0x0D:
      screen_.CarriageReturn();
      break;
    default:
      WriteGlyph(byte);
  }
}

void AnsiWriter::WriteGlyph(uint8_t glyph) {
  screen_.PutGlyph(glyph);
  // Settles the wrap now, so the next byte or cursor query starts from the final position.
  screen_.CompletePendingWrap();
}

void AnsiWriter::Perform(const ControlSequence& s) {
  switch (s.final_byte) {
    case 'H':
    case 'f':
      // Sequences count from 1 and the screen from 0: "ESC [ 5 H" goes to row 4, column 0.
      screen_.SetCursor(s.ParameterOr(0, 1) - 1, s.ParameterOr(1, 1) - 1);
      break;
    case 'A':
      // A count of 0 moves by one, the same as a missing count.
      MoveCursor(-s.ParameterOr(0, 1), 0);
      break;
    case 'B':
      MoveCursor(s.ParameterOr(0, 1), 0);
      break;
    case 'C':
      MoveCursor(0, s.ParameterOr(0, 1));
      break;
    case 'D':
      MoveCursor(0, -s.ParameterOr(0, 1));
      break;
    case 's':
      // One position is held, without the attribute; a later save replaces it, and a restore
      // leaves it in place for another.
      saved_row_ = screen_.cursor_row();
      saved_column_ = screen_.cursor_column();
      break;
    case 'u':
      screen_.SetCursor(saved_row_, saved_column_);
      break;
    case 'J':
      EraseDisplay(s.ParameterOr(0, 0));
      break;
    case 'K':
      EraseLine(s.ParameterOr(0, 0));
      break;
    case 'm':
      SelectGraphicRendition(s);
      break;
    default:
      break;  // not part of the set: dropped with its parameters
  }
}

void AnsiWriter::MoveCursor(int rows, int columns) {
  // SetCursor clips, so a move stops at the edge and never scrolls.
  screen_.SetCursor(screen_.cursor_row() + rows, screen_.cursor_column() + columns);
}

// Modes 0 and 1 both include the cursor's own cell; an unknown mode changes nothing.
void AnsiWriter::EraseDisplay(int mode) {
  const int row = screen_.cursor_row();
  const int column = screen_.cursor_column();
  switch (mode) {
    case 0:
      screen_.Blank(row, column, kScreenRows - 1, kScreenColumns - 1);
      break;
    case 1:
      screen_.Blank(0, 0, row, column);
      break;
    case 2:
      screen_.Clear();  // and home, as ANSI.SYS does
      break;
    default:
      break;
  }
}

void AnsiWriter::EraseLine(int mode) {
  const int row = screen_.cursor_row();
  const int column = screen_.cursor_column();
  switch (mode) {
    case 0:
      screen_.Blank(row, column, row, kScreenColumns - 1);
      break;
    case 1:
      screen_.Blank(row, 0, row, column);
      break;
    case 2:
      screen_.Blank(row, 0, row, kScreenColumns - 1);
      break;
    default:
      break;
  }
}

void AnsiWriter::SelectGraphicRendition(const ControlSequence& s) {
  // Taking over another writer's attribute loses reverse and concealed, so a later 27 or 28 then
  // has nothing to undo.
  if (screen_.attribute() != shown_attribute_) rendition_ = FromAttribute(screen_.attribute());
  Rendition& r = rendition_;
  // "ESC [ m" is "ESC [ 0 m".
  const int count = s.count == 0 ? 1 : s.count;
  // Parameters apply from left to right, so a 0 in the middle cancels those before it. With none
  // given, the first entry is still 0, as the parser clears the array at each ESC.
  for (int i = 0; i < count; ++i) {
    const int p = s.parameters[i];
    if (p >= 30 && p <= 37) {
      // Parameter 31 becomes PC colour 4. Only the three colour bits change, so "ESC [ 1 ; 33 m"
      // gives 6 plus the intensity bit, 0Eh on a background of 0.
      r.foreground = kAnsiToPcColour[p - 30];
    } else if (p >= 40 && p <= 47) {
      r.background = kAnsiToPcColour[p - 40];
    } else {
      switch (p) {
        case 0:
          r = FromAttribute(kDefaultAttribute);
          break;
        case 1:
          r.bold = true;
          break;
        case 5:
          r.blink = true;
          break;
        case 7:
          r.reverse = true;
          break;
        case 8:
          r.concealed = true;
          break;
        case 22:
          r.bold = false;
          break;
        case 25:
          r.blink = false;
          break;
        case 27:
          r.reverse = false;
          break;
        case 28:
          r.concealed = false;
          break;
        case 39:
          // Resets the colour alone; bold stays as it was.
          r.foreground = kDefaultAttribute & 0x07;
          break;
        case 49:
          r.background = (kDefaultAttribute >> 4) & 0x07;
          break;
        default:
          break;  // other renditions have no PC attribute
      }
    }
  }
  // Remembered so that the next call knows this attribute as its own. Otherwise, after a 7, the
  // swapped colours would be read back as plain ones and 27 could not restore them.
  shown_attribute_ = ToAttribute(r);
  screen_.set_attribute(shown_attribute_);
}

}  // namespace fossilkit::console
