// SPDX-License-Identifier: MIT
// The PC text screen: 80 x 25 cells, each a code-page-437 byte and a colour
// attribute, with a cursor counted from 0,0 at the top left. The cells are
// page 0 of the PC's video memory at B800:0000, a character byte and an
// attribute byte each, and the cursor is page 0's word in the BIOS data area
// (0040:0050), as the BIOS keeps it; so this view, the BIOS and a program
// storing to B800 all write one screen.
//
// Thread contract: real-mode memory belongs to the program thread, so every
// call that reads or writes cells, the cursor or the attribute is for the
// program thread alone. Other threads see the screen as frames: a copy of
// the cells and the cursor, numbered, which the program thread publishes
// after each write through this view, and from PublishIfChanged when the
// memory was written some other way. Snapshot, version, bells and
// SetObserver may be called from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/machine/real_mode_memory.h"

namespace fossilkit::console {

// One cell as video memory holds it: the glyph byte, then the attribute.
struct Cell {
  uint8_t glyph = ' ';
  uint8_t attribute = 0x07;  // light grey on black
  friend bool operator==(Cell a, Cell b) {
    return a.glyph == b.glyph && a.attribute == b.attribute;
  }
  friend bool operator!=(Cell a, Cell b) { return !(a == b); }
};

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;
inline constexpr uint8_t kDefaultAttribute = 0x07;
// The bytes of one page of video memory.
inline constexpr uint32_t kScreenBytes = kScreenRows * kScreenColumns * sizeof(Cell);

using ScreenLine = std::array<Cell, kScreenColumns>;

// A published frame.
struct ScreenSnapshot {
  std::array<ScreenLine, kScreenRows> rows;
  int cursor_row = 0;
  int cursor_column = 0;
  uint64_t version = 0;  // grows with every frame published
};

// What a front end hears about. Called on the program thread once the frame
// it tells of is published; must be quick and must not write to the screen.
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
  // A screen over video memory of its own, for a screen without a PC.
  TextScreen();
  // The screen of the PC whose memory is `memory`, which must outlive it.
  // Both start blank, the cursor at home.
  explicit TextScreen(machine::RealModeMemory& memory);
  TextScreen(const TextScreen&) = delete;
  TextScreen& operator=(const TextScreen&) = delete;

  Cell At(int row, int column) const;
  void Set(int row, int column, Cell cell);

  // Where the BIOS data area has the cursor, clipped to the screen.
  int cursor_row() const;
  int cursor_column() const;
  // Places the cursor, clipped to the screen; ends a pending wrap.
  void SetCursor(int row, int column);

  // The attribute that writes and blanking use.
  uint8_t attribute() const { return attribute_; }
  void set_attribute(uint8_t attribute) { attribute_ = attribute; }

  // Writes `glyph` at the cursor with the current attribute and moves right.
  // Past the last column the wrap is held pending: the cursor stays in the
  // last column until the next glyph, which first goes to column 0 of the
  // next line (scrolling at the bottom). A line end then costs one line only.
  void PutGlyph(uint8_t glyph);
  bool wrap_pending() const { return wrap_pending_; }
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

  // Publishes a frame when the cells or the cursor differ from the last one
  // published, for the points where memory may have been written other than
  // through this view (a program's direct stores to B800). Returns whether
  // it published. Unchanged, it costs one compare of the page.
  bool PublishIfChanged();

  // Any thread: the last frame published.
  ScreenSnapshot Snapshot() const;
  uint64_t version() const;
  uint64_t bells() const { return bells_.load(std::memory_order_relaxed); }

  void SetObserver(ScreenObserver* observer) { observer_.store(observer); }

 private:
  void WriteCell(int row, int column, Cell cell);
  void WriteCursor(int row, int column);
  void FillLine(int row, Cell cell);
  // Moves every line up one, the top one into `scrolled_off`.
  void ScrollUpInMemory(ScreenLine* scrolled_off);
  // The next line for a wrap or a line feed, scrolling at the bottom;
  // returns whether it scrolled, and the line that left into `scrolled_off`.
  bool NextLine(ScreenLine* scrolled_off);
  // Copies the page and the cursor into a new frame and tells the observer,
  // the line that scrolled off first.
  void Publish(const ScreenLine* scrolled_off = nullptr);

  std::unique_ptr<machine::RealModeMemory> own_memory_;
  machine::RealModeMemory& memory_;
  uint8_t attribute_ = kDefaultAttribute;
  bool wrap_pending_ = false;

  // Written by the program thread alone, under the lock; the program thread
  // therefore reads it without.
  mutable std::mutex frame_mutex_;
  ScreenSnapshot frame_;

  std::atomic<uint64_t> bells_{0};
  std::atomic<ScreenObserver*> observer_{nullptr};
};

}  // namespace fossilkit::console
