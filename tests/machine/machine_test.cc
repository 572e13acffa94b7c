// SPDX-License-Identifier: MIT
// The hosted PC: segment:offset addressing, the vector table, far entries.
#include "platform/machine/machine.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/machine/native_cpu.h"
#include "platform/runtime/pending_end.h"

namespace fossilkit::machine {
namespace {

TEST(RealModeMemory, SegmentsOverlapAndOffsetsWrapWithinTheirSegment) {
  RealModeMemory memory;
  // Linear address is segment times 16 plus offset: 12340h + 0005h and 10000h + 2345h are both
  // 12345h.
  memory.WriteByte({0x1234, 0x0005}, 0xAB);
  EXPECT_EQ(memory.ReadByte({0x1000, 0x2345}), 0xAB);  // the same linear address
  memory.WriteWord({0x2000, 0xFFFF}, 0x1234);          // high byte wraps to offset 0
  EXPECT_EQ(memory.ReadByte({0x2000, 0xFFFF}), 0x34);
  EXPECT_EQ(memory.ReadByte({0x2000, 0x0000}), 0x12);
  EXPECT_EQ(memory.ReadWord({0x2000, 0xFFFF}), 0x1234);
}

TEST(RealModeMemory, BlocksWrapWithinTheSegmentAndAtOneMegabyte) {
  struct Case {
    FarAddress at;
    FarAddress wrapped_to;  // where the sixth byte lands
  };
  // The sixth byte lies 5 past the start. FFFBh + 5 passes FFFFh, so the offset wraps to 0 in the
  // same segment. In the second case the offset only reaches 0010h, but the linear address passes
  // FFFFFh and wraps to the bottom of memory. The third case wraps nowhere.
  for (const Case& c : {Case{{0x3000, 0xFFFB}, {0x3000, 0x0000}},
                        Case{{0xFFFF, 0x000B}, {0x0000, 0x0000}},  // FFFF:0010 is 1 MiB
                        Case{{0x4000, 0x0100}, {0x4000, 0x0105}}}) {
    RealModeMemory memory;
    memory.Write(c.at, "ABCDEFGH", 8);
    EXPECT_EQ(memory.ReadByte(c.wrapped_to), 'F');
    // One byte more than is read back, left zero, ends the string for the comparison.
    char back[9] = {};
    memory.Read(c.at, back, 8);
    EXPECT_STREQ(back, "ABCDEFGH");
  }
}

TEST(Machine, VectorsAreFourBytesOffsetFirst) {
  Machine pc;
  pc.WriteVector(0x14, FarAddress{0xC800, 0x0123});
  // Vector 14h starts at 14h * 4 = 50h: the offset word there, the segment word at 52h.
  EXPECT_EQ(pc.memory().ReadWord({0, 0x50}), 0x0123);
  EXPECT_EQ(pc.memory().ReadWord({0, 0x52}), 0xC800);
  EXPECT_EQ(pc.ReadVector(0x14), (FarAddress{0xC800, 0x0123}));
}

TEST(Machine, BootPutsTheBiosAtFourteenAndDosAtTwentyOne) {
  Machine pc;
  NativeCpu cpu;
  EXPECT_EQ(pc.ReadVector(kSerialVector), kBiosSerialEntry);
  EXPECT_EQ(pc.ReadVector(kDosVector), kDosEntry);
  for (uint16_t ah : {0x00, 0x03, 0x04, 0x1B}) {
    CpuRegs regs;
    regs.ax = static_cast<uint16_t>(ah << 8);
    cpu.InterruptCall(pc, pc.ReadVector(kSerialVector), regs);
    // 1954h is the answer by which a FOSSIL driver is known, so the plain BIOS must not give it
    // for any of these functions.
    EXPECT_NE(regs.ax, 0x1954) << ah;
  }
  CpuRegs version;
  // DOS function 30h returns the major version in AL and the minor in AH, so 0005h is version 5.0.
  version.ax = 0x3000;
  cpu.InterruptCall(pc, kDosEntry, version);
  EXPECT_EQ(version.ax, 0x0005);
}

TEST(BiosSerial, WithNoUartEveryStandardFunctionTimesOutAndOthersChangeNothing) {
  struct Case {
    uint16_t ax_in, ax_out;
  };
  Machine pc;
  NativeCpu cpu;
  // Functions 00h to 03h come back with bit 7 of AH set, the time-out. Sending (01h) keeps its
  // character, so 0141h becomes 8041h, while the others clear AL. 04h and FFh are not handled, and
  // AX stays whole.
  for (const Case& c : {Case{0x00E3, 0x8000}, Case{0x0141, 0x8041}, Case{0x0255, 0x8000},
                        Case{0x0300, 0x8000}, Case{0x0477, 0x0477}, Case{0xFF12, 0xFF12}}) {
    CpuRegs regs;
    regs.ax = c.ax_in;
    regs.dx = 0x0001;
    cpu.InterruptCall(pc, kBiosSerialEntry, regs);
    EXPECT_EQ(regs.ax, c.ax_out) << std::hex << c.ax_in;
    EXPECT_EQ(regs.dx, 0x0001);
  }
}

TEST(DosEntry, SetAndGetVectorMeetInTheTableAndOthersAnswerAlZero) {
  Machine pc;
  NativeCpu cpu;
  CpuRegs set;
  // 25h in AH sets the vector named in AL, here 1Ch, to DS:DX; 35h below returns it in ES:BX.
  set.ax = 0x251C;
  set.ds = 0x1234;
  set.dx = 0x5678;
  cpu.InterruptCall(pc, kDosEntry, set);
  EXPECT_EQ(pc.ReadVector(0x1C), (FarAddress{0x1234, 0x5678}));
  EXPECT_EQ(set.flags & kCarryFlag, 0);
  CpuRegs get;
  get.ax = 0x351C;
  cpu.InterruptCall(pc, kDosEntry, get);
  EXPECT_EQ(get.es, 0x1234);
  EXPECT_EQ(get.bx, 0x5678);
  EXPECT_EQ(get.flags & kCarryFlag, 0);
  CpuRegs unknown;
  unknown.ax = 0x9977;
  unknown.bx = 0x4242;
  cpu.InterruptCall(pc, kDosEntry, unknown);
  // Only AL is cleared: 9977h becomes 9900h, with BX and the flags left alone.
  EXPECT_EQ(unknown.ax, 0x9900);
  EXPECT_EQ(unknown.bx, 0x4242);
  EXPECT_EQ(unknown.flags, cpu.program_flags());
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
      {0x1C, {0xFFFF, 0x0000}}, {0x80, {0x0000, 0xFFFF}},
      {0xFF, {0xABCD, 0xEF01}},  // the table's last, at 03FCh
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.vector));
    Machine pc;
    NativeCpu cpu;
    constexpr FarAddress kNeighbour{0x5A5A, 0xA5A5};
    // The cast wraps at the table's ends: below 00h is FFh and above FFh is 00h, so the neighbour
    // there is the vector at the other end.
    const auto below = static_cast<uint8_t>(c.vector - 1);
    const auto above = static_cast<uint8_t>(c.vector + 1);
    // The neighbours are filled before the DOS call, with a value no case uses, so that a stray
    // write to either one shows.
    pc.WriteVector(below, kNeighbour);
    pc.WriteVector(above, kNeighbour);

