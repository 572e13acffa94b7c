// SPDX-License-Identifier: MIT
#include "platform/console/keyboard.h"

#include <vector>

#include "platform/runtime/idle.h"
#include "platform/runtime/pending_end.h"
#include "platform/runtime/stop_request.h"

namespace fossilkit::console {

// Carries keys from a pushing thread to the program thread through a queue guarded by one mutex.
// With a buffer attached, reads first move queued keys into it and then take from its front, so
// order holds across both stores. Readers waiting for a key and pushers waiting for room share one
// condition variable, which is why changes are announced with notify_all. Helpers ending in Locked
// expect the mutex to be held already.
Keyboard::Keyboard() {
  stop_waker_ = runtime::AddStopWaker([this] {
    { std::lock_guard lock(mutex_); }
    // Taking the mutex first lets a waiter between its test and its sleep finish going to sleep,
    // so this wakeup cannot fall into that gap and be lost.
    changed_.notify_all();
  });
}

Keyboard::~Keyboard() { runtime::RemoveStopWaker(stop_waker_); }

bool Keyboard::Push(uint16_t key) {
  {
    std::lock_guard lock(mutex_);
    // The test is >= because AttachBuffer returns keys without a capacity check: 256 queued plus
    // 10 returned makes 266, and pushes fail until reads bring that below 256.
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
    // A stop wins even when there is room, so the key is not queued.
    if (runtime::StopRequested()) return false;
    keys_.push_back(key);
  }
  changed_.notify_all();
  runtime::NoteEvent();
  return true;
}

bool Keyboard::Store(uint16_t key) {
  {
    std::lock_guard lock(mutex_);
    if (buffer_ != nullptr) {
      // Typed keys still queued came first.
      DeliverLocked();
      // If delivery left keys queued, the buffer has just refused one, so this Put fails too
      // instead of overtaking them.
      return buffer_->Put(key);
    }
  }
  // The lock has been released here; Push takes the same non-recursive mutex.
  return Push(key);
}

size_t Keyboard::DeliverLocked() {
  if (buffer_ == nullptr) return 0;
  // The clear must come before the delivery: Clear emptied the queue when it was called, so keys
  // queued now were typed later and must survive.
  if (clear_buffer_) {
    buffer_->Clear();
    clear_buffer_ = false;
  }
  size_t moved = 0;
  // A key leaves the queue only after Put accepts it, so a full buffer loses nothing.
  while (!keys_.empty() && buffer_->Put(keys_.front())) {
    keys_.pop_front();
    ++moved;
  }
  return moved;
}

bool Keyboard::KeyWaitingLocked() {
  if (buffer_ == nullptr) return !keys_.empty();
  DeliverLocked();
  return buffer_->Front().has_value();
}

std::optional<uint16_t> Keyboard::TakeLocked() {
  if (buffer_ == nullptr) {
    if (keys_.empty()) return std::nullopt;
    const uint16_t key = keys_.front();
    keys_.pop_front();
    return key;
  }
  DeliverLocked();
  const std::optional<uint16_t> key = buffer_->Front();
  if (key) {
    buffer_->Drop();
    DeliverLocked();  // the room it left, as the PC's buffer fills again
  }
  return key;
}

void Keyboard::Deliver() {
  size_t moved;
  {
    std::lock_guard lock(mutex_);
    moved = DeliverLocked();
  }
  if (moved != 0) changed_.notify_all();  // room in the queue
}

void Keyboard::AttachBuffer(KeyBuffer* buffer) {
  {
    std::lock_guard lock(mutex_);
    // With a clear still pending, the old buffer's keys count as dropped and are not carried back.
    if (buffer_ != nullptr && !clear_buffer_) {
      std::vector<uint16_t> delivered;
      while (const std::optional<uint16_t> key = buffer_->Front()) {
        delivered.push_back(*key);
        buffer_->Drop();
      }
      // Delivered keys are older than queued ones: A, B in the buffer and C in the queue become A,
      // B, C.
      keys_.insert(keys_.begin(), delivered.begin(), delivered.end());
    }
    clear_buffer_ = false;
    buffer_ = buffer;
  }
  changed_.notify_all();
}

std::optional<uint16_t> Keyboard::Peek() {
  size_t moved;
  std::optional<uint16_t> key;
  {
    std::lock_guard lock(mutex_);
    if (buffer_ == nullptr) return keys_.empty() ? std::nullopt : std::optional(keys_.front());
    moved = DeliverLocked();
    key = buffer_->Front();
  }
  if (moved != 0) changed_.notify_all();
  return key;
}

std::optional<uint16_t> Keyboard::Take() {
  std::optional<uint16_t> key;
  {
    std::lock_guard lock(mutex_);
    key = TakeLocked();
    if (!key) return std::nullopt;
  }
  changed_.notify_all();
  return key;
}

std::optional<uint16_t> Keyboard::WaitTakeOrEnd() {
  std::optional<uint16_t> key;
  {
    std::unique_lock lock(mutex_);
    // The predicate also delivers, so keys pushed during the wait reach the buffer before the
    // test.
    changed_.wait(lock, [&] { return KeyWaitingLocked() || closed_ || runtime::StopRequested(); });
    // Checked before taking, so on a stop a waiting key stays where it is.
    if (runtime::EndIfStopRequested()) return std::nullopt;
    key = TakeLocked();
    if (!key) {
      // Closed and empty, as seen under the lock: the run ends here, and a
      // key that comes after this is not read.
      lock.unlock();
      EndOfInput();
      return std::nullopt;
    }
  }
  changed_.notify_all();
  return key;
}

uint16_t Keyboard::WaitTake() {
  if (const std::optional<uint16_t> key = WaitTakeOrEnd()) return *key;
  // Must not return, as there is no key to give back.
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

bool Keyboard::EndIfExhausted() {
  std::unique_lock lock(mutex_);
  // Closing alone does not end the run; keys typed before it are still read first.
  if (!closed_ || KeyWaitingLocked()) return false;
  lock.unlock();
  EndOfInput();
  return true;
}

void Keyboard::ThrowIfExhausted() {
  if (EndIfExhausted()) runtime::ThrowPendingEnd();
}

void Keyboard::EndOfInput() {
  runtime::EndAfterService(runtime::kExitInputClosed, "end of input: no more keys for the program");
}

size_t Keyboard::size() {
  std::lock_guard lock(mutex_);
  // Also applies a pending clear, so dropped keys are not counted.
  DeliverLocked();
  return keys_.size() + (buffer_ != nullptr ? buffer_->size() : 0);
}

void Keyboard::Clear() {
  {
    std::lock_guard lock(mutex_);
    keys_.clear();
    closed_ = false;
    if (buffer_ != nullptr) clear_buffer_ = true;
  }
  // Wakes a PushWaiting blocked on the full queue.
  changed_.notify_all();
}

}  // namespace fossilkit::console
