// SPDX-License-Identifier: MIT
// The hosted PC's 1 MiB of real-mode memory, addressed as segment:offset.
//
// Thread contract: byte and word accesses are plain loads and stores. The
// program thread and the driver's services (which run on the program thread,
// inside a driver call) are the only users; the driver's I/O thread never
// touches real-mode memory.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "platform/machine/far_address.h"

namespace fossilkit::machine {

class RealModeMemory {
 public:
  static constexpr uint32_t kSize = 1u << 20;

  RealModeMemory();

  uint8_t ReadByte(FarAddress at) const { return bytes_[at.Linear()]; }
  void WriteByte(FarAddress at, uint8_t value) { bytes_[at.Linear()] = value; }

  // Little-endian words; the high byte lives at offset + 1 within the segment.
  uint16_t ReadWord(FarAddress at) const {
    return static_cast<uint16_t>(ReadByte(at) | (ReadByte(at.Plus(1)) << 8));
  }
  void WriteWord(FarAddress at, uint16_t value) {
    WriteByte(at, static_cast<uint8_t>(value));
    WriteByte(at.Plus(1), static_cast<uint8_t>(value >> 8));
  }

  // Consecutive words, the first at `at`: one copy where they neither wrap
  // their segment nor reach past 1 MiB, word by word (each wrapping) where
  // they do.
  template <size_t N>
  void WriteWords(FarAddress at, const std::array<uint16_t, N>& words) {
    if constexpr (std::endian::native == std::endian::little) {
      if (IsContiguous(at, 2 * N)) {
        std::memcpy(bytes_.get() + at.Linear(), words.data(), 2 * N);
        return;
      }
    }
    for (size_t i = 0; i < N; ++i) WriteWord(at.Plus(static_cast<uint16_t>(2 * i)), words[i]);
  }

  // Block copies, each byte's offset wrapping within the segment.
  void Read(FarAddress from, void* into, size_t count) const;
  void Write(FarAddress to, const void* from, size_t count);

  // The `count` bytes from `at` where they lie in one piece of host memory,
  // else an empty span (they wrap their segment or reach past 1 MiB).
  std::span<const uint8_t> Contiguous(FarAddress at, size_t count) const {
    if (!IsContiguous(at, count)) return {};
    return {bytes_.get() + at.Linear(), count};
  }

  // Whether `count` bytes from `at` lie in one piece of host memory: inside
  // the segment and below 1 MiB.
  static bool IsContiguous(FarAddress at, size_t count) {
    return at.offset + count <= 0x10000 && at.Linear() + count <= kSize;
  }

  void Clear();

 private:
  struct Free {
    void operator()(uint8_t* bytes) const { std::free(bytes); }
  };
  // From calloc, so that pages never written stay out of the process's
  // resident memory: a node of many on one machine pays only for what its
  // program and driver use.
  std::unique_ptr<uint8_t[], Free> bytes_;
};

}  // namespace fossilkit::machine