    CpuRegs set;
    set.ax = static_cast<uint16_t>(0x2500 | c.vector);
    set.ds = c.to.segment;
    set.dx = c.to.offset;
    const CpuRegs before_set = set;
    cpu.InterruptCall(pc, kDosEntry, set);
    EXPECT_FALSE(set.flags & kCarryFlag);
    EXPECT_EQ(set.ax, before_set.ax);
    EXPECT_EQ(set.ds, before_set.ds);
    EXPECT_EQ(set.dx, before_set.dx);
    // The table is read directly as well as through ReadVector, which fixes the layout: for FFh
    // the offset word is at 03FCh and the segment word at 03FEh.
    EXPECT_EQ(pc.memory().ReadWord({0, static_cast<uint16_t>(c.vector * 4)}), c.to.offset);
    EXPECT_EQ(pc.memory().ReadWord({0, static_cast<uint16_t>(c.vector * 4 + 2)}), c.to.segment);
    EXPECT_EQ(pc.ReadVector(below), kNeighbour);
    EXPECT_EQ(pc.ReadVector(above), kNeighbour);

    CpuRegs get;
    get.ax = static_cast<uint16_t>(0x3500 | c.vector);
    cpu.InterruptCall(pc, kDosEntry, get);
    EXPECT_FALSE(get.flags & kCarryFlag);
    EXPECT_EQ(get.ax, 0x3500 | c.vector);
    EXPECT_EQ((FarAddress{get.es, get.bx}), c.to);
    EXPECT_EQ(pc.ReadVector(c.vector), c.to);  // reading changed nothing
  }
}

