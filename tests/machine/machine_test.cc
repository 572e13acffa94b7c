// SPDX-License-Identifier: MIT
// The hosted PC: segment:offset addressing, the vector table, far entries.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/machine/machine.h"

namespace fossilkit::machine {
namespace {

TEST(RealModeMemory, SegmentsOverlapAndOffsetsWrapWithinTheirSegment) {
  RealModeMemory memory;
  memory.WriteByte({0x1234, 0x0005}, 0xAB);
  EXPECT_EQ(memory.ReadByte({0x1000, 0x2345}), 0xAB);  // the same linear address
  memory.WriteWord({0x2000, 0xFFFF}, 0x1234);           // high byte wraps to offset 0
  EXPECT_EQ(memory.ReadByte({0x2000, 0xFFFF}), 0x34);
  EXPECT_EQ(memory.ReadByte({0x2000, 0x0000}), 0x12);
  EXPECT_EQ(memory.ReadWord({0x2000, 0xFFFF}), 0x1234);
}

TEST(RealModeMemory, BlocksWrapWithinTheSegmentAndAtOneMegabyte) {
  struct Case {
    FarAddress at;
    FarAddress wrapped_to;  // where the sixth byte lands
  };
  for (const Case& c : {Case{{0x3000, 0xFFFB}, {0x3000, 0x0000}},
                        Case{{0xFFFF, 0x000B}, {0x0000, 0x0000}},  // FFFF:0010 is 1 MiB
                        Case{{0x4000, 0x0100}, {0x4000, 0x0105}}}) {
    RealModeMemory memory;
    memory.Write(c.at, "ABCDEFGH", 8);
    EXPECT_EQ(memory.ReadByte(c.wrapped_to), 'F');
    char back[9] = {};
    memory.Read(c.at, back, 8);
    EXPECT_STREQ(back, "ABCDEFGH");
  }
}

TEST(Machine, VectorsAreFourBytesOffsetFirst) {
  Machine pc;
  pc.WriteVector(0x14, FarAddress{0xC800, 0x0123});
  EXPECT_EQ(pc.memory().ReadWord({0, 0x50}), 0x0123);
  EXPECT_EQ(pc.memory().ReadWord({0, 0x52}), 0xC800);
  EXPECT_EQ(pc.ReadVector(0x14), (FarAddress{0xC800, 0x0123}));
}

TEST(Machine, BootPutsTheBiosAtFourteenAndDosAtTwentyOne) {
  Machine pc;
  EXPECT_EQ(pc.ReadVector(kSerialVector), kBiosSerialEntry);
  EXPECT_EQ(pc.ReadVector(kDosVector), kDosEntry);
  for (uint16_t ah : {0x00, 0x03, 0x04, 0x1B}) {
    CpuRegs regs;
    regs.ax = static_cast<uint16_t>(ah << 8);
    pc.InterruptCall(pc.ReadVector(kSerialVector), regs);
    EXPECT_NE(regs.ax, 0x1954) << ah;
  }
  CpuRegs version;
  version.ax = 0x3000;
  pc.InterruptCall(kDosEntry, version);
  EXPECT_EQ(version.ax, 0x0005);
}

// 25h and 35h through the DOS entry: each vector of the table, its
// neighbours untouched, and what one sets the other reads back.
TEST(DosEntry, SetVectorAndGetVectorReachTheVectorNamedInAl) {
  const struct {
    uint8_t vector;
    FarAddress to;
  } kCases[] = {
      {0x00, {0x1234, 0x5678}},  // the table's first
      {0x14, {0xC800, 0x0123}},  // the serial vector a resident driver takes
      {0x1C, {0xFFFF, 0x0000}},
      {0x80, {0x0000, 0xFFFF}},
      {0xFF, {0xABCD, 0xEF01}},  // the table's last, at 03FCh
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.vector));
    Machine pc;
    constexpr FarAddress kNeighbour{0x5A5A, 0xA5A5};
    const auto below = static_cast<uint8_t>(c.vector - 1);
    const auto above = static_cast<uint8_t>(c.vector + 1);
    pc.WriteVector(below, kNeighbour);
    pc.WriteVector(above, kNeighbour);

