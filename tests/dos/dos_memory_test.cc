// SPDX-License-Identifier: MIT
// The arena's memory control blocks: allocate, free, resize, the strategies,
// merging, and a chain a program has broken.
#include "platform/dos/dos_memory.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace fossilkit::dos {
namespace {

// Puts the arena through allocation, freeing, resizing and damage, and compares the chain of
// blocks left behind with the expected one. Sizes and addresses count 16-byte paragraphs: an MCB
// takes one paragraph in front of its block, so a program's segment is the MCB plus 1 and the next
// MCB lies at mcb + 1 + size. The Arena fixture formats fresh memory, and its Chain both checks
// that the blocks fill the range without gaps and returns them as links. The damage test writes to
// the memory directly, behind the arena's back.
constexpr uint16_t kFirstMcb = 0x0800;
constexpr uint16_t kArenaEnd = 0xA000;
// One paragraph goes to the MCB: 0xA000 - 0x0800 - 1 = 0x97FF.
constexpr uint16_t kWhole = kArenaEnd - kFirstMcb - 1;  // the one free block of a fresh arena
constexpr uint16_t kOwnerA = 0x1111;
constexpr uint16_t kOwnerB = 0x2222;

// Holds no address, because Chain has already checked where each block lies.
struct Link {
  uint16_t owner;
  uint16_t size;
  friend bool operator==(const Link&, const Link&) = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages; hex matches
// the way sizes are written here.
void PrintTo(const Link& link, std::ostream* os) {
  *os << std::hex << "{owner " << link.owner << ", size " << link.size << "}";
}

// Members are initialised in declaration order, so memory must stay above the arena built from it.
struct Arena {
  machine::RealModeMemory memory;
  DosArena arena{memory, kFirstMcb, kArenaEnd};

  Arena() { arena.Format(); }

  // The chain as owners and sizes; the 'Z' must be last and only last, and
  // every block must lie where the one before it ends.
  std::vector<Link> Chain() const {
    std::vector<ArenaBlock> blocks;
    EXPECT_EQ(arena.Walk(blocks), ArenaError::kNone);
    std::vector<Link> links;
    // Wider than a segment, so a bad size gives a sum past 0xFFFF instead of wrapping back to a
    // plausible address.
    uint32_t expected_mcb = kFirstMcb;
    for (size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(blocks[i].mcb, expected_mcb);
      EXPECT_EQ(blocks[i].last, i + 1 == blocks.size());
      expected_mcb = blocks[i].mcb + 1u + blocks[i].size;
      links.push_back({blocks[i].owner, blocks[i].size});
    }
    // The last block must end exactly at the arena's end. An empty chain fails here too, since the
    // expected address never moved.
    EXPECT_EQ(expected_mcb, kArenaEnd);
    return links;
  }