TEST(DosEntry, GetVectorReadsWhatTheTableHoldsNow) {
  Machine pc;
  NativeCpu cpu;
  CpuRegs get;
  get.ax = 0x3500 | kSerialVector;
  cpu.InterruptCall(pc, kDosEntry, get);
  EXPECT_EQ((FarAddress{get.es, get.bx}), kBiosSerialEntry);
  // This write goes round the DOS entry, so a DOS that kept its own copy of vectors set through
  // 25h would return the old address below.
  pc.WriteVector(kSerialVector, FarAddress{0xD000, 0x0042});
  // AX is loaded afresh so that the second call does not depend on what the first left there.
  get.ax = 0x3500 | kSerialVector;
  cpu.InterruptCall(pc, kDosEntry, get);
  EXPECT_EQ((FarAddress{get.es, get.bx}), (FarAddress{0xD000, 0x0042}));
}

TEST(Machine, InterruptCallPushesTheFlagsAndRestoresTheStack) {
  Machine pc;
  NativeCpu cpu;
  // Kept for the last check: the frame pushed for the call must be gone again afterwards.
  const uint16_t sp_before = cpu.stack_pointer();
  uint16_t pushed_flags = 0;
  auto handler = [&](CpuRegs& regs) {
    // Below the return address (IP, CS) lies the pushed flags word.
    pushed_flags = pc.memory().ReadWord(
        {kProgramStackSegment, static_cast<uint16_t>(cpu.stack_pointer() + 4)});
    EXPECT_EQ(regs.flags, cpu.program_flags());
    // The caller gets the flags the handler leaves in `regs`, not the word pushed on the stack,
    // which still holds the program's own.
    regs.flags = 0x0001;
    regs.ax = 0x4242;
  };
  pc.PlaceEntry({0x0300, 0}, HostEntry::Calling(handler));
  CpuRegs regs;
  cpu.InterruptCall(pc, {0x0300, 0}, regs);
  EXPECT_EQ(pushed_flags, cpu.program_flags());
  EXPECT_EQ(regs.ax, 0x4242);
  EXPECT_EQ(regs.flags, 0x0001);
  EXPECT_EQ(cpu.stack_pointer(), sp_before);
}

TEST(MachineFrame, TheThreeWordsLieBelowTheStackPointerWrappingWithinTheSegment) {
  struct Case {
    uint16_t sp;
    const char* why;
  };
  // The frame is flags at SP-2, CS at SP-4 and IP at SP-6, each wrapping at 64 KiB. With SP 0003h
  // the flags lie at 0001h, CS straddles FFFFh and 0000h, and IP starts at FFFDh. With 0001h it is
  // the flags word that straddles the end.
  for (const Case& c : {Case{kProgramStackTop, "in one piece"},
                        Case{0x0004, "flags at 0002h, CS at 0000h, IP at FFFEh"},
                        Case{0x0003, "odd: the IP word's high byte at FFFEh"},
                        Case{0x0001, "the flags word's high byte at 0000h"}}) {
    SCOPED_TRACE(c.why);
    Machine pc;
    NativeCpu cpu;
    // The first byte past the stack segment, which a frame must never reach.
    const FarAddress past_segment{static_cast<uint16_t>(kProgramStackSegment + 0x1000), 0};
    // 1000h paragraphs are 64 KiB, so this is where the high byte of a word at offset FFFFh would
    // land if it did not wrap.
    pc.memory().WriteByte(past_segment, 0x5A);
    cpu.SetStackPointer(c.sp);
    uint16_t sp_inside = 0;
    uint16_t cs = 0;
    uint16_t flags = 0;
    auto handler = [&](CpuRegs&) {
      // The frame exists only while the handler runs, so SP, CS and flags are captured here and
      // compared after the return.
      sp_inside = cpu.stack_pointer();
      const FarAddress top{kProgramStackSegment, sp_inside};
      cs = pc.memory().ReadWord(top.Plus(2));
      flags = pc.memory().ReadWord(top.Plus(4));
    };
    pc.PlaceEntry({0x0300, 0}, HostEntry::Calling(handler));
    CpuRegs regs;
    cpu.InterruptCall(pc, {0x0300, 0}, regs);
    // Three words take 6 bytes. The cast brings a negative difference back into the segment: 0004h
    // - 6 is FFFEh.
    EXPECT_EQ(sp_inside, static_cast<uint16_t>(c.sp - 6));
    EXPECT_EQ(cs, kProgramCodeSegment);
    EXPECT_EQ(flags, cpu.program_flags());
    EXPECT_EQ(pc.memory().ReadByte(past_segment), 0x5A);
    EXPECT_EQ(cpu.stack_pointer(), c.sp);
  }
}

