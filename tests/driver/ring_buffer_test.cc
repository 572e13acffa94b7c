// SPDX-License-Identifier: MIT
// The ring between the program and the I/O thread: bytes written across the
// storage's end come out whole and in order, and a full ring takes nothing.
#include "platform/driver/ring_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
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
      {8, 0, 8, 8},     // exactly full, no wrap
      {8, 5, 8, 8},     // wraps in the middle
      {8, 7, 3, 3},     // one byte before the end
      {8, 8, 4, 4},     // starts where the storage begins again
      {8, 3, 12, 8},    // more than fits
      {5, 4, 5, 5},     // capacity below the storage's size
      {5, 6, 9, 5},
      {1024, 1000, 1024, 1024},
  };
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "capacity " << c.capacity << " start " << c.start
                                      << " count " << c.count);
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

}  // namespace
}  // namespace fossilkit::testing
