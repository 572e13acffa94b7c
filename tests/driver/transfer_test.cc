// SPDX-License-Identifier: MIT
// Character and block transfer: what each service takes, gives and leaves.
#include "fossil/fossil.h"
#include "gate/fossil_interface.h"
#include "platform/machine/native_cpu.h"
#include "tests/driver/driver_fixture.h"
#include "tests/runtime/no_hang.h"

namespace fossilkit::testing {
namespace {

using namespace fossilkit::fossil_interface;

using machine::FarAddress;
using Transfer = DriverTest;

constexpr int16_t kLongest = 32767;  // the longest string a program has

// Every byte value, and no two 256-byte stretches alike, so a byte that is
// changed, lost or moved shows.
std::string EveryByteValue(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i + i / 256);
  return bytes;
}

// The three words the machine pushes for an interrupt call, as a handler
// sees them on the program's stack: IP, CS, flags from the stack pointer up.
struct Frame {
  uint16_t stack_pointer, ip, cs, flags;
  friend bool operator==(const Frame&, const Frame&) = default;
};

Frame FrameAt(uint16_t sp) {
  const machine::RealModeMemory& m = machine::TheMachine().memory();
  const uint16_t ss = machine::kProgramStackSegment;
  return Frame{sp, m.ReadWord({ss, sp}), m.ReadWord({ss, static_cast<uint16_t>(sp + 2)}),
               m.ReadWord({ss, static_cast<uint16_t>(sp + 4)})};
}

// The frame of one call into a handler of the test's own.
Frame FrameOfACall() {
  machine::NativeCpu& cpu = machine::TheNativeCpu();
  const FarAddress probe{0x5000,
                         0x0000};  // free memory, outside the native program and the fixed map
  Frame seen{};
  auto probe_entry = [&](machine::CpuRegs&) { seen = FrameAt(cpu.stack_pointer()); };
  machine::TheMachine().PlaceEntry(probe, machine::HostEntry::Calling(probe_entry));
  machine::CpuRegs regs;
  cpu.InterruptCall(machine::TheMachine(), probe, regs);
  return seen;
}

TEST_F(Transfer, CharactersGoOutAndComeBackInOrder) {
  Load();
  // 01h answers the status.
  EXPECT_EQ(Ax(AxOf(kSendWaiting, 'h'), kLoop) & kStatusAlwaysSet, kStatusAlwaysSet);
  EXPECT_EQ(Ax(AxOf(kSendNoWait, 'i'), kLoop), 1);
  EXPECT_EQ(Ax(AxOf(kReceiveWaiting), kLoop), 'h');
  WaitForInput(kLoop, 1);
  EXPECT_EQ(Ax(AxOf(kPeek), kLoop), 'i');  // peeked, still there
  EXPECT_EQ(Ax(AxOf(kPeek), kLoop), 'i');
  EXPECT_EQ(Ax(AxOf(kReceiveWaiting), kLoop), 'i');
  EXPECT_EQ(Ax(AxOf(kPeek), kLoop), kNothingWaiting);
}

TEST_F(Transfer, ZeroAndFfBytesAreCharactersLikeAnyOther) {
  Load();
  Ax(AxOf(kSendWaiting), kLoop);
  Ax(AxOf(kSendWaiting, 0xFF), kLoop);
  WaitForInput(kLoop, 2);
  EXPECT_EQ(Ax(AxOf(kPeek), kLoop), 0x0000);
  EXPECT_EQ(Ax(AxOf(kReceiveWaiting), kLoop), 0x0000);
  EXPECT_EQ(Ax(AxOf(kPeek), kLoop), 0x00FF);
  EXPECT_EQ(Ax(AxOf(kReceiveWaiting), kLoop), 0x00FF);
}

TEST_F(Transfer, SendWithoutWaitRefusesWhenTheOutputIsFull) {
  Load({.output = 2});
  Call(AxOf(kCtrlCK, 0x02), kLoop);
  EXPECT_EQ(Ax(AxOf(kSendNoWait, 'a'), kLoop), 1);
  EXPECT_EQ(Ax(AxOf(kSendNoWait, 'b'), kLoop), 1);
  EXPECT_EQ(Ax(AxOf(kSendNoWait, 'c'), kLoop), 0);
  Call(AxOf(kCtrlCK), kLoop);
  WaitForInput(kLoop, 2);
  EXPECT_EQ(Read(kLoop), "ab");
}

TEST_F(Transfer, WriteBlockTakesNoMoreThanFitsAndReadBlockNoMoreThanCx) {
  Load({.output = 4});
  Call(AxOf(kCtrlCK, 0x02), kLoop);
  EXPECT_EQ(Write(kLoop, "0123456789"), 4);
  EXPECT_EQ(Write(kLoop, "x"), 0);
  Call(AxOf(kCtrlCK), kLoop);
  WaitForInput(kLoop, 4);

  // CX = 3 of the 4 waiting: three stored, and the guard after them kept.
  machine::RealModeMemory& memory = machine::TheMachine().memory();
  memory.Write(machine::kTransferArea, "#####", 5);
  EXPECT_EQ(BlockCall(AxOf(kReadBlock), kLoop, 3, machine::kTransferArea), 3);
  char got[6] = {};
  memory.Read(machine::kTransferArea, got, 5);
  EXPECT_STREQ(got, "012##");
  EXPECT_EQ(Read(kLoop), "3");
  EXPECT_EQ(Read(kLoop), "");
}

TEST_F(Transfer, BlocksWrapWithinTheirSegment) {
  Load();
  machine::RealModeMemory& memory = machine::TheMachine().memory();
  const FarAddress near_end{0x4000, 0xFFFE};
  memory.Write(near_end, "wxyz", 4);  // lands at FFFE, FFFF, 0000, 0001
  EXPECT_EQ(memory.ReadByte(FarAddress{0x4000, 0x0000}), 'y');
  EXPECT_EQ(BlockCall(AxOf(kWriteBlock), kLoop, 4, near_end), 4);
  WaitForInput(kLoop, 4);

  memory.WriteByte(FarAddress{0x5000, 0x0000}, '#');  // just past 4000:FFFF
  memory.WriteByte(FarAddress{0x4000, 0x0002}, '#');
  memory.Write(near_end, "....", 4);
  EXPECT_EQ(BlockCall(AxOf(kReadBlock), kLoop, 4, near_end), 4);
  EXPECT_EQ(memory.ReadByte(FarAddress{0x4000, 0xFFFE}), 'w');
  EXPECT_EQ(memory.ReadByte(FarAddress{0x4000, 0xFFFF}), 'x');
  EXPECT_EQ(memory.ReadByte(FarAddress{0x4000, 0x0000}), 'y');
  EXPECT_EQ(memory.ReadByte(FarAddress{0x4000, 0x0001}), 'z');
  EXPECT_EQ(memory.ReadByte(FarAddress{0x4000, 0x0002}), '#');
  EXPECT_EQ(memory.ReadByte(FarAddress{0x5000, 0x0000}), '#');
}

TEST_F(Transfer, TheLongestStringGoesOutWholeBesideTheFrameOfItsCall) {
  Load();  // room for it all: 19h takes it in one call
  const Frame frame = FrameOfACall();
  ASSERT_EQ(frame.stack_pointer, machine::kProgramStackTop - 6);
  // Wiped, so what is found there afterwards is the 19h call's own frame.
  machine::TheMachine().memory().Write({machine::kProgramStackSegment, frame.stack_pointer},
                                       "\0\0\0\0\0\0", 6);
  const std::string data = EveryByteValue(kLongest);
  EXPECT_EQ(FossilPutb(kLine, data), kLongest);
  // The frame of the 19h call is where every call's frame goes, untouched.
  EXPECT_EQ(FrameAt(frame.stack_pointer), frame);
  EXPECT_TRUE(SameBytes(far_.ReadExactly(data.size()), data));
}

TEST_F(Transfer, TheDefaultOutputBufferTakesTheLongestStringInOneCall) {
  Load();
  Call(AxOf(kCtrlCK, kTransmitterHold), kLoop);  // nothing leaves while it is taken
  EXPECT_EQ(Write(kLoop, EveryByteValue(kLongest)), kLongest);
}

TEST_F(Transfer, TheLongestReadWithNothingWaitingLeavesTheBuffer) {
  Load();
  std::string buffer = EveryByteValue(kLongest);
  EXPECT_EQ(FossilGetb(kNull, buffer, kLongest), 0);
  EXPECT_TRUE(SameBytes(buffer, EveryByteValue(kLongest)));
}

TEST_F(Transfer, EmptyBlocksMoveNothing) {
  Load();
  EXPECT_EQ(BlockCall(AxOf(kWriteBlock), kLoop, 0, FarAddress{}), 0);
  EXPECT_EQ(BlockCall(AxOf(kReadBlock), kLoop, 0, FarAddress{}), 0);
  EXPECT_EQ(Read(kLoop), "");
}

TEST_F(Transfer, PurgeOutputDropsWhatIsQueuedAndPurgeInputWhatArrived) {
  Load();
  ASSERT_EQ(Write(kLoop, "early"), 5);
  WaitForInput(kLoop, 5);
  Call(AxOf(kCtrlCK, 0x02), kLoop);
  ASSERT_EQ(Write(kLoop, "late"), 4);
  Call(AxOf(kPurgeOutput), kLoop);
  EXPECT_TRUE(Status(kLoop) & kStatusOutputEmpty);
  Call(AxOf(kPurgeInput), kLoop);
  EXPECT_EQ(Ax(AxOf(kPeek), kLoop), kNothingWaiting);
  Call(AxOf(kCtrlCK), kLoop);
  LetIoThreadTurn();
  ASSERT_EQ(Write(kLoop, "!"), 1);
  EXPECT_EQ(Ax(AxOf(kReceiveWaiting), kLoop), '!');  // nothing of "late" came before it
}

TEST_F(Transfer, ALineThatCanHoldBackLosesNothingIntoAFullInput) {
  Load({.input = 8});
  far_.Write("0123456789ABCDEFGHIJ");
  WaitForInput(kLine, 8);
  EXPECT_FALSE(Status(kLine) & kStatusOverrun);
  std::string got;
  HangGuard guard("02h sleeps while the line holds bytes back");
  while (got.size() < 20) got += static_cast<char>(Ax(AxOf(kReceiveWaiting), kLine));
  EXPECT_EQ(got, "0123456789ABCDEFGHIJ");
}

}  // namespace
}  // namespace fossilkit::testing