TEST(MachineEntries, ACallReachesWhatIsPlacedThereNow) {
  Machine pc;
  NativeCpu cpu;
  std::string ran;
  auto first = [&](CpuRegs&) { ran += 'A'; };
  auto second = [&](CpuRegs&) { ran += 'B'; };
  auto program = [&](CpuRegs&) { ran += 'P'; };
  constexpr FarAddress kAt{0x0300, 0x0000};
  // 0200h * 16 + 1000h is 3000h, the same linear address as 0300:0000, so entries must be found by
  // linear address and not by the pair.
  constexpr FarAddress kSameByteElsewhere{0x0200, 0x1000};
  CpuRegs regs;

  pc.LoadProgramCode(kAt, HostEntry::Calling(program));
  cpu.InterruptCall(pc, kAt, regs);
  // Host code placed over the program's image runs in its place, even right
  // after the program's own code ran there.
  pc.PlaceEntry(kAt, HostEntry::Calling(first));
  cpu.InterruptCall(pc, kAt, regs);
  cpu.InterruptCall(pc, kSameByteElsewhere, regs);
  pc.PlaceEntry(kAt, HostEntry::Calling(second));
  cpu.InterruptCall(pc, kAt, regs);
  // Boot takes placed code away; the program's image stays.
  pc.Boot();
  cpu.InterruptCall(pc, kAt, regs);
  // P from the loaded program, A from the first handler at each of its two addresses, B from its
  // replacement, and P again once Boot has removed the placed code.
  EXPECT_EQ(ran, "PAABP");
}

TEST(MachineEntries, BootLeavesNothingCallableWherePlacedCodeWas) {
  Machine pc;
  NativeCpu cpu;
  auto handler = [](CpuRegs&) {};
  CpuRegs regs;
  pc.PlaceEntry({0x0300, 0}, HostEntry::Calling(handler));
  // One successful call before Boot, so that a lookup remembered from it would be caught by the
  // next one.
  cpu.InterruptCall(pc, {0x0300, 0}, regs);
  pc.Boot();
  EXPECT_THROW(cpu.InterruptCall(pc, {0x0300, 0}, regs), std::runtime_error);
}

TEST(MachineEntries, AFarJumpReachesWhatItsTargetHoldsAtTheTimeOfTheCall) {
  Machine pc;
  NativeCpu cpu;
  std::string ran;
  auto before = [&](CpuRegs&) { ran += 'b'; };
  auto after = [&](CpuRegs&) { ran += 'a'; };
  pc.PlaceEntry({0x0400, 0}, HostEntry::Calling(before));
  // The jump is placed once and keeps only its target's address; replacing the code at 0400:0000
  // must change what later calls through it run.
  pc.PlaceFarJump({0x0300, 0}, {0x0400, 0});
  CpuRegs regs;
  cpu.InterruptCall(pc, {0x0300, 0}, regs);
  pc.PlaceEntry({0x0400, 0}, HostEntry::Calling(after));
  cpu.InterruptCall(pc, {0x0300, 0}, regs);
  EXPECT_EQ(ran, "ba");
  // A jump to the BIOS answers as the BIOS does.
  pc.PlaceFarJump({0x0300, 0}, kBiosSerialEntry);
  // AH 03h asks for status, which the BIOS without a UART answers with 8000h.
  regs.ax = 0x0300;
  cpu.InterruptCall(pc, {0x0300, 0}, regs);
  EXPECT_EQ(regs.ax, 0x8000);
}

