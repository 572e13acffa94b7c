// SPDX-License-Identifier: MIT
#include "platform/console/text_screen.h"

#include <algorithm>

namespace fossilkit::console {

TextScreen::TextScreen() {
  for (auto& line : state_.rows) line.fill(Cell{});
}

Cell TextScreen::At(int row, int column) const {
  std::lock_guard lock(mutex_);
  if (row < 0 || row >= kScreenRows || column < 0 || column >= kScreenColumns) return Cell{};
  return state_.rows[row][column];
}

void TextScreen::Set(int row, int column, Cell cell) {
  std::unique_lock lock(mutex_);
  if (row < 0 || row >= kScreenRows || column < 0 || column >= kScreenColumns) return;
  state_.rows[row][column] = cell;
  Changed(lock);
}

int TextScreen::cursor_row() const {
  std::lock_guard lock(mutex_);
  return state_.cursor_row;
}

int TextScreen::cursor_column() const {
  std::lock_guard lock(mutex_);
  return state_.cursor_column;
}

void TextScreen::SetCursor(int row, int column) {
  std::unique_lock lock(mutex_);
  state_.cursor_row = std::clamp(row, 0, kScreenRows - 1);
  state_.cursor_column = std::clamp(column, 0, kScreenColumns - 1);
  wrap_pending_ = false;
  Changed(lock);
}

uint8_t TextScreen::attribute() const {
  std::lock_guard lock(mutex_);
  return attribute_;
}

void TextScreen::set_attribute(uint8_t attribute) {
  std::lock_guard lock(mutex_);
  attribute_ = attribute;
}

void TextScreen::PutGlyph(uint8_t glyph) {
  std::unique_lock lock(mutex_);
  ScreenLine scrolled;
  bool did_scroll = false;
  if (wrap_pending_) {
    wrap_pending_ = false;
    state_.cursor_column = 0;
    if (state_.cursor_row == kScreenRows - 1) {
      ScrollUpLocked(&scrolled);
      did_scroll = true;
    } else {
      ++state_.cursor_row;
    }
  }
  state_.rows[state_.cursor_row][state_.cursor_column] = Cell{glyph, attribute_};
  if (state_.cursor_column == kScreenColumns - 1) {
    wrap_pending_ = true;
  } else {
    ++state_.cursor_column;
  }
  Changed(lock, did_scroll ? &scrolled : nullptr);
}

bool TextScreen::wrap_pending() const {
  std::lock_guard lock(mutex_);
  return wrap_pending_;
}

void TextScreen::CompletePendingWrap() {
  std::unique_lock lock(mutex_);
  if (!wrap_pending_) return;
  wrap_pending_ = false;
  state_.cursor_column = 0;
  ScreenLine scrolled;
  bool did_scroll = false;
  if (state_.cursor_row == kScreenRows - 1) {
    ScrollUpLocked(&scrolled);
    did_scroll = true;
  } else {
    ++state_.cursor_row;
  }
  Changed(lock, did_scroll ? &scrolled : nullptr);
}

void TextScreen::CarriageReturn() {
  std::unique_lock lock(mutex_);
  state_.cursor_column = 0;
  wrap_pending_ = false;
  Changed(lock);
}

void TextScreen::LineFeed() {
  std::unique_lock lock(mutex_);
  wrap_pending_ = false;
  ScreenLine scrolled;
  bool did_scroll = false;
  if (state_.cursor_row == kScreenRows - 1) {
    ScrollUpLocked(&scrolled);
    did_scroll = true;
  } else {
    ++state_.cursor_row;
  }
  Changed(lock, did_scroll ? &scrolled : nullptr);
}

void TextScreen::ScrollUp() {
  std::unique_lock lock(mutex_);
  ScreenLine scrolled;
  ScrollUpLocked(&scrolled);
  Changed(lock, &scrolled);
}

void TextScreen::ScrollUpLocked(ScreenLine* scrolled_off) {
  *scrolled_off = state_.rows[0];
  std::move(state_.rows.begin() + 1, state_.rows.end(), state_.rows.begin());
  state_.rows[kScreenRows - 1].fill(Cell{' ', attribute_});
}

void TextScreen::Clear() {
  std::unique_lock lock(mutex_);
  for (auto& line : state_.rows) line.fill(Cell{' ', attribute_});
  state_.cursor_row = state_.cursor_column = 0;
  wrap_pending_ = false;
  Changed(lock);
}

void TextScreen::Blank(int row0, int column0, int row1, int column1) {
  std::unique_lock lock(mutex_);
  const int first = std::clamp(row0, 0, kScreenRows - 1) * kScreenColumns +
                    std::clamp(column0, 0, kScreenColumns - 1);
  const int last = std::clamp(row1, 0, kScreenRows - 1) * kScreenColumns +
                   std::clamp(column1, 0, kScreenColumns - 1);
  for (int i = first; i <= last; ++i) {
    state_.rows[i / kScreenColumns][i % kScreenColumns] = Cell{' ', attribute_};
  }
  Changed(lock);
}

void TextScreen::Bell() {
  std::unique_lock lock(mutex_);
  ++bells_;
  ScreenObserver* observer = observer_;
  lock.unlock();
  if (observer) observer->Bell();
}

std::string TextScreen::RowText(int row) const {
  std::lock_guard lock(mutex_);
  std::string text;
  if (row < 0 || row >= kScreenRows) return text;
  for (const Cell& c : state_.rows[row]) text.push_back(static_cast<char>(c.glyph));
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string TextScreen::Text() const {
  std::string all;
  int last_used = -1;
  std::string rows[kScreenRows];
  for (int r = 0; r < kScreenRows; ++r) {
    rows[r] = RowText(r);
    if (!rows[r].empty()) last_used = r;
  }
  for (int r = 0; r <= last_used; ++r) all += rows[r] + "\n";
  return all;
}

ScreenSnapshot TextScreen::Snapshot() const {
  std::lock_guard lock(mutex_);
  return state_;
}

uint64_t TextScreen::version() const {
  std::lock_guard lock(mutex_);
  return state_.version;
}

uint64_t TextScreen::bells() const {
  std::lock_guard lock(mutex_);
  return bells_;
}

void TextScreen::SetObserver(ScreenObserver* observer) {
  std::lock_guard lock(mutex_);
  observer_ = observer;
}

void TextScreen::Changed(std::unique_lock<std::mutex>& lock, const ScreenLine* scrolled_off) {
  ++state_.version;
  ScreenObserver* observer = observer_;
  ScreenLine line;
  if (scrolled_off) line = *scrolled_off;
  lock.unlock();
  if (!observer) return;
  if (scrolled_off) observer->LineScrolledOff(line);
  observer->ScreenChanged();
}

}  // namespace fossilkit::console
