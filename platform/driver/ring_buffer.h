// SPDX-License-Identifier: MIT
// A single-producer single-consumer byte ring shared by the program thread
// and the driver's I/O thread, without locks.
//
// Indices run freely and are masked by a power of two; the producer publishes
// `head_` (release) after writing bytes, the consumer publishes `tail_`
// (release) after reading them, and each side loads the other's index with
// acquire. The producer keeps its own copy of `tail_` and loads the real one
// only when the copy says the bytes do not fit, so a stream of puts reads
// nothing the consumer writes. The capacity may be smaller than the storage,
// so a size just short of a power of two (the 32,767-byte output buffer) can
// be configured while masking stays a single AND.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

namespace fossilkit::driver {

class RingBuffer {
 public:
  explicit RingBuffer(size_t capacity)
      : capacity_(capacity),
        mask_(std::bit_ceil(capacity) - 1),
        bytes_(std::make_unique<uint8_t[]>(mask_ + 1)) {}
  RingBuffer(const RingBuffer&) = delete;
  RingBuffer& operator=(const RingBuffer&) = delete;

  size_t capacity() const { return capacity_; }

  // Either side.
  size_t Used() const {
    const size_t tail = tail_.load(std::memory_order_acquire);
    const size_t head = head_.load(std::memory_order_acquire);
    return head - tail;
  }
  size_t Free() const { return capacity_ - Used(); }
  bool Empty() const { return Used() == 0; }

  // Producer: copies in as many bytes as fit; returns how many.
  size_t Write(std::span<const uint8_t> bytes) {
    const size_t head = head_.load(std::memory_order_relaxed);
    // The copy is never ahead of the consumer, so it can only make the ring
    // look fuller than it is.
    if (capacity_ - (head - cached_tail_) < bytes.size()) {
      cached_tail_ = tail_.load(std::memory_order_acquire);
    }
    const size_t count = std::min(bytes.size(), capacity_ - (head - cached_tail_));
    // In at most two pieces, either side of the storage's end.
    const size_t start = head & mask_;
    const size_t first = std::min(count, mask_ + 1 - start);
    if (count != 0) {
      std::memcpy(bytes_.get() + start, bytes.data(), first);
      std::memcpy(bytes_.get(), bytes.data() + first, count - first);
    }
    head_.store(head + count, std::memory_order_release);
    return count;
  }
  // Producer: one byte, the program's per-character path (no library copy).
  bool Put(uint8_t byte) {
    const size_t head = head_.load(std::memory_order_relaxed);
    if (head - cached_tail_ == capacity_) {
      cached_tail_ = tail_.load(std::memory_order_acquire);
      if (head - cached_tail_ == capacity_) return false;
    }
    bytes_[head & mask_] = byte;
    head_.store(head + 1, std::memory_order_release);
    return true;
  }

  // Consumer: the bytes that can be read in one piece (up to the storage's
  // end), to be released with Consume.
  std::span<const uint8_t> Readable() const {
    const size_t tail = tail_.load(std::memory_order_relaxed);
    const size_t head = head_.load(std::memory_order_acquire);
    const size_t start = tail & mask_;
    const size_t count = std::min(head - tail, mask_ + 1 - start);
    return std::span<const uint8_t>(bytes_.get() + start, count);
  }
  void Consume(size_t count) {
    tail_.store(tail_.load(std::memory_order_relaxed) + count, std::memory_order_release);
  }
  // Consumer: drops everything queued so far.
  void Discard() { tail_.store(head_.load(std::memory_order_acquire), std::memory_order_release); }

 private:
  const size_t capacity_;
  const size_t mask_;
  const std::unique_ptr<uint8_t[]> bytes_;
  // Written by the producer only; the consumer reads it.
  alignas(64) std::atomic<size_t> head_{0};
  size_t cached_tail_ = 0;  // the producer's own, beside what it writes
  // Written by the consumer only; the producer reads it.
  alignas(64) std::atomic<size_t> tail_{0};
};

}  // namespace fossilkit::driver