    CpuRegs set;
    set.ax = static_cast<uint16_t>(0x2500 | c.vector);
    set.ds = c.to.segment;
    set.dx = c.to.offset;
    const CpuRegs before_set = set;
    pc.InterruptCall(kDosEntry, set);
    EXPECT_FALSE(set.flags & kCarryFlag);
    EXPECT_EQ(set.ax, before_set.ax);
    EXPECT_EQ(set.ds, before_set.ds);
    EXPECT_EQ(set.dx, before_set.dx);
    EXPECT_EQ(pc.memory().ReadWord({0, static_cast<uint16_t>(c.vector * 4)}), c.to.offset);
    EXPECT_EQ(pc.memory().ReadWord({0, static_cast<uint16_t>(c.vector * 4 + 2)}), c.to.segment);
    EXPECT_EQ(pc.ReadVector(below), kNeighbour);
    EXPECT_EQ(pc.ReadVector(above), kNeighbour);

    CpuRegs get;
    get.ax = static_cast<uint16_t>(0x3500 | c.vector);
    pc.InterruptCall(kDosEntry, get);
    EXPECT_FALSE(get.flags & kCarryFlag);
    EXPECT_EQ(get.ax, 0x3500 | c.vector);
    EXPECT_EQ((FarAddress{get.es, get.bx}), c.to);
    EXPECT_EQ(pc.ReadVector(c.vector), c.to);  // reading changed nothing
  }
}

TEST(DosEntry, GetVectorReadsWhatTheTableHoldsNow) {
  Machine pc;
  CpuRegs get;
  get.ax = 0x3500 | kSerialVector;
  pc.InterruptCall(kDosEntry, get);
  EXPECT_EQ((FarAddress{get.es, get.bx}), kBiosSerialEntry);
  pc.WriteVector(kSerialVector, FarAddress{0xD000, 0x0042});
  get.ax = 0x3500 | kSerialVector;
  pc.InterruptCall(kDosEntry, get);
  EXPECT_EQ((FarAddress{get.es, get.bx}), (FarAddress{0xD000, 0x0042}));
}

TEST(DosEntry, OtherFunctionsFailWithInvalidFunction) {
  Machine pc;
  for (uint16_t ah : {0x00, 0x24, 0x26, 0x34, 0x36, 0x4C, 0xFF}) {
    SCOPED_TRACE(ah);
    const FarAddress vector_before = pc.ReadVector(0x21);
    CpuRegs regs;
    regs.ax = static_cast<uint16_t>(ah << 8 | 0x21);
    regs.ds = 0x1111;
    regs.dx = 0x2222;
    pc.InterruptCall(kDosEntry, regs);
    EXPECT_TRUE(regs.flags & kCarryFlag);
    EXPECT_EQ(regs.ax, 0x0001);
    EXPECT_EQ(pc.ReadVector(0x21), vector_before);
  }
}

TEST(Machine, InterruptCallPushesTheFlagsAndRestoresTheStack) {
  Machine pc;
  const uint16_t sp_before = pc.stack_pointer();
  uint16_t pushed_flags = 0;
  auto handler = [&](CpuRegs& regs) {
    // Below the return address (IP, CS) lies the pushed flags word.
    pushed_flags = pc.memory().ReadWord({kProgramStackSegment, static_cast<uint16_t>(pc.stack_pointer() + 4)});
    EXPECT_EQ(regs.flags, pc.program_flags());
    regs.flags = 0x0001;
    regs.ax = 0x4242;
  };
  pc.PlaceEntry({0x0300, 0}, HostEntry::Calling(handler));
  CpuRegs regs;
  pc.InterruptCall({0x0300, 0}, regs);
  EXPECT_EQ(pushed_flags, pc.program_flags());
  EXPECT_EQ(regs.ax, 0x4242);
  EXPECT_EQ(regs.flags, 0x0001);
  EXPECT_EQ(pc.stack_pointer(), sp_before);
}

TEST(MachineFrame, TheThreeWordsLieBelowTheStackPointerWrappingWithinTheSegment) {
  struct Case {
    uint16_t sp;
    const char* why;
  };
  for (const Case& c : {Case{kProgramStackTop, "in one piece"},
                        Case{0x0004, "flags at 0002h, CS at 0000h, IP at FFFEh"},
                        Case{0x0003, "odd: the IP word's high byte at FFFEh"},
                        Case{0x0001, "the flags word's high byte at 0000h"}}) {
    SCOPED_TRACE(c.why);
    Machine pc;
    // The first byte past the stack segment, which a frame must never reach.
    const FarAddress past_segment{static_cast<uint16_t>(kProgramStackSegment + 0x1000), 0};
    pc.memory().WriteByte(past_segment, 0x5A);
    pc.SetStackPointer(c.sp);
    uint16_t sp_inside = 0;
    uint16_t cs = 0;
    uint16_t flags = 0;
    auto handler = [&](CpuRegs&) {
      sp_inside = pc.stack_pointer();
      const FarAddress top{kProgramStackSegment, sp_inside};
      cs = pc.memory().ReadWord(top.Plus(2));
      flags = pc.memory().ReadWord(top.Plus(4));
    };
    pc.PlaceEntry({0x0300, 0}, HostEntry::Calling(handler));
    CpuRegs regs;
    pc.InterruptCall({0x0300, 0}, regs);
    EXPECT_EQ(sp_inside, static_cast<uint16_t>(c.sp - 6));
    EXPECT_EQ(cs, kProgramCodeSegment);
    EXPECT_EQ(flags, pc.program_flags());
    EXPECT_EQ(pc.memory().ReadByte(past_segment), 0x5A);
    EXPECT_EQ(pc.stack_pointer(), c.sp);
  }
}

