// SPDX-License-Identifier: MIT
// The information record of 1Bh and the signature in the driver's image.
#include <cstring>

#include "fossil/fossil.h"
#include "gate/fossil_interface.h"
#include "tests/driver/driver_fixture.h"

namespace fossilkit::testing {
namespace {

using namespace fossilkit::fossil_interface;

using machine::FarAddress;
using Info = DriverTest;

// Asks for the driver's description in two ways and checks that they hold to the same facts: as a
// raw 19-byte record written to real-mode memory, and through the library's FossilInfo, which
// returns signed words. The raw tests pick a far address, make the block call with a byte count
// and read the memory back. The last test follows the serial vector to the driver's entry and
// reads the marks stored beside it.
TEST_F(Info, RecordDescribesThePort) {
  Load({.input = 1000, .output = 300});
  Call(AxOf(kSetLine, 0xE3), kLoop);  // 9600
  // The transmitter hold keeps the five bytes in the output buffer, so the record shows 300 - 5 =
  // 295 free there. Without it the loopback could bring them back, and neither free count would be
  // certain.
  Call(AxOf(kCtrlCK, 0x02), kLoop);
  ASSERT_EQ(Write(kLoop, "12345"), 5);
  const FarAddress at{machine::kProgramDataSegment, 0x4000};
  EXPECT_EQ(BlockCall(AxOf(kDriverInfo), kLoop, 19, at), 19);
  FossilInfoRecord r;
  // Copied byte for byte, so the struct's layout must match the record exactly, without padding.
  machine::TheMachine().memory().Read(at, &r, sizeof r);
  EXPECT_EQ(r.RecordSize, 19);
  EXPECT_EQ(r.FossilRev, 5);
  EXPECT_EQ(r.DriverVer, 1);
  EXPECT_EQ(r.InputSize, 1000);
  EXPECT_EQ(r.InputFree, 1000);
  EXPECT_EQ(r.OutputSize, 300);
  EXPECT_EQ(r.OutputFree, 295);
  EXPECT_EQ(r.ScreenWidth, 80);
  EXPECT_EQ(r.ScreenHeight, 25);
  EXPECT_EQ(r.LineControl, 0xE3);
  char id[128] = {};
  // One byte less than the array, so the zeroed last byte ends the string whatever memory holds.
  machine::TheMachine().memory().Read(FarAddress{r.IdSegment, r.IdOffset}, id, sizeof id - 1);
  EXPECT_STREQ(id, "fossilkit FOSSIL driver version 1, revision 5");
}

// A program reads the sizes as signed words: each must be positive, and an
// empty buffer all free.
TEST_F(Info, SizesFitASignedWordAndAnEmptyBufferIsAllFree) {
  const struct {
    const char* what;
    Sizes sizes;
  } cases[] = {
      {"the default buffers", {}},
      {"the largest buffers", {.input = kLargestCount, .output = kLargestCount}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Load(c.sizes);
    int16_t version, revision, in_size, in_free, out_size, out_free, width, height;
    int32_t rate;
    std::string id;
    const int16_t port = kLoop;
    FossilInfo(port, version, revision, id, in_size, in_free, out_size, out_free, width, height,
               rate);
    EXPECT_GT(in_size, 0);
    EXPECT_EQ(in_free, in_size);
    EXPECT_GT(out_size, 0);
    EXPECT_EQ(out_free, out_size);
    // A second Load with a driver still resident throws, so each case unloads its own.
    driver::UnloadResidentDriver();
  }
}

TEST_F(Info, ALibraryCallSeesTheInitialLineControl) {
  Load();
  int16_t version, revision, in_size, in_free, out_size, out_free, width, height;
  int32_t rate;
  std::string id;
  const int16_t port = kLoop;
  FossilInfo(port, version, revision, id, in_size, in_free, out_size, out_free, width, height,
             rate);
  EXPECT_EQ(revision, 5);
  EXPECT_EQ(rate, 19200);
  EXPECT_EQ(in_size, 4096);
  EXPECT_EQ(id.rfind("fossilkit FOSSIL driver", 0), 0u);
}

TEST_F(Info, NeverWritesMoreThanCx) {
  Load();
  machine::RealModeMemory& memory = machine::TheMachine().memory();
  // From nothing at all to one byte short of the full record.
  for (uint16_t cx : {0, 1, 5, 18}) {
    SCOPED_TRACE(cx);
    const FarAddress at{machine::kProgramDataSegment, 0x5000};
    std::vector<uint8_t> guard(19, 0xA5);
    memory.Write(at, guard.data(), guard.size());
    EXPECT_EQ(BlockCall(AxOf(kDriverInfo), kLoop, cx, at), cx);
    std::vector<uint8_t> after(19);
    memory.Read(at, after.data(), after.size());
    // The bytes from cx on must still hold the guard value; with cx 18 that is just the last one.
    for (size_t i = cx; i < 19; ++i) EXPECT_EQ(after[i], 0xA5) << "byte " << i;
    if (cx >= 1) {
      EXPECT_EQ(after[0], 19);
    }
  }
}

TEST_F(Info, ARecordNearTheSegmentEndWrapsWithinIt) {
  Load();
  machine::RealModeMemory& memory = machine::TheMachine().memory();
  // Eight bytes fit before the segment ends, at FFF8 to FFFF, and byte 8 goes to offset 0. Byte 17
  // is then at FFF8 + 11h = 10009h, cut to 0009h. Without the wrap, byte 8 would land on
  // 4000:0000, where the guard byte sits.
  const FarAddress at{0x3000, 0xFFF8};
  memory.WriteByte(FarAddress{0x4000, 0x0000}, 0xA5);  // the next segment's first byte
  EXPECT_EQ(BlockCall(AxOf(kDriverInfo), kLoop, 19, at), 19);
  FossilInfoRecord r;
  memory.Read(at, &r, sizeof r);  // reads wrap the same way
  EXPECT_EQ(r.RecordSize, 19);
  EXPECT_EQ(r.ScreenWidth, 80);
  EXPECT_EQ(memory.ReadByte(FarAddress{0x3000, 0x0009}), 25);  // ScreenHeight, byte 17
  EXPECT_EQ(memory.ReadByte(FarAddress{0x4000, 0x0000}), 0xA5);
}

TEST_F(Info, TheEntryCarriesTheSignatureAndHighestFunction) {
  Load();
  machine::Machine& pc = machine::TheMachine();
  const FarAddress entry = pc.ReadVector(machine::kSerialVector);
  EXPECT_EQ(entry.segment, machine::kDriverSegment);
  EXPECT_EQ(pc.memory().ReadWord(entry.Plus(6)), kSignature);
  EXPECT_EQ(pc.memory().ReadByte(entry.Plus(8)), 0x1B);
}

}  // namespace
}  // namespace fossilkit::testing
