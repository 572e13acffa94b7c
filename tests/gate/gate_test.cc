// SPDX-License-Identifier: MIT
// The call gate: binding on the first call, register transfer both ways.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fossil/fossil.h"
#include "gate/driver_call.h"
#include "gate/fossil_interface.h"
#include "gate/fossil_regs.h"
#include "gate/gate_testing.h"
#include "gate/transfer_area.h"
#include "platform/machine/native_cpu.h"
#include "tests/support/recording_driver.h"

namespace fossilkit {
namespace {

using namespace fossilkit::fossil_interface;

using machine::CpuRegs;
using machine::TheMachine;
using testing::RecordingDriver;

// A fresh driver in each pass keeps the expected count at one for both kinds of call.
TEST(GateBinding, FirstCallOfEitherKindReachesTheDriverUnchanged) {
  for (bool extended : {false, true}) {
    SCOPED_TRACE(extended ? "FossilCallX first" : "FossilCall first");
    RecordingDriver driver;
    if (extended) {
      // The fourth field is DX, so 7 is the port here as in the other branch; the last two are DS
      // and ES.
      FossilRegsX in{AxOf(kDeinitialise), 1, 2, 7, 3, 4, 5, 0, 0x1234, 0x2345};
      FossilRegsX out{};
      FossilCallX(in, out);
    } else {
      const int16_t port = 7;
      FossilDeInit(port);
    }
    ASSERT_EQ(driver.calls.size(), 1u);
    EXPECT_EQ(driver.last().ax, AxOf(kDeinitialise));
    EXPECT_EQ(driver.last().dx, 7);
    // Bound to where vector 14h points.
    EXPECT_EQ(gate::CallTargetForTesting(), RecordingDriver::kEntry);
  }
}

TEST(GateBinding, VectorsAreReadOnceAndNeverAgain) {
  RecordingDriver driver;
  FossilRegs in{};
  FossilRegs out{};
  FossilCall(in, out);
  // Moving vector 14h afterwards changes nothing: the bound target stays.
  TheMachine().WriteVector(machine::kSerialVector, machine::kBiosSerialEntry);
  // Had the gate read the vector again, these three calls would go to the BIOS entry and the
  // driver's count would stay at one instead of reaching four.
  for (int i = 0; i < 3; ++i) FossilCall(in, out);
  EXPECT_EQ(driver.calls.size(), 4u);
  EXPECT_EQ(gate::CallTargetForTesting(), RecordingDriver::kEntry);
}

TEST(GateBinding, TheNextProgramBindsToWhereVectorFourteenPointsThen) {
  RecordingDriver driver;
  FossilRegs in{};
  FossilRegs out{};
  FossilCall(in, out);
  // A second program in the same process, after another driver took 14h.
  int other_calls = 0;
  auto other = [&](CpuRegs& r) {
    ++other_calls;
    // A value the first driver is not asked to give, so the final check on AX also shows who
    // answered last.
    r.ax = kSignature;
  };
  TheMachine().PlaceEntry({0x0400, 0x0000}, machine::HostEntry::Calling(other));
  TheMachine().WriteVector(machine::kSerialVector, {0x0400, 0x0000});
  // Without the reset the gate would stay bound to the first driver, as the test above shows, and
  // the moved vector would have no effect.
  gate::ResetGateForTesting();
  for (int i = 0; i < 2; ++i) FossilCall(in, out);
  EXPECT_EQ(driver.calls.size(), 1u);
  EXPECT_EQ(other_calls, 2);
  // 19h in AH and 54h in AL make 1954h, the signature the second driver left.
  EXPECT_EQ(out.ax, AxOf(kWriteBlock, 0x54));
}

TEST(GateBinding, ARunWithoutGateCallsNeverReadsTheVectors) {
  RecordingDriver driver;
  // The driver is in place but no call has been made, so the gate must not yet be bound to its
  // entry.
  EXPECT_NE(gate::CallTargetForTesting(), RecordingDriver::kEntry);
  // Vector 14h moved before the first call: that call reads it as it is then.
  int other_calls = 0;
  auto other = [&](CpuRegs&) { ++other_calls; };
  TheMachine().PlaceEntry({0x0400, 0x0000}, machine::HostEntry::Calling(other));
  TheMachine().WriteVector(machine::kSerialVector, {0x0400, 0x0000});
  FossilRegs in{};
  FossilRegs out{};
  FossilCall(in, out);
  EXPECT_EQ(other_calls, 1);
  EXPECT_TRUE(driver.calls.empty());
}

TEST(GateTransfer, RegistersGoInAndComeBackAsTheDriverLeftThem) {
  RecordingDriver driver;
  driver.answer = [](CpuRegs& r) {
    // Each register gets a different value, so two swapped on the way back would show. DS and ES
    // are passed through because the plain record has no fields for them.
    r = CpuRegs{.ax = 0xA1A1,
                .bx = 0xB2B2,
                .cx = 0xC3C3,
                .dx = 0xD4D4,
                .bp = 0xE5E5,
                .si = 0xF6F6,
                .di = 0x0707,
                .flags = 0x0041,
                .ds = r.ds,
                .es = r.es};
  };
  // The last field is flags, set to all ones so that it would be noticed if it reached the driver.
  FossilRegs in{0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666, 0x7777, -1};
  FossilRegs out{};
  FossilCall(in, out);
  const CpuRegs& got = driver.last();
  // 1111h read as two bytes: function 11h in AH, 11h in AL.
  EXPECT_EQ(got.ax, AxOf(kSetCursor, 0x11));
  EXPECT_EQ(got.bx, 0x2222);
  EXPECT_EQ(got.cx, 0x3333);
  EXPECT_EQ(got.dx, 0x4444);
  EXPECT_EQ(got.bp, 0x5555);
  EXPECT_EQ(got.si, 0x6666);
  EXPECT_EQ(got.di, 0x7777);
  // The driver sees the program's data segment, and the caller's flags
  // (interrupts enabled), not the record's flags field.
  EXPECT_EQ(got.ds, machine::kProgramDataSegment);
  EXPECT_EQ(got.flags, machine::TheNativeCpu().program_flags());
  EXPECT_TRUE(got.flags & machine::kInterruptFlag);
  // The record's fields are signed, so A1A1h comes back negative and would not equal the positive
  // literal without the cast.
  EXPECT_EQ(static_cast<uint16_t>(out.ax), 0xA1A1);
  EXPECT_EQ(static_cast<uint16_t>(out.bx), 0xB2B2);
  EXPECT_EQ(static_cast<uint16_t>(out.cx), 0xC3C3);
  EXPECT_EQ(static_cast<uint16_t>(out.dx), 0xD4D4);
  EXPECT_EQ(static_cast<uint16_t>(out.bp), 0xE5E5);
  EXPECT_EQ(static_cast<uint16_t>(out.si), 0xF6F6);
  EXPECT_EQ(static_cast<uint16_t>(out.di), 0x0707);
  EXPECT_EQ(out.flags, 0x0041);
}

TEST(GateTransfer, InputFlagsHaveNoEffect) {
  RecordingDriver driver;
  FossilRegs out{};
  // All bits clear, all bits set, and the carry flag alone.
  for (int16_t flags : {int16_t{0}, int16_t{-1}, int16_t{0x0001}}) {
    FossilRegs in{};
    in.flags = flags;
    FossilCall(in, out);
    EXPECT_EQ(driver.last().flags, machine::TheNativeCpu().program_flags());
  }
}

TEST(GateTransfer, SameRecordInAndOut) {
  RecordingDriver driver;
  // BX is derived from the new AX, so the results depend on the order: BX 20 gives AX 21, which
  // gives BX 22.
  driver.answer = [](CpuRegs& r) {
    r.ax = static_cast<uint16_t>(r.bx + 1);
    r.bx = static_cast<uint16_t>(r.ax + 1);
  };
  FossilRegs regs{10, 20, 0, 0, 0, 0, 0, 0};
  FossilCall(regs, regs);
  // The recorder holds the registers as they were on entry, before `answer` changed them, so the
  // inputs can still be checked after the shared record was overwritten.
  EXPECT_EQ(driver.last().ax, 10);
  EXPECT_EQ(driver.last().bx, 20);
  EXPECT_EQ(regs.ax, 21);
  EXPECT_EQ(regs.bx, 22);

  FossilRegsX x{1, 2, 3, 4, 5, 6, 7, 8, 0, 0x2000};
  FossilCallX(x, x);
  EXPECT_EQ(driver.last().es, 0x2000);
  // BX went in as 2, so the same answer function leaves AX at 3.
  EXPECT_EQ(x.ax, 3);
}

TEST(GateTransfer, CallXWithZeroDsStillWritesTheCallersRecord) {
  RecordingDriver driver;
  // DS is 0 going in and 4321h coming back, so the results must reach `out` without relying on
  // either value to find it.
  driver.answer = [](CpuRegs& r) {
    r.ds = 0x4321;
    r.es = 0x5432;
    r.ax = 0x0042;
  };
  FossilRegsX in{};
  in.es = 0x2000;
  FossilRegsX out{};
  FossilCallX(in, out);
  EXPECT_EQ(driver.last().ds, 0);
  EXPECT_EQ(driver.last().es, 0x2000);
  EXPECT_EQ(out.ax, 0x42);
  EXPECT_EQ(out.ds, 0x4321);
  EXPECT_EQ(out.es, 0x5432);
}

// The library's inline form of both calls: every word the driver leaves
// comes back, the flags and (for FossilCallX) DS and ES with the rest.
TEST(GateTransfer, TheInlineCallGivesBackFlagsAndSegmentsAsTheDriverLeftThem) {
  RecordingDriver driver;
  driver.answer = [](CpuRegs& r) {
    r.ax = 0x0042;
    r.flags = 0x0041;
    r.ds = 0x4321;
    r.es = 0x5432;
  };
  FossilRegs out{};
  // The record's type picks the form of the call. The plain one has no room for the DS and ES that
  // the driver changes, so only AX and flags are checked.
  gate::CallDriver(FossilRegs{}, out);
  EXPECT_EQ(out.ax, 0x42);
  EXPECT_EQ(out.flags, 0x0041);

  FossilRegsX in_x{};
  // DS and ES differ from what the driver leaves, so a field that was merely copied from the input
  // would fail below.
  in_x.ds = 0x1000;
  in_x.es = 0x2000;
  FossilRegsX out_x{};
  gate::CallDriver(in_x, out_x);
  EXPECT_EQ(driver.last().ds, 0x1000);
  EXPECT_EQ(driver.last().es, 0x2000);
  EXPECT_EQ(out_x.ax, 0x42);
  EXPECT_EQ(out_x.flags, 0x0041);
  EXPECT_EQ(out_x.ds, 0x4321);
  EXPECT_EQ(out_x.es, 0x5432);
}

TEST(GateTransfer, FossilCallWritesNothingBeyondItsRecord) {
  RecordingDriver driver;
  driver.answer = [](CpuRegs& r) {
    // All ten words are set, DS and ES included, so a gate that stored the extended set into the
    // plain record would spill into the guard.
    r = CpuRegs{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  };
  struct {
    FossilRegs regs;
    // Bytes need no alignment, so the guard starts directly behind the record. Its eight bytes are
    // more than the four that DS and ES would take.
    unsigned char guard[8];
  } space;
  std::memset(&space, 0x5A, sizeof space);
  FossilRegs in{};
  FossilCall(in, space.regs);
  for (unsigned char g : space.guard) EXPECT_EQ(g, 0x5A);
  // FFFFh reads as -1 in a signed field; this shows that the record's last word was written, right
  // up to the guard.
  EXPECT_EQ(space.regs.flags, -1);
}

TEST(GateBinding, WithoutADriverCallsReachTheBiosAndFailTheSignature) {
  RecordingDriver driver;  // boots the PC, then give 14h back to the BIOS
  TheMachine().WriteVector(machine::kSerialVector, machine::kBiosSerialEntry);
  // The BIOS leaves AX alone for function 04h, so the signature 1954h does not come back and
  // FossilInit answers 1.
  for (int16_t port : {int16_t{0}, int16_t{1}, int16_t{3}}) EXPECT_EQ(FossilInit(port), 1);
  EXPECT_TRUE(driver.calls.empty());
}

TEST(GateTransferArea, ACopyStopsAtTheAreasEndAndSaysHowMuchItMoved) {
  RecordingDriver driver;
  const gate::FarPointer area = gate::TransferArea();
  const size_t size = gate::TransferAreaSize();
  EXPECT_EQ(area.segment, machine::kProgramDataSegment);
  // Below the area: offset 0 and what follows it, which a copy wrapping
  // round its segment would overwrite.
  const machine::FarAddress below{area.segment, 0};
  TheMachine().memory().Write(below, "LOW", 3);
  // Sixteen bytes more than fit, so that the copy has to be cut short.
  const std::string more(size + 16, 'x');
  EXPECT_EQ(gate::CopyIntoTransferArea(more.data(), more.size()), size);
  char low[3];
  TheMachine().memory().Read(below, low, 3);
  EXPECT_EQ(std::string(low, 3), "LOW");
  // The filler marks the destination: the last sixteen characters must still be dashes, since the
  // copy out may write no more than the area's size.
  std::string back(size + 16, '-');
  EXPECT_EQ(gate::CopyOutOfTransferArea(back.data(), back.size()), size);
  EXPECT_EQ(back, std::string(size, 'x') + std::string(16, '-'));
}

}  // namespace
}  // namespace fossilkit
