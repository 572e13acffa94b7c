// SPDX-License-Identifier: MIT
// Conventional memory as DOS keeps it: a chain of memory control blocks in
// real-mode memory, and the allocate, free and resize services over it.
//
// The chain lives in the hosted PC's memory and nowhere else, so a program
// that walks it (or writes over it) sees and changes what these services
// see. Every service walks the chain again and answers "arena trashed"
// when it finds it broken; none ever reads outside the arena because of
// what it found there.
//
// An MCB is one paragraph just below the block it describes:
//   00h 'M' (another block follows) or 'Z' (the last block)
//   01h owner: the PSP segment of the program, 0 when free, 8 for DOS
//   03h size of the block in paragraphs, not counting the MCB
//   08h name, 8 bytes, NUL-padded when shorter (the owner's program name)
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/real_mode_memory.h"

namespace fossilkit::dos {

inline constexpr uint8_t kMcbMore = 'M';
inline constexpr uint8_t kMcbLast = 'Z';
inline constexpr uint16_t kFreeOwner = 0x0000;
inline constexpr uint16_t kDosOwner = 0x0008;
inline constexpr size_t kMcbNameSize = 8;

// The codes of the memory services, as INT 21h returns them in AX.
enum class ArenaError : uint16_t {
  kNone = 0,
  kArenaTrashed = 7,
  kNotEnoughMemory = 8,
  kInvalidBlock = 9,
};

// The allocation strategies of INT 21h 58h.
enum class FitStrategy : uint8_t {
  kFirstFit = 0,
  kBestFit = 1,
  kLastFit = 2,
};

// One block as the chain describes it.
struct ArenaBlock {
  uint16_t mcb = 0;  // the MCB's segment; the block starts at mcb + 1
  uint16_t owner = 0;
  uint16_t size = 0;  // paragraphs
  bool last = false;
  std::array<char, kMcbNameSize> name{};

  uint16_t segment() const { return static_cast<uint16_t>(mcb + 1); }
  bool free() const { return owner == kFreeOwner; }
};

// What a service answers. On success `segment` is the block's first
// paragraph (past its MCB). With kNotEnoughMemory, `largest` is the most a
// request could have had (48h: the largest free block; 4Ah: the largest
// size the block can take), as DOS returns it in BX.
struct ArenaAnswer {
  ArenaError error = ArenaError::kNone;
  uint16_t segment = 0;
  uint16_t largest = 0;

  bool ok() const { return error == ArenaError::kNone; }
};

class DosArena {
 public:
  // The arena from the MCB at `first_mcb` up to, not including,
  // `end_segment` (A000h for 640 KiB). Reads nothing until a service runs:
  // Format writes the chain of a fresh machine.
  DosArena(machine::RealModeMemory& memory, uint16_t first_mcb, uint16_t end_segment);

  // One free block over the whole arena.
  void Format();

  uint16_t first_mcb() const { return first_mcb_; }
  uint16_t end_segment() const { return end_segment_; }

  FitStrategy strategy() const { return strategy_; }
  void set_strategy(FitStrategy strategy) { strategy_ = strategy; }

  // 48h: `paragraphs` for `owner`, from a free block the strategy picks.
  ArenaAnswer Allocate(uint16_t paragraphs, uint16_t owner);
  // 49h: the block at `segment` (as returned by Allocate) becomes free.
  ArenaAnswer Free(uint16_t segment);
  // 4Ah: the block at `segment` takes `paragraphs`, growing into a free
  // block after it or giving its tail back. On failure the block is as it
  // was.
  ArenaAnswer Resize(uint16_t segment, uint16_t paragraphs);
  // Frees every block `owner` holds, as DOS does when a program ends.
  ArenaError FreeOwnedBy(uint16_t owner);

  // The largest free block, in paragraphs (what 48h FFFFh answers in BX).
  ArenaAnswer LargestFree();

  // The owner and name of the block at `segment`; the name is cut to eight
  // characters. Fails with kInvalidBlock where no block starts there.
  ArenaError SetOwner(uint16_t segment, uint16_t owner);
  ArenaError SetName(uint16_t segment, std::string_view name);

  // The chain as it stands, from the first MCB to the 'Z'; empty with
  // kArenaTrashed when it is broken.
  ArenaError Walk(std::vector<ArenaBlock>& blocks) const;

 private:
  ArenaBlock ReadBlock(uint16_t mcb) const;
  void WriteHeader(uint16_t mcb, uint8_t signature, uint16_t owner, uint16_t size);
  void WriteName(uint16_t mcb, std::string_view name);
  // Joins every run of free blocks into one, so that a request sees the
  // whole of each free stretch.
  ArenaError Coalesce();
  // The block whose MCB sits just below `segment`, found by walking the
  // chain (so a forged MCB elsewhere is not taken for a block).
  ArenaError Find(uint16_t segment, std::vector<ArenaBlock>& blocks, size_t& index) const;

  machine::RealModeMemory& memory_;
  uint16_t first_mcb_;
  uint16_t end_segment_;
  FitStrategy strategy_ = FitStrategy::kFirstFit;
};

}  // namespace fossilkit::dos