  // Returns the block's own segment, not its MCB. A refusal marks the test failed but does not
  // stop it.
  uint16_t Allocate(uint16_t paragraphs, uint16_t owner = kOwnerA) {
    const ArenaAnswer answer = arena.Allocate(paragraphs, owner);
    EXPECT_TRUE(answer.ok());
    return answer.segment;
  }
};

TEST(DosArena, AFreshArenaIsOneFreeBlockUpToTheEnd) {
  Arena pc;
  EXPECT_EQ(pc.memory.ReadByte({kFirstMcb, 0}), 'Z');
  EXPECT_EQ(pc.Chain(), (std::vector<Link>{{kFreeOwner, kWhole}}));
  EXPECT_EQ(pc.arena.LargestFree().largest, kWhole);
}

TEST(DosArena, AllocateSplitsTheFirstFitAndRefusesWithTheLargestBlock) {
  Arena pc;
  EXPECT_EQ(pc.Allocate(0x10), kFirstMcb + 1);
  EXPECT_EQ(pc.memory.ReadByte({kFirstMcb, 0}), 'M');
  const uint16_t second = pc.Allocate(0x20, kOwnerB);
  // The first block covers 0x0801 to 0x0810, the new MCB sits at 0x0811, so the second block
  // starts at 0x0812.
  EXPECT_EQ(second, kFirstMcb + 1 + 0x10 + 1);
  EXPECT_EQ(pc.Chain(),
            (std::vector<Link>{
                {kOwnerA, 0x10}, {kOwnerB, 0x20}, {kFreeOwner, kWhole - 0x10 - 0x20 - 2}}));

  // 0x32 is both blocks, 0x10 + 0x20, plus the two MCBs that splitting added.
  const uint16_t rest = kWhole - 0x32;
  const ArenaAnswer too_much = pc.arena.Allocate(rest + 1, kOwnerA);
  EXPECT_EQ(too_much.error, ArenaError::kNotEnoughMemory);
  EXPECT_EQ(too_much.largest, rest);
  // Exactly the rest takes the last block whole: no empty block after it.
  pc.Allocate(rest);
  EXPECT_EQ(pc.Chain().size(), 3u);
  // With no free block left, even a request for zero paragraphs is refused.
  EXPECT_EQ(pc.arena.Allocate(0, kOwnerA).error, ArenaError::kNotEnoughMemory);
  EXPECT_EQ(pc.arena.LargestFree().largest, 0);
}

TEST(DosArena, FreedNeighboursMergeBackIntoOneBlock) {
  Arena pc;
  const uint16_t a = pc.Allocate(0x10);
  const uint16_t b = pc.Allocate(0x20);
  const uint16_t c = pc.Allocate(0x30);
  ASSERT_TRUE(pc.arena.Free(a).ok());
  ASSERT_TRUE(pc.arena.Free(b).ok());
  // Merging wins back the MCB between the two: 0x10 + 1 + 0x20 = 0x31. The tail lacks 0x63, three
  // blocks and three MCBs.
  EXPECT_EQ(pc.Chain(),
            (std::vector<Link>{{kFreeOwner, 0x31}, {kOwnerA, 0x30}, {kFreeOwner, kWhole - 0x63}}));
  // A request for the merged hole fits it exactly.
  EXPECT_EQ(pc.Allocate(0x31), a);
  ASSERT_TRUE(pc.arena.Free(a).ok());
  // c lies between the merged hole and the free tail, so freeing it must join both sides.
  ASSERT_TRUE(pc.arena.Free(c).ok());
  EXPECT_EQ(pc.Chain(), (std::vector<Link>{{kFreeOwner, kWhole}}));
}

TEST(DosArena, FreeRefusesWhatIsNotABlock) {
  Arena pc;
  const uint16_t a = pc.Allocate(0x40);
  // An MCB forged inside a block is not in the chain.
  pc.memory.WriteByte({static_cast<uint16_t>(a + 0x10), 0}, 'M');
  const auto at = [a](int delta) { return static_cast<uint16_t>(a + delta); };
  // In turn: below the arena, inside the block, just after the forged MCB, an MCB instead of its
  // block, and above the arena's end.
  for (uint16_t segment : {uint16_t{0}, at(1), at(0x11), kFirstMcb, uint16_t{0xB800}}) {
    EXPECT_EQ(pc.arena.Free(segment).error, ArenaError::kInvalidBlock) << std::hex << segment;
    EXPECT_EQ(pc.arena.Resize(segment, 1).error, ArenaError::kInvalidBlock) << std::hex << segment;
  }
  EXPECT_EQ(pc.Chain()[0], (Link{kOwnerA, 0x40}));
}

TEST(DosArena, ResizeShrinksGrowsInPlaceOrSaysHowFarItCould) {
  struct Case {
    const char* what;
    bool free_next;       // the block after A is free (B freed) or held
    uint16_t paragraphs;  // A's new size, A being 0x20
    ArenaError error;
    uint16_t largest;  // with kNotEnoughMemory
    std::vector<Link> chain;
  };
  constexpr uint16_t kTail = kWhole - 0x20 - 0x10 - 2;  // the free block after B
  // Splitting costs a paragraph and merging returns one. Shrinking 0x20 to 0x08 leaves 0x20 - 0x08
  // - 1 = 0x17, or kWhole - 9 when the remainder joins the free space behind it. When growth is
  // refused, largest is the size A could reach where it stands: its own 0x20 if the next block is
  // held.
  const Case cases[] = {
      {"shrink, next held",
       false,
       0x08,
       ArenaError::kNone,
       0,
       {{kOwnerA, 0x08}, {kFreeOwner, 0x17}, {kOwnerB, 0x10}, {kFreeOwner, kTail}}},
      {"shrink, the rest joins the free next",
       true,
       0x08,
       ArenaError::kNone,
       0,
       {{kOwnerA, 0x08}, {kFreeOwner, kWhole - 9}}},
      {"same size",
       false,
       0x20,
       ArenaError::kNone,
       0,
       {{kOwnerA, 0x20}, {kOwnerB, 0x10}, {kFreeOwner, kTail}}},
      {"grow into the free next",
       true,
       0x28,
       ArenaError::kNone,
       0,
       {{kOwnerA, 0x28}, {kFreeOwner, kWhole - 0x29}}},
      {"grow over the whole free next", true, kWhole, ArenaError::kNone, 0, {{kOwnerA, kWhole}}},
      {"grow past the free next",
       true,
       kWhole + 1,
       ArenaError::kNotEnoughMemory,
       kWhole,
       {{kOwnerA, 0x20}, {kFreeOwner, kTail + 0x11}}},
      {"grow, next held",
       false,
       0x21,
       ArenaError::kNotEnoughMemory,
       0x20,
       {{kOwnerA, 0x20}, {kOwnerB, 0x10}, {kFreeOwner, kTail}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Arena pc;
    const uint16_t a = pc.Allocate(0x20, kOwnerA);
    const uint16_t b = pc.Allocate(0x10, kOwnerB);
    // B's block joins the tail, so the space behind A then reaches the arena's end.
    if (c.free_next) {
      ASSERT_TRUE(pc.arena.Free(b).ok());
    }
    const ArenaAnswer answer = pc.arena.Resize(a, c.paragraphs);
    EXPECT_EQ(answer.error, c.error);
    if (c.error == ArenaError::kNotEnoughMemory) {
      EXPECT_EQ(answer.largest, c.largest);
    }
    // Compared after refusals as well: a failed resize must leave A at 0x20, not grown part of the
    // way.
    EXPECT_EQ(pc.Chain(), c.chain);
  }
}

TEST(DosArena, TheStrategyPicksTheHole) {
  struct Case {
    FitStrategy strategy;
    int hole;  // 0 the first hole, 1 the smaller second, 2 the top of the arena
  };
  for (const Case& c : {Case{FitStrategy::kFirstFit, 0}, Case{FitStrategy::kBestFit, 1},
                        Case{FitStrategy::kLastFit, 2}}) {
    SCOPED_TRACE(static_cast<int>(c.strategy));
    Arena pc;
    // The 0x10 blocks stay allocated to keep the two holes from merging with each other or with
    // the tail.
    pc.Allocate(0x10);
    const uint16_t first = pc.Allocate(0x40);
    pc.Allocate(0x10);
    const uint16_t second = pc.Allocate(0x20);
    pc.Allocate(0x10);
    pc.arena.Free(first);
    pc.arena.Free(second);
    pc.arena.set_strategy(c.strategy);
    // All three places can hold 0x18. Last fit cuts from the top of the free tail, so its block
    // starts at 0xA000 - 0x18 = 0x9FE8.
    const uint16_t expected[] = {first, second, kArenaEnd - 0x18};
    EXPECT_EQ(pc.Allocate(0x18, kOwnerB), expected[c.hole]);
    // Called for its checks alone: the split must leave a whole chain.
    pc.Chain();
  }
}

TEST(DosArena, FreeOwnedByFreesEveryBlockOfThatOwnerOnly) {
  Arena pc;
  pc.Allocate(0x10, kOwnerA);
  pc.Allocate(0x10, kOwnerA);
  pc.Allocate(0x10, kOwnerB);
  pc.Allocate(0x10, kOwnerA);
  EXPECT_EQ(pc.arena.FreeOwnedBy(kOwnerA), ArenaError::kNone);
  // The first two blocks merge to 0x10 + 1 + 0x10 = 0x21, and the fourth joins the tail. B's block
  // keeps them apart.
  EXPECT_EQ(pc.Chain(),
            (std::vector<Link>{{kFreeOwner, 0x21}, {kOwnerB, 0x10}, {kFreeOwner, kWhole - 0x33}}));
}

TEST(DosArena, NamesAreEightBytesNulPadded) {
  Arena pc;
  const uint16_t a = pc.Allocate(0x10);
  ASSERT_EQ(pc.arena.SetName(a, "DOOR"), ArenaError::kNone);
  std::vector<ArenaBlock> blocks;
  pc.arena.Walk(blocks);
  // Both strings are given their length, because a name padded with NULs would otherwise end at
  // the first one, and a full eight-byte name has none.
  EXPECT_EQ(std::string(blocks[0].name.data(), kMcbNameSize), std::string("DOOR\0\0\0\0", 8));
  pc.arena.SetName(a, "LONGERTHANEIGHT");
  // Reading blocks[0] again relies on Walk replacing the old list, not appending to it.
  pc.arena.Walk(blocks);
  EXPECT_EQ(std::string(blocks[0].name.data(), kMcbNameSize), "LONGERTH");
  EXPECT_EQ(pc.arena.SetName(a + 1, "X"), ArenaError::kInvalidBlock);
}

// A program may write anywhere, MCBs included: every service must notice
// and answer 7, never wander outside the arena.
TEST(DosArena, ABrokenChainIsArenaTrashedForEveryService) {
  struct Damage {
    const char* what;
    std::function<void(machine::RealModeMemory&, uint16_t second_mcb)> apply;
  };
  const Damage damages[] = {
      {"signature overwritten",
       [](machine::RealModeMemory& m, uint16_t mcb) {
         m.WriteByte({mcb, 0}, 'X');
       }},
      {"size past the arena's end",
       [](machine::RealModeMemory& m, uint16_t mcb) {
         m.WriteWord({mcb, 3}, 0xFFFF);
       }},
      {"an M block with nothing after it",
       [](machine::RealModeMemory& m, uint16_t mcb) {
         // The size is the block's true one, reaching exactly to the arena's end. Only the
         // signature lies, promising another block where none can be.
         m.WriteByte({mcb, 0}, 'M');
         m.WriteWord({mcb, 3}, static_cast<uint16_t>(kArenaEnd - mcb - 1));
       }},
      {"first MCB wiped",
       [](machine::RealModeMemory& m, uint16_t) {
         m.WriteByte({kFirstMcb, 0}, 0);
       }},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    Arena pc;
    const uint16_t a = pc.Allocate(0x10);
    // a is 0x0801 and 0x10 long, so the second MCB is at 0x0811.
    damage.apply(pc.memory, static_cast<uint16_t>(a + 0x10));
    std::vector<ArenaBlock> blocks;
    EXPECT_EQ(pc.arena.Walk(blocks), ArenaError::kArenaTrashed);
    // The list is empty even when the first block was still readable; a caller gets no partial
    // chain.
    EXPECT_TRUE(blocks.empty());
    EXPECT_EQ(pc.arena.Allocate(1, kOwnerA).error, ArenaError::kArenaTrashed);
    // Refused although in most cases a's own MCB is intact: damage anywhere in the chain counts.
    EXPECT_EQ(pc.arena.Free(a).error, ArenaError::kArenaTrashed);
    EXPECT_EQ(pc.arena.Resize(a, 4).error, ArenaError::kArenaTrashed);
    EXPECT_EQ(pc.arena.LargestFree().error, ArenaError::kArenaTrashed);
    EXPECT_EQ(pc.arena.FreeOwnedBy(kOwnerA), ArenaError::kArenaTrashed);
  }
}

}  // namespace
}  // namespace fossilkit::dos
