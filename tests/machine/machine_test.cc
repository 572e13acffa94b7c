// The hosted PC: segment:offset addressing, the vector table, far entries.
#include <gtest/gtest.h>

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

TEST(Machine, InterruptCallPushesTheFlagsAndRestoresTheStack) {
  Machine pc;
  const uint16_t sp_before = pc.stack_pointer();
  uint16_t pushed_flags = 0;
  pc.PlaceEntry({0x0300, 0}, [&](CpuRegs& regs) {
    // Below the return address (IP, CS) lies the pushed flags word.
    pushed_flags = pc.memory().ReadWord({kProgramStackSegment, static_cast<uint16_t>(pc.stack_pointer() + 4)});
    EXPECT_EQ(regs.flags, pc.program_flags());
    regs.flags = 0x0001;
    regs.ax = 0x4242;
  });
  CpuRegs regs;
  pc.InterruptCall({0x0300, 0}, regs);
  EXPECT_EQ(pushed_flags, pc.program_flags());
  EXPECT_EQ(regs.ax, 0x4242);
  EXPECT_EQ(regs.flags, 0x0001);
  EXPECT_EQ(pc.stack_pointer(), sp_before);
}

TEST(Machine, AFarCallWhereNoCodeIsPlacedStopsTheMachine) {
  Machine pc;
  CpuRegs regs;
  EXPECT_THROW(pc.InterruptCall({0x7777, 0x0000}, regs), std::runtime_error);
  EXPECT_EQ(pc.stack_pointer(), kProgramStackTop);
}

}  // namespace
}  // namespace fossilkit::machine
