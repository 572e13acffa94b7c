// SPDX-License-Identifier: MIT
#include "platform/console/text_screen.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>
#include <type_traits>

#include "platform/machine/memory_map.h"

namespace fossilkit::console {

namespace {

using machine::FarAddress;

// Keeps the text screen directly in video memory and its cursor in the BIOS data area, so the only
// copy held here is the last published frame. Public changes write memory first and then call
// Publish, which copies page and cursor under the frame lock and notifies the observer after
// releasing it. Private helpers write without publishing, so one operation such as a wrap, scroll
// and glyph appears as a single frame. The pending-wrap flag links PutGlyph to the cursor and line
// calls that complete or cancel it.
constexpr FarAddress kPage{machine::kVideoRegion.segment, 0};
// Page 0's cursor word.
constexpr FarAddress kCursor = machine::kCursorPositions;
constexpr uint16_t kLineBytes = kScreenColumns * sizeof(Cell);

static_assert(kScreenBytes <= machine::kVideoRegion.size);
// A frame's rows are the page's bytes as they lie in video memory, so a
// frame is one copy of the page and a line one copy of a row.
static_assert(sizeof(Cell) == 2 && offsetof(Cell, glyph) == 0 && offsetof(Cell, attribute) == 1);
static_assert(sizeof(ScreenLine) == kLineBytes && std::is_trivially_copyable_v<ScreenLine>);
// 25 rows of 160 bytes make 4000 with no padding, which both the block copy and the memcmp in
// PublishIfChanged depend on.
static_assert(sizeof(ScreenSnapshot::rows) == kScreenBytes);

constexpr FarAddress LineAddress(int row) {
  return kPage.Plus(static_cast<uint16_t>(row * kLineBytes));
}

// No range check here: callers pass on-screen positions. Row 2, column 5 gives offset 2 * 160 + 5
// * 2 = 330.
constexpr FarAddress CellAddress(int row, int column) {
  return LineAddress(row).Plus(static_cast<uint16_t>(column * sizeof(Cell)));
}

bool OnScreen(int row, int column) {
  return row >= 0 && row < kScreenRows && column >= 0 && column < kScreenColumns;
}

}  // namespace

// own_memory_ is declared before memory_ and so is initialised first; in the other order the
// reference would be bound through an empty pointer.
TextScreen::TextScreen()
    : own_memory_(std::make_unique<machine::RealModeMemory>()), memory_(*own_memory_) {
  Clear();
}

TextScreen::TextScreen(machine::RealModeMemory& memory) : memory_(memory) { Clear(); }

Cell TextScreen::At(int row, int column) const {
  // Off-screen reads give a default blank cell without touching memory.
  if (!OnScreen(row, column)) return Cell{};
  const FarAddress at = CellAddress(row, column);
  return Cell{memory_.ReadByte(at), memory_.ReadByte(at.Plus(1))};
}

void TextScreen::WriteCell(int row, int column, Cell cell) {
  const FarAddress at = CellAddress(row, column);
  memory_.WriteByte(at, cell.glyph);
  memory_.WriteByte(at.Plus(1), cell.attribute);
}

void TextScreen::Set(int row, int column, Cell cell) {
  if (!OnScreen(row, column)) return;
  WriteCell(row, column, cell);
  Publish();
}

// A program may store anything in the BIOS data area; the screen keeps to
// its own edges whatever it finds there.
int TextScreen::cursor_row() const {
  // The row is the high byte of the word. A stored 200 reads as 24, while memory keeps the 200.
  return std::min<int>(memory_.ReadByte(kCursor.Plus(1)), kScreenRows - 1);
}

int TextScreen::cursor_column() const {
  return std::min<int>(memory_.ReadByte(kCursor), kScreenColumns - 1);
}

void TextScreen::WriteCursor(int row, int column) {
  // Row 3, column 10 is stored as 030Ah; the low byte comes first in memory, so the column lies at
  // kCursor and the row one byte after it.
  memory_.WriteWord(kCursor, static_cast<uint16_t>(row << 8 | column));
}

void TextScreen::SetCursor(int row, int column) {
  WriteCursor(std::clamp(row, 0, kScreenRows - 1), std::clamp(column, 0, kScreenColumns - 1));
  wrap_pending_ = false;
  Publish();
}

bool TextScreen::NextLine(ScreenLine* scrolled_off) {
  const int row = cursor_row();
  // On the bottom row the text moves and the cursor stays. `scrolled_off` is filled only in this
  // case, so callers pass it on only when the result is true.
  if (row == kScreenRows - 1) {
    ScrollUpInMemory(scrolled_off);
    return true;
  }
  WriteCursor(row + 1, cursor_column());
  return false;
}

void TextScreen::PutGlyph(uint8_t glyph) {
  ScreenLine scrolled;
  bool did_scroll = false;
  if (wrap_pending_) {
    wrap_pending_ = false;
    // The cursor was left in column 79, and NextLine keeps the column, so it has to be reset here.
    WriteCursor(cursor_row(), 0);
    did_scroll = NextLine(&scrolled);
  }
  const int row = cursor_row();
  const int column = cursor_column();
  WriteCell(row, column, Cell{glyph, attribute_});
  // After 80 glyphs from column 0 the cursor is still in column 79 with the wrap pending; the 81st
  // lands in column 0 of the next row.
  if (column == kScreenColumns - 1) {
    wrap_pending_ = true;
  } else {
    WriteCursor(row, column + 1);
  }
  Publish(did_scroll ? &scrolled : nullptr);
}

void TextScreen::CompletePendingWrap() {
  if (!wrap_pending_) return;
  wrap_pending_ = false;
  WriteCursor(cursor_row(), 0);
  ScreenLine scrolled;
  const bool did_scroll = NextLine(&scrolled);
  Publish(did_scroll ? &scrolled : nullptr);
}

void TextScreen::CarriageReturn() {
  WriteCursor(cursor_row(), 0);
  wrap_pending_ = false;
  Publish();
}

void TextScreen::LineFeed() {
  // Dropping the pending wrap keeps a line feed after a full row to one row down; the column is
  // unchanged.
  wrap_pending_ = false;
  ScreenLine scrolled;
  const bool did_scroll = NextLine(&scrolled);
  Publish(did_scroll ? &scrolled : nullptr);
}

void TextScreen::ScrollUp() {
  ScreenLine scrolled;
  ScrollUpInMemory(&scrolled);
  Publish(&scrolled);
}

void TextScreen::FillLine(int row, Cell cell) {
  ScreenLine line;
  line.fill(cell);
  memory_.Write(LineAddress(row), line.data(), kLineBytes);
}

void TextScreen::ScrollUpInMemory(ScreenLine* scrolled_off) {
  // The top row is saved before the move overwrites it.
  memory_.Read(LineAddress(0), scrolled_off->data(), kLineBytes);
  // Rows 1 to 24, 3840 bytes, pass through a local copy because source and destination overlap.
  std::array<uint8_t, kScreenBytes - kLineBytes> below;
  memory_.Read(LineAddress(1), below.data(), below.size());
  memory_.Write(LineAddress(0), below.data(), below.size());
  // Comes after the move; filled earlier, the bottom row's text would be lost and the blanks
  // copied up to row 23.
  FillLine(kScreenRows - 1, Cell{' ', attribute_});
}

void TextScreen::Clear() {
  for (int row = 0; row < kScreenRows; ++row) FillLine(row, Cell{' ', attribute_});
  WriteCursor(0, 0);
  wrap_pending_ = false;
  Publish();
}

void TextScreen::Blank(int row0, int column0, int row1, int column1) {
  // Both ends become cell indexes in reading order: (1,78) to (2,1) is 158 to 161, the last two
  // cells of row 1 and the first two of row 2. An end before the start blanks nothing.
  const int first = std::clamp(row0, 0, kScreenRows - 1) * kScreenColumns +
                    std::clamp(column0, 0, kScreenColumns - 1);
  const int last = std::clamp(row1, 0, kScreenRows - 1) * kScreenColumns +
                   std::clamp(column1, 0, kScreenColumns - 1);
  for (int i = first; i <= last; ++i) {
    WriteCell(i / kScreenColumns, i % kScreenColumns, Cell{' ', attribute_});
  }
  Publish();
}

void TextScreen::Bell() {
  bells_.fetch_add(1, std::memory_order_relaxed);
  // Loaded once, so the pointer tested is the pointer called even if SetObserver runs in between.
  if (ScreenObserver* observer = observer_.load()) observer->Bell();
}

std::string TextScreen::RowText(int row) const {
  std::string text;
  if (row < 0 || row >= kScreenRows) return text;
  ScreenLine line;
  memory_.Read(LineAddress(row), line.data(), kLineBytes);
  for (const Cell& c : line) text.push_back(static_cast<char>(c.glyph));
  // For an all-blank row the search returns npos, and npos + 1 wraps to 0, which erases the whole
  // string.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string TextScreen::Text() const {
  std::string all;
  // Stays -1 on a blank screen, giving an empty string; empty rows above the last used one still
  // add their newline.
  int last_used = -1;
  std::string rows[kScreenRows];
  for (int r = 0; r < kScreenRows; ++r) {
    rows[r] = RowText(r);
    if (!rows[r].empty()) last_used = r;
  }
  for (int r = 0; r <= last_used; ++r) all += rows[r] + "\n";
  return all;
}

bool TextScreen::PublishIfChanged() {
  // The page lies in one piece (it is the start of its segment), and the
  // frame is written only on this thread, so both are read without a lock.
  const std::span<const uint8_t> page = memory_.Contiguous(kPage, kScreenBytes);
  // The cursor is compared after clipping, so a stored change that clips to the same position
  // publishes nothing.
  if (std::memcmp(page.data(), frame_.rows.data(), kScreenBytes) == 0 &&
      frame_.cursor_row == cursor_row() && frame_.cursor_column == cursor_column()) {
    return false;
  }
  Publish();
  return true;
}

void TextScreen::Publish(const ScreenLine* scrolled_off) {
  {
    std::lock_guard lock(frame_mutex_);
    memory_.Read(kPage, frame_.rows.data(), kScreenBytes);
    frame_.cursor_row = cursor_row();
    frame_.cursor_column = cursor_column();
    ++frame_.version;
  }
  // The frame lock is released by now, so an observer can call Snapshot from its callback without
  // deadlock.
  ScreenObserver* observer = observer_.load();
  if (!observer) return;
  // The published frame already shows the scrolled screen, so the departed line is available only
  // through this call.
  if (scrolled_off) observer->LineScrolledOff(*scrolled_off);
  observer->ScreenChanged();
}

ScreenSnapshot TextScreen::Snapshot() const {
  std::lock_guard lock(frame_mutex_);
  // The copy is made before the lock is released, so cells, cursor and version belong to one
  // frame.
  return frame_;
}

uint64_t TextScreen::version() const {
  std::lock_guard lock(frame_mutex_);
  return frame_.version;
}

}  // namespace fossilkit::console