TEST(MachineEntries, EachOfManyEntriesIsFoundAtItsOwnAddressOnly) {
  Machine pc;
  NativeCpu cpu;
  int ran = -1;
  struct Numbered {
    int* ran;
    int number;
    void operator()(CpuRegs&) const { *ran = number; }
  };
  std::vector<Numbered> handlers;
  // The vector is filled completely before entries are made from its elements, since a later
  // push_back could move them.
  for (int i = 0; i < 48; ++i) handlers.push_back(Numbered{&ran, i});
  // Neighbouring bytes, whole segments apart, and the program's code among them.
  auto at = [](int i) {
    // Three adjacent bytes in each of 16 segments: entry 7, for example, is at 0600:0001.
    return FarAddress{static_cast<uint16_t>(0x0400 + (i / 3) * 0x0100),
                      static_cast<uint16_t>(i % 3)};
  };
  for (int i = 0; i < 48; ++i) {
    // One entry in four is program code, which Boot keeps; the others are placed code, which it
    // removes.
    if (i % 4 == 0) {
      pc.LoadProgramCode(at(i), HostEntry::Calling(handlers[i]));
    } else {
      pc.PlaceEntry(at(i), HostEntry::Calling(handlers[i]));
    }
  }
  for (bool booted : {false, true}) {
    SCOPED_TRACE(booted ? "after Boot" : "as placed");
    for (int i = 0; i < 48; ++i) {
      // In the first pass all 48 must be found, in the second only the 12 loaded as program code.
      const bool there = !booted || i % 4 == 0;
      EXPECT_EQ(pc.HasEntry(at(i)), there) << i;
      if (!there) continue;
      CpuRegs regs;
      cpu.InterruptCall(pc, at(i), regs);
      EXPECT_EQ(ran, i);
    }
    // Offsets go no higher than 2, so the byte just after the first group must be empty in both
    // passes.
    EXPECT_FALSE(pc.HasEntry({0x0400, 3}));
    // The Boot that ends the first pass sets up the second.
    pc.Boot();
  }
}

TEST(MachineEntries, PlacingAgainAtOneAddressTakesNoMoreRoom) {
  Machine pc;
  auto handler = [](CpuRegs&) {};
  for (int i = 0; i < 10000; ++i) pc.PlaceEntry({0x0300, 0}, HostEntry::Calling(handler));
  // Distinct addresses do fill the machine in the end, with a clear error.
  EXPECT_THROW(
      for (uint16_t segment = 0x0400; segment < 0x0800; ++segment) {
        // At most 1024 different addresses, far fewer than the 10000 placements above: what fills
        // the machine is distinct addresses, not the number of calls.
        pc.PlaceEntry({segment, 0}, HostEntry::Calling(handler));
      },
      std::length_error);
}

TEST(NativeCpu, AnEndRecordedInAServiceIsThrownOnceTheCallIsBack) {
  Machine pc;
  NativeCpu cpu;
  bool returned = false;
  auto ending = [&](CpuRegs& regs) {
    runtime::EndAfterService(5, "first");
    runtime::EndAfterService(6, "second");  // the first end stands
    regs.ax = 0x1234;
    // Reached only if both EndAfterService calls return, so recording an end does not cut the
    // service short.
    returned = true;
  };
  pc.PlaceEntry({0x0300, 0}, HostEntry::Calling(ending));
  CpuRegs regs;
  try {
    cpu.InterruptCall(pc, {0x0300, 0}, regs);
    // The recorded end must surface as an exception from InterruptCall, so getting here is the
    // failure.
    ADD_FAILURE() << "the call returned";
  } catch (const runtime::ProgramEnd& end) {
    EXPECT_EQ(end.status, 5);
    EXPECT_EQ(end.report, "first");
  }
  EXPECT_TRUE(returned);
  // The stack is already unwound when the end is thrown, so the program can be left or continued
  // with SP at its top.
  EXPECT_EQ(cpu.stack_pointer(), kProgramStackTop);
  // Taken once: the next call returns as usual.
  EXPECT_FALSE(runtime::ProgramEndPending());
  auto plain = [](CpuRegs&) {};
  pc.PlaceEntry({0x0300, 0}, HostEntry::Calling(plain));
  EXPECT_NO_THROW(cpu.InterruptCall(pc, {0x0300, 0}, regs));
}

TEST(Machine, AFarCallWhereNoCodeIsPlacedStopsTheMachine) {
  Machine pc;
  NativeCpu cpu;
  CpuRegs regs;
  EXPECT_THROW(cpu.InterruptCall(pc, {0x7777, 0x0000}, regs), std::runtime_error);
  // A call that finds no code must also leave SP where it was before the frame was pushed.
  EXPECT_EQ(cpu.stack_pointer(), kProgramStackTop);
}

}  // namespace
}  // namespace fossilkit::machine