TEST(MachineEntries, ACallReachesWhatIsPlacedThereNow) {
  Machine pc;
  std::string ran;
  auto first = [&](CpuRegs&) { ran += 'A'; };
  auto second = [&](CpuRegs&) { ran += 'B'; };
  auto program = [&](CpuRegs&) { ran += 'P'; };
  constexpr FarAddress kAt{0x0300, 0x0000};
  constexpr FarAddress kSameByteElsewhere{0x0200, 0x1000};
  CpuRegs regs;

  pc.LoadProgramCode(kAt, HostEntry::Calling(program));
  pc.InterruptCall(kAt, regs);
  // Host code placed over the program's image runs in its place, even right
  // after the program's own code ran there.
  pc.PlaceEntry(kAt, HostEntry::Calling(first));
  pc.InterruptCall(kAt, regs);
  pc.InterruptCall(kSameByteElsewhere, regs);
  pc.PlaceEntry(kAt, HostEntry::Calling(second));
  pc.InterruptCall(kAt, regs);
  // Boot takes placed code away; the program's image stays.
  pc.Boot();
  pc.InterruptCall(kAt, regs);
  EXPECT_EQ(ran, "PAABP");
}

TEST(MachineEntries, BootLeavesNothingCallableWherePlacedCodeWas) {
  Machine pc;
  auto handler = [](CpuRegs&) {};
  CpuRegs regs;
  pc.PlaceEntry({0x0300, 0}, HostEntry::Calling(handler));
  pc.InterruptCall({0x0300, 0}, regs);
  pc.Boot();
  EXPECT_THROW(pc.InterruptCall({0x0300, 0}, regs), std::runtime_error);
}

TEST(MachineEntries, AFarJumpReachesWhatItsTargetHoldsAtTheTimeOfTheCall) {
  Machine pc;
  std::string ran;
  auto before = [&](CpuRegs&) { ran += 'b'; };
  auto after = [&](CpuRegs&) { ran += 'a'; };
  pc.PlaceEntry({0x0400, 0}, HostEntry::Calling(before));
  pc.PlaceFarJump({0x0300, 0}, {0x0400, 0});
  CpuRegs regs;
  pc.InterruptCall({0x0300, 0}, regs);
  pc.PlaceEntry({0x0400, 0}, HostEntry::Calling(after));
  pc.InterruptCall({0x0300, 0}, regs);
  EXPECT_EQ(ran, "ba");
  // A jump to the BIOS answers as the BIOS does.
  pc.PlaceFarJump({0x0300, 0}, kBiosSerialEntry);
  regs.ax = 0x0300;
  pc.InterruptCall({0x0300, 0}, regs);
  EXPECT_EQ(regs.ax, 0x8000);
}

TEST(MachineEntries, PlacingAgainAtOneAddressTakesNoMoreRoom) {
  Machine pc;
  auto handler = [](CpuRegs&) {};
  for (int i = 0; i < 10000; ++i) pc.PlaceEntry({0x0300, 0}, HostEntry::Calling(handler));
  // Distinct addresses do fill the machine in the end, with a clear error.
  EXPECT_THROW(
      for (uint16_t segment = 0x0400; segment < 0x0800; ++segment) {
        pc.PlaceEntry({segment, 0}, HostEntry::Calling(handler));
      },
      std::length_error);
}

TEST(Machine, AFarCallWhereNoCodeIsPlacedStopsTheMachine) {
  Machine pc;
  CpuRegs regs;
  EXPECT_THROW(pc.InterruptCall({0x7777, 0x0000}, regs), std::runtime_error);
  EXPECT_EQ(pc.stack_pointer(), kProgramStackTop);
}

}  // namespace
}  // namespace fossilkit::machine
