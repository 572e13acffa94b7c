// SPDX-License-Identifier: MIT
// The ring between the program and the I/O thread: bytes written across the
// storage's end come out whole and in order, a full ring takes nothing, and
// a long stream moved through a small ring by two threads arrives intact.
#include "platform/driver/ring_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <span>
#include <thread>
#include <vector>

namespace fossilkit::testing {
namespace {

using driver::RingBuffer;

std::vector<uint8_t> Pattern(size_t count, uint8_t first) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(first + i * 7);
  return bytes;
}

std::vector<uint8_t> DrainAll(RingBuffer& ring) {
  std::vector<uint8_t> out;
  while (!ring.Empty()) {
    const std::span<const uint8_t> piece = ring.Readable();
    out.insert(out.end(), piece.begin(), piece.end());
    ring.Consume(piece.size());
  }
  return out;
}

struct WrapCase {
  size_t capacity;
  size_t start;  // where the write begins, after writing and reading this much
  size_t count;  // offered
  size_t taken;  // what fits
};

TEST(RingBuffer, WritesAcrossTheEndComeOutInOrder) {
  const WrapCase cases[] = {
      {8, 0, 8, 8},   // exactly full, no wrap
      {8, 5, 8, 8},   // wraps in the middle
      {8, 7, 3, 3},   // one byte before the end
      {8, 8, 4, 4},   // starts where the storage begins again
      {8, 3, 12, 8},  // more than fits
      {5, 4, 5, 5},   // capacity below the storage's size
      {5, 6, 9, 5},  {1024, 1000, 1024, 1024},
  };
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "capacity " << c.capacity << " start " << c.start << " count " << c.count);
    RingBuffer ring(c.capacity);
    for (size_t moved = 0; moved < c.start;) {
      const size_t step = std::min(c.capacity, c.start - moved);
      ASSERT_EQ(ring.Write(Pattern(step, 0)), step);
      moved += DrainAll(ring).size();
    }
    const std::vector<uint8_t> bytes = Pattern(c.count, 40);
    EXPECT_EQ(ring.Write(bytes), c.taken);
    EXPECT_EQ(ring.Used(), c.taken);
    EXPECT_EQ(DrainAll(ring), std::vector<uint8_t>(bytes.begin(), bytes.begin() + c.taken));
  }
}

TEST(RingBuffer, PutStopsAtCapacityAndGoesOnOnceRoomIsMade) {
  RingBuffer ring(3);
  EXPECT_EQ(ring.Write({}), 0u);
  for (uint8_t b : {1, 2, 3}) EXPECT_TRUE(ring.Put(b));
  EXPECT_FALSE(ring.Put(4));
  EXPECT_EQ(ring.Write(Pattern(2, 9)), 0u);
  ring.Consume(1);
  EXPECT_TRUE(ring.Put(4));  // wraps into the storage's start
  EXPECT_FALSE(ring.Put(5));
  EXPECT_EQ(DrainAll(ring), (std::vector<uint8_t>{2, 3, 4}));
}

// A producer and a consumer thread, as the program and the I/O thread, move
// a pseudo-random stream through a ring much smaller than it, each in pieces
// of random size (the producer by Write and Put, the consumer by Readable
// and Consume); the consumer checks it byte for byte against the same
// stream made afresh. Under the thread sanitizer this also checks the
// publication order. Each side gives up after a time limit rather than
// spinning for ever on a lost update.
TEST(RingBuffer, TwoThreadsMoveALongStreamThroughASmallRingIntact) {
  constexpr size_t kStream = 1 << 18;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto in_time = [&] { return std::chrono::steady_clock::now() < limit; };
  for (const size_t capacity : {size_t{1}, size_t{61}, size_t{64}, size_t{1000}}) {
    SCOPED_TRACE(::testing::Message() << "capacity " << capacity);
    RingBuffer ring(capacity);
    std::thread producer([&] {
      std::mt19937 bytes(7);
      std::mt19937 sizes(11);
      std::vector<uint8_t> piece;
      for (size_t sent = 0; sent < kStream && in_time();) {
        if (sizes() % 4 == 0) {
          const auto byte = static_cast<uint8_t>(bytes());
          while (!ring.Put(byte) && in_time()) std::this_thread::yield();
          ++sent;
          continue;
        }
        piece.resize(std::min<size_t>(1 + sizes() % (2 * capacity), kStream - sent));
        for (uint8_t& byte : piece) byte = static_cast<uint8_t>(bytes());
        for (size_t at = 0; at < piece.size() && in_time();) {
          const size_t taken = ring.Write(std::span(piece).subspan(at));
          if (taken == 0) std::this_thread::yield();
          at += taken;
        }
        sent += piece.size();
      }
    });
    std::mt19937 expected(7);
    std::mt19937 sizes(13);
    size_t received = 0;
    size_t first_wrong = kStream;
    while (received < kStream && in_time()) {
      const std::span<const uint8_t> ready = ring.Readable();
      if (ready.empty()) {
        std::this_thread::yield();
        continue;
      }
      const size_t count = std::min<size_t>(ready.size(), 1 + sizes() % capacity);
      for (size_t i = 0; i < count; ++i) {
        if (ready[i] != static_cast<uint8_t>(expected()) && first_wrong == kStream)
          first_wrong = received + i;
      }
      ring.Consume(count);
      received += count;
    }
    producer.join();
    EXPECT_EQ(received, kStream);
    EXPECT_EQ(first_wrong, kStream) << "the first wrong byte";
    EXPECT_TRUE(ring.Empty());
  }
}

}  // namespace
}  // namespace fossilkit::testing
