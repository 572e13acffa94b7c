// SPDX-License-Identifier: MIT
// The PC text screen: 80 x 25 cells, each a code-page-437 byte and a colour
// attribute, with a cursor counted from 0,0 at the top left.
//
// Thread contract: every member may be called from any thread; each call is
// atomic on its own (one internal mutex, never held while calling out except
// to the observer, which must not call back into the screen). Writers are the
// program thread (console text, the driver's local services); readers are
// the front end and tests.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

namespace fossilkit::console {

struct Cell {
  uint8_t glyph = ' ';
  uint8_t attribute = 0x07;  // light grey on black
  friend bool operator==(Cell a, Cell b) { return a.glyph == b.glyph && a.attribute == b.attribute; }
  friend bool operator!=(Cell a, Cell b) { return !(a == b); }
};

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;
inline constexpr uint8_t kDefaultAttribute = 0x07;

using ScreenLine = std::array<Cell, kScreenColumns>;

struct ScreenSnapshot {
  std::array<ScreenLine, kScreenRows> rows;
  int cursor_row = 0;
  int cursor_column = 0;
  uint64_t version = 0;  // grows with every change
};

// What a front end hears about. Called on the writer's thread with the
// screen's lock released; must be quick and must not call the screen.
class ScreenObserver {
 public:
  virtual ~ScreenObserver() = default;
  virtual void ScreenChanged() {}
  // The top line, as it leaves the screen by scrolling.
  virtual void LineScrolledOff(const ScreenLine& /*line*/) {}
  virtual void Bell() {}
};

class TextScreen {
 public:
  TextScreen();

  Cell At(int row, int column) const;
  void Set(int row, int column, Cell cell);

  int cursor_row() const;
  int cursor_column() const;
  // Places the cursor, clipped to the screen; ends a pending wrap.
  void SetCursor(int row, int column);

  // The attribute that writes and blanking use.
  uint8_t attribute() const;
  void set_attribute(uint8_t attribute);

  // Writes `glyph` at the cursor with the current attribute and moves right.
  // Past the last column the wrap is held pending: the cursor stays in the
  // last column until the next glyph, which first goes to column 0 of the
  // next line (scrolling at the bottom). A line end then costs one line only.
  void PutGlyph(uint8_t glyph);
  bool wrap_pending() const;
  // Carries out a pending wrap now (the BIOS teletype wraps at once).
  void CompletePendingWrap();

  void CarriageReturn();
  // Moves down one row, scrolling at the bottom.
  void LineFeed();
  // Scrolls the whole screen up one line; the new bottom line is blank in
  // the current attribute.
  void ScrollUp();
  // Blanks every cell in the current attribute; the cursor goes home.
  void Clear();
  // Blanks the cells from (row0, col0) to (row1, col1) inclusive, in reading
  // order, in the current attribute.
  void Blank(int row0, int column0, int row1, int column1);
  void Bell();

  // A row's glyph bytes with trailing blanks removed.
  std::string RowText(int row) const;
  // All rows, each ended by '\n', trailing empty rows dropped.
  std::string Text() const;
  ScreenSnapshot Snapshot() const;
  uint64_t version() const;
  uint64_t bells() const;

  void SetObserver(ScreenObserver* observer);

 private:
  void ScrollUpLocked(ScreenLine* scrolled_off);
  void Changed(std::unique_lock<std::mutex>& lock, const ScreenLine* scrolled_off = nullptr);

  mutable std::mutex mutex_;
  ScreenSnapshot state_;
  uint8_t attribute_ = kDefaultAttribute;
  bool wrap_pending_ = false;
  uint64_t bells_ = 0;
  ScreenObserver* observer_ = nullptr;
};

}  // namespace fossilkit::console
