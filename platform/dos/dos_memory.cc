// SPDX-License-Identifier: MIT
#include "platform/dos/dos_memory.h"

#include <algorithm>

namespace fossilkit::dos {
namespace {

using machine::FarAddress;

constexpr uint16_t kSignatureOffset = 0x00;
constexpr uint16_t kOwnerOffset = 0x01;
constexpr uint16_t kSizeOffset = 0x03;
constexpr uint16_t kNameOffset = 0x08;

}  // namespace

DosArena::DosArena(machine::RealModeMemory& memory, uint16_t first_mcb, uint16_t end_segment)
    : memory_(memory), first_mcb_(first_mcb), end_segment_(end_segment) {}

void DosArena::Format() {
  // The size leaves out the MCB's own paragraph: with first_mcb_ 1000h and end_segment_ A000h the
  // block gets 8FFFh paragraphs and ends exactly at A000h.
  WriteHeader(first_mcb_, kMcbLast, kFreeOwner,
              static_cast<uint16_t>(end_segment_ - first_mcb_ - 1));
  WriteName(first_mcb_, "");
}

ArenaBlock DosArena::ReadBlock(uint16_t mcb) const {
  ArenaBlock block;
  block.mcb = mcb;
  block.last = memory_.ReadByte({mcb, kSignatureOffset}) == kMcbLast;
  block.owner = memory_.ReadWord({mcb, kOwnerOffset});
  block.size = memory_.ReadWord({mcb, kSizeOffset});
  memory_.Read({mcb, kNameOffset}, block.name.data(), kMcbNameSize);
  return block;
}

// Leaves the name bytes alone, so a resized block keeps its name and a newly made one needs
// WriteName as well.
void DosArena::WriteHeader(uint16_t mcb, uint8_t signature, uint16_t owner, uint16_t size) {
  memory_.WriteByte({mcb, kSignatureOffset}, signature);
  memory_.WriteWord({mcb, kOwnerOffset}, owner);
  memory_.WriteWord({mcb, kSizeOffset}, size);
}

ArenaError DosArena::Walk(std::vector<ArenaBlock>& blocks) const {
  blocks.clear();
  // Each step moves strictly upward and stops at the arena's end, so a
  // forged size can end the walk but never loop it or lead it outside.
  uint32_t mcb = first_mcb_;
  while (mcb < end_segment_) {
    const uint8_t signature = memory_.ReadByte({static_cast<uint16_t>(mcb), kSignatureOffset});
    if (signature != kMcbMore && signature != kMcbLast) break;
    const ArenaBlock block = ReadBlock(static_cast<uint16_t>(mcb));
    // Held in 32 bits so that a large size cannot wrap past the check below: F000h + 1 + 2000h
    // gives 11001h, not 1001h.
    const uint32_t next = mcb + 1 + block.size;
    if (next > end_segment_) break;
    blocks.push_back(block);
    // A chain is whole only when it reaches a 'Z'. One whose last 'M' block ends exactly at the
    // arena's end leaves the loop and counts as broken.
    if (block.last) return ArenaError::kNone;
    mcb = next;
  }
  blocks.clear();
  return ArenaError::kArenaTrashed;
}

ArenaError DosArena::Coalesce() {
  std::vector<ArenaBlock> blocks;
  if (ArenaError error = Walk(blocks); error != ArenaError::kNone) return error;
  for (size_t i = 0; i < blocks.size(); ++i) {
    ArenaBlock& block = blocks[i];
    if (!block.free()) continue;
    size_t j = i + 1;
    // Each joined block also gives up its MCB paragraph: free neighbours of 10 and 5 paragraphs
    // become one of 16.
    uint32_t size = block.size;
    while (j < blocks.size() && blocks[j].free()) size += 1 + blocks[j++].size;
    if (j == i + 1) continue;
    // A run of free blocks is never larger than the arena, which fits a word.
    block.size = static_cast<uint16_t>(size);
    // The joined block stands in for the run's last one, so it must become 'Z' if that one was;
    // otherwise a walk would go on past the end.
    block.last = blocks[j - 1].last;
    WriteHeader(block.mcb, block.last ? kMcbLast : kMcbMore, kFreeOwner, block.size);
    i = j - 1;
  }
  return ArenaError::kNone;
}

ArenaError DosArena::Find(uint16_t segment, std::vector<ArenaBlock>& blocks, size_t& index) const {
  if (ArenaError error = Walk(blocks); error != ArenaError::kNone) return error;
  for (index = 0; index < blocks.size(); ++index) {
    if (blocks[index].segment() == segment) return ArenaError::kNone;
  }
  return ArenaError::kInvalidBlock;
}

ArenaAnswer DosArena::Allocate(uint16_t paragraphs, uint16_t owner) {
  if (ArenaError error = Coalesce(); error != ArenaError::kNone) return {error};
  std::vector<ArenaBlock> blocks;
  if (ArenaError error = Walk(blocks); error != ArenaError::kNone) return {error};

  const ArenaBlock* chosen = nullptr;
  uint16_t largest = 0;
  for (const ArenaBlock& block : blocks) {
    if (!block.free()) continue;
    // Counted before the size test, so a refusal can report a block that was too small. First
    // fit's early break leaves the figure incomplete, but then a block was chosen and it is not
    // returned.
    largest = std::max(largest, block.size);
    if (block.size < paragraphs) continue;
    // Last fit replaces its choice at each block that is large enough and so ends on the highest;
    // best fit needs a strictly smaller one, so the lower of two equals wins.
    const bool better = chosen == nullptr || strategy_ == FitStrategy::kLastFit ||
                        (strategy_ == FitStrategy::kBestFit && block.size < chosen->size);
    if (better) chosen = &block;
    if (strategy_ == FitStrategy::kFirstFit) break;
  }
  if (chosen == nullptr) return {ArenaError::kNotEnoughMemory, 0, largest};

  const uint8_t signature = chosen->last ? kMcbLast : kMcbMore;
  uint16_t mcb = chosen->mcb;
  // Splitting costs a paragraph for the second MCB. From a block at 2000h of 100h paragraphs, a
  // request for 20h leaves DFh: last fit puts the new MCB at 20E0h, the other strategies keep it
  // at 2000h and put the rest's at 2021h. With one paragraph to spare the rest is an MCB of size
  // 0.
  if (chosen->size > paragraphs) {
    const auto rest = static_cast<uint16_t>(chosen->size - paragraphs - 1);
    if (strategy_ == FitStrategy::kLastFit) {
      // The top of the block: the free rest stays below it.
      WriteHeader(mcb, kMcbMore, kFreeOwner, rest);
      mcb = static_cast<uint16_t>(mcb + 1 + rest);
      WriteHeader(mcb, signature, owner, paragraphs);
    } else {
      WriteHeader(mcb, kMcbMore, owner, paragraphs);
      const auto rest_mcb = static_cast<uint16_t>(mcb + 1 + paragraphs);
      WriteHeader(rest_mcb, signature, kFreeOwner, rest);
      WriteName(rest_mcb, "");
    }
  } else {
    WriteHeader(mcb, signature, owner, paragraphs);
  }
  WriteName(mcb, "");
  return {ArenaError::kNone, static_cast<uint16_t>(mcb + 1), 0};
}

ArenaAnswer DosArena::Free(uint16_t segment) {
  std::vector<ArenaBlock> blocks;
  size_t index = 0;
  if (ArenaError error = Find(segment, blocks, index); error != ArenaError::kNone) return {error};
  // The owner word alone marks a block free. Coalesce then joins it with free neighbours, so
  // `segment` may no longer start a block afterwards.
  memory_.WriteWord({blocks[index].mcb, kOwnerOffset}, kFreeOwner);
  return {Coalesce(), segment, 0};
}

ArenaAnswer DosArena::Resize(uint16_t segment, uint16_t paragraphs) {
  if (ArenaError error = Coalesce(); error != ArenaError::kNone) return {error};
  std::vector<ArenaBlock> blocks;
  size_t index = 0;
  if (ArenaError error = Find(segment, blocks, index); error != ArenaError::kNone) return {error};

  ArenaBlock block = blocks[index];
  uint32_t room = block.size;
  if (index + 1 < blocks.size() && blocks[index + 1].free()) {
    room += 1 + blocks[index + 1].size;
    // Growing swallows the following block, so its 'Z' passes to this one; when shrinking, that
    // block stays in the chain and this one keeps its own mark.
    if (paragraphs > block.size) block.last = blocks[index + 1].last;
  }
  if (paragraphs > room) {
    return {ArenaError::kNotEnoughMemory, 0,
            static_cast<uint16_t>(std::min<uint32_t>(room, 0xFFFF))};
  }
  // A shrinking block cuts only its own paragraphs, and the final Coalesce joins the tail with a
  // free block after it. Growing from 10h to 18h with 20h free behind it: room is 31h, and the
  // rest gets 18h.
  const uint32_t have = paragraphs > block.size ? room : block.size;
  const uint8_t signature = block.last ? kMcbLast : kMcbMore;
  if (have > paragraphs) {
    WriteHeader(block.mcb, kMcbMore, block.owner, paragraphs);
    const auto rest_mcb = static_cast<uint16_t>(block.mcb + 1 + paragraphs);
    WriteHeader(rest_mcb, signature, kFreeOwner, static_cast<uint16_t>(have - paragraphs - 1));
    WriteName(rest_mcb, "");
  } else {
    WriteHeader(block.mcb, signature, block.owner, paragraphs);
  }
  return {Coalesce(), segment, 0};
}

ArenaError DosArena::FreeOwnedBy(uint16_t owner) {
  std::vector<ArenaBlock> blocks;
  if (ArenaError error = Walk(blocks); error != ArenaError::kNone) return error;
  // Owner 0 means free, so there is nothing to release; the walk has still run, and a broken chain
  // is reported.
  if (owner == kFreeOwner) return ArenaError::kNone;
  for (const ArenaBlock& block : blocks) {
    // Changing owners moves no MCB, so the list from Walk stays right until Coalesce runs.
    if (block.owner == owner) memory_.WriteWord({block.mcb, kOwnerOffset}, kFreeOwner);
  }
  return Coalesce();
}

ArenaAnswer DosArena::LargestFree() {
  if (ArenaError error = Coalesce(); error != ArenaError::kNone) return {error};
  std::vector<ArenaBlock> blocks;
  if (ArenaError error = Walk(blocks); error != ArenaError::kNone) return {error};
  uint16_t largest = 0;
  for (const ArenaBlock& block : blocks) {
    if (block.free()) largest = std::max(largest, block.size);
  }
  return {ArenaError::kNone, 0, largest};
}

ArenaError DosArena::SetOwner(uint16_t segment, uint16_t owner) {
  std::vector<ArenaBlock> blocks;
  size_t index = 0;
  if (ArenaError error = Find(segment, blocks, index); error != ArenaError::kNone) return error;
  memory_.WriteWord({blocks[index].mcb, kOwnerOffset}, owner);
  return ArenaError::kNone;
}

ArenaError DosArena::SetName(uint16_t segment, std::string_view name) {
  std::vector<ArenaBlock> blocks;
  size_t index = 0;
  if (ArenaError error = Find(segment, blocks, index); error != ArenaError::kNone) return error;
  WriteName(blocks[index].mcb, name);
  return ArenaError::kNone;
}

void DosArena::WriteName(uint16_t mcb, std::string_view name) {
  // Zero-filled and written in full, so a shorter name leaves nothing of the old one and an empty
  // name clears the field; a name of eight characters has no NUL.
  std::array<char, kMcbNameSize> bytes{};
  std::copy_n(name.begin(), std::min(name.size(), kMcbNameSize), bytes.begin());
  memory_.Write(FarAddress{mcb, kNameOffset}, bytes.data(), bytes.size());
}

}  // namespace fossilkit::dos
