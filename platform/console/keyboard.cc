// SPDX-License-Identifier: MIT
#include "platform/console/keyboard.h"

#include "platform/runtime/idle.h"
#include "platform/runtime/pending_end.h"
#include "platform/runtime/stop_request.h"

namespace fossilkit::console {

Keyboard::Keyboard() {
  stop_waker_ = runtime::AddStopWaker([this] {
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
  });
}

Keyboard::~Keyboard() { runtime::RemoveStopWaker(stop_waker_); }

bool Keyboard::Push(uint16_t key) {
  {
    std::lock_guard lock(mutex_);
    if (keys_.size() >= kCapacity) return false;
    keys_.push_back(key);
  }
  changed_.notify_all();
  runtime::NoteEvent();
  return true;
}

bool Keyboard::PushWaiting(uint16_t key) {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return keys_.size() < kCapacity || runtime::StopRequested(); });
    if (runtime::StopRequested()) return false;
    keys_.push_back(key);
  }
  changed_.notify_all();
  runtime::NoteEvent();
  return true;
}

std::optional<uint16_t> Keyboard::Peek() const {
  std::lock_guard lock(mutex_);
  if (keys_.empty()) return std::nullopt;
  return keys_.front();
}

std::optional<uint16_t> Keyboard::Take() {
  std::optional<uint16_t> key;
  {
    std::lock_guard lock(mutex_);
    if (keys_.empty()) return std::nullopt;
    key = keys_.front();
    keys_.pop_front();
  }
  changed_.notify_all();
  return key;
}

std::optional<uint16_t> Keyboard::WaitTakeOrEnd() {
  uint16_t key;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !keys_.empty() || closed_ || runtime::StopRequested(); });
    if (runtime::EndIfStopRequested()) return std::nullopt;
    if (keys_.empty()) {
      // Closed and empty, as seen under the lock: the run ends here, and a
      // key that comes after this is not read.
      lock.unlock();
      EndOfInput();
      return std::nullopt;
    }
    key = keys_.front();
    keys_.pop_front();
  }
  changed_.notify_all();
  return key;
}

uint16_t Keyboard::WaitTake() {
  if (const std::optional<uint16_t> key = WaitTakeOrEnd()) return *key;
  runtime::ThrowPendingEnd();
}

void Keyboard::CloseInput() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
  runtime::NoteEvent();
}

bool Keyboard::input_closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

bool Keyboard::EndIfExhausted() const {
  std::unique_lock lock(mutex_);
  if (!closed_ || !keys_.empty()) return false;
  lock.unlock();
  EndOfInput();
  return true;
}

void Keyboard::ThrowIfExhausted() const {
  if (EndIfExhausted()) runtime::ThrowPendingEnd();
}

void Keyboard::EndOfInput() {
  runtime::EndAfterService(runtime::kExitInputClosed, "end of input: no more keys for the program");
}

size_t Keyboard::size() const {
  std::lock_guard lock(mutex_);
  return keys_.size();
}

void Keyboard::Clear() {
  {
    std::lock_guard lock(mutex_);
    keys_.clear();
    closed_ = false;
  }
  changed_.notify_all();
}

}  // namespace fossilkit::console
