// SPDX-License-Identifier: MIT
// Driver information: the record the driver fills, decoded.
#include <cstring>
#include <string>

#include "fossil/fossil.h"
#include "gate/fossil_interface.h"
#include "tests/fossil/library_fixture.h"

namespace fossilkit::testing {
namespace {

using namespace fossilkit::fossil_interface;

using machine::CpuRegs;
using machine::FarAddress;
using machine::TheMachine;

// The starting values are ones no test expects, so a result the library leaves unwritten shows as
// -7 or "unchanged" instead of passing for a decoded zero or an empty text.
struct Info {
  int16_t driver_version = -7, fossil_revision = -7;
  std::string id = "unchanged";
  int16_t input_size = -7, input_free = -7, output_size = -7, output_free = -7;
  int16_t width = -7, height = -7;
  int32_t rate = -7;
};

Info CallFossilInfo(int16_t port = 2) {
  Info i;
  FossilInfo(port, i.driver_version, i.fossil_revision, i.id, i.input_size, i.input_free,
             i.output_size, i.output_free, i.width, i.height, i.rate);
  return i;
}

// A driver that fills the record at es:di with `record` (CX bytes at most)
// and keeps an identification text at `id_at`.
struct InfoDriver {
  RecordingDriver recorder;
  FossilInfoRecord record{};

  // Stores the text with its terminating zero at `id_at` and points the record there. The answer
  // captures `this` and reads `record` only when the call arrives, so a test may change fields
  // after construction, but the object must stay where it was built.
  explicit InfoDriver(const std::string& id = "", FarAddress id_at = {0x0500, 0x0000}) {
    record.IdSegment = id_at.segment;
    record.IdOffset = id_at.offset;
    TheMachine().memory().Write(id_at, id.c_str(), id.size() + 1);
    recorder.answer = [this](CpuRegs& r) {
      // Copies no more than the caller's CX allows, nor more than the record holds, and reports
      // the number of bytes copied in AX.
      const auto n = static_cast<uint16_t>(std::min<size_t>(r.cx, sizeof record));
      TheMachine().memory().Write(FarAddress{r.es, r.di}, &record, n);
      r.ax = n;
    };
  }
};

TEST(FossilInfo, OneCallWithTheRecordInTheTransferArea) {
  InfoDriver driver("fossilkit");
  CallFossilInfo(2);
  ASSERT_EQ(driver.recorder.calls.size(), 1u);
  const CpuRegs& r = driver.recorder.last();
  // ES:DI must point at the transfer area, and CX carries the record's 19 bytes as the limit the
  // driver has to respect.
  ExpectWords(r, {.ax = AxOf(kDriverInfo), .cx = 19, .dx = 2, .di = machine::kTransferArea.offset});
  EXPECT_EQ(r.es, machine::kTransferArea.segment);
  EXPECT_EQ(r.ds, 0);
}

TEST(FossilInfo, FieldsComeBackInArgumentOrder) {
  InfoDriver driver("ID");
  // The numbers all differ, so two results swapped between the record and the argument list cannot
  // go unnoticed.
  driver.record.FossilRev = 5;
  driver.record.DriverVer = 2;
  driver.record.InputSize = 4096;
  driver.record.InputFree = 4000;
  driver.record.OutputSize = 2048;
  driver.record.OutputFree = 0x8000;
  driver.record.ScreenWidth = 80;
  driver.record.ScreenHeight = 200;
  // A3h is 1010 0011 in binary; its top three bits are 101, the code for 2400.
  driver.record.LineControl = 0xA3;
  const Info i = CallFossilInfo();
  EXPECT_EQ(i.driver_version, 2);
  EXPECT_EQ(i.fossil_revision, 5);
  EXPECT_EQ(i.id, "ID");
  EXPECT_EQ(i.input_size, 4096);
  EXPECT_EQ(i.input_free, 4000);
  EXPECT_EQ(i.output_size, 2048);
  EXPECT_EQ(i.output_free, -32768);  // stored unchanged, read as signed
  EXPECT_EQ(i.width, 80);
  EXPECT_EQ(i.height, 200);  // a byte, widened without sign
  EXPECT_EQ(i.rate, 2400);
}

TEST(FossilInfo, IdentificationText) {
  struct Case {
    const char* name;
    std::string id;
    FarAddress at;
    std::string expected;
  };
  // None of the 120 characters is zero, so the cut after 101 must come from a length limit and not
  // from a terminator.
  const std::string long_id = [] {
    std::string s;
    for (int i = 0; i < 120; ++i) s.push_back(static_cast<char>('A' + i % 26));
    return s;
  }();
  const Case cases[] = {
      {"120 bytes give their first 101", long_id, {0x0500, 0x0000}, long_id.substr(0, 101)},
      {"a zero first byte gives the empty text", "", {0x0500, 0x0000}, ""},
      {"high bytes pass", "\x80\xFF\x01", {0x0500, 0x0010}, "\x80\xFF\x01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InfoDriver driver(c.id, c.at);
    EXPECT_EQ(CallFossilInfo().id, c.expected);
  }
}

TEST(FossilInfo, TextNearTheSegmentEndContinuesAtOffsetZero) {
  InfoDriver driver;
  // FFF6h + 10 is 10000h, so '9' lands on offset FFFFh and the next character has to come from
  // offset 0 of the same segment. A reader that carried on linearly would leave the segment and
  // miss "TAIL", whose fifth byte is the terminator.
  const FarAddress start{0x0600, 0xFFF6};                // 10 bytes before the end
  TheMachine().memory().Write(start, "0123456789", 10);  // wraps nothing: a plain write
  TheMachine().memory().Write(FarAddress{0x0600, 0x0000}, "TAIL", 5);
  driver.record.IdSegment = start.segment;
  driver.record.IdOffset = start.offset;
  EXPECT_EQ(CallFossilInfo().id, "0123456789TAIL");
}

TEST(FossilInfo, RateComesFromBitsSevenToFiveOnly) {
  struct Case {
    uint8_t line_control;
    int32_t rate;
  };
  // The first eight cases cover each value of the top three bits; the last four change the lower
  // bits, which must not matter: 43h, 5Fh and 40h all have 010 on top and give 300.
  const Case cases[] = {{0x43, 300},  {0x63, 600},  {0x03, 19200}, {0x23, 38400},
                        {0xE3, 9600}, {0x83, 1200}, {0xA3, 2400},  {0xC3, 4800},
                        {0x5F, 300},  {0x40, 300},  {0xFF, 9600},  {0x1F, 19200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line_control);
    InfoDriver driver;
    driver.record.LineControl = c.line_control;
    EXPECT_EQ(CallFossilInfo().rate, c.rate);
  }
}

TEST(FossilInfo, AnAllZeroRecordDecodesAsZerosAndNineteenTwoHundred) {
  RecordingDriver driver;  // does not know 1Bh: the record stays zero
  const Info i = CallFossilInfo();
  EXPECT_EQ(i.driver_version, 0);
  EXPECT_EQ(i.fossil_revision, 0);
  // Read through 0000:0000, the vector table, whose first byte is zero here.
  EXPECT_EQ(i.id, "");
  EXPECT_EQ(i.input_size, 0);
  EXPECT_EQ(i.input_free, 0);
  EXPECT_EQ(i.output_size, 0);
  EXPECT_EQ(i.output_free, 0);
  EXPECT_EQ(i.width, 0);
  EXPECT_EQ(i.height, 0);
  // Zero is itself a valid rate code: top bits 000 mean 19200, so an unfilled record still yields
  // a rate.
  EXPECT_EQ(i.rate, 19200);
}

TEST(FossilInfo, AZeroAddressReadsTheVectorTable) {
  RecordingDriver driver;
  // A vector is stored offset first, low byte first: 4443h gives "CD", then segment 4241h gives
  // "AB". Only these four bytes are compared, since the text may run on into the next vector.
  TheMachine().WriteVector(0, FarAddress{0x4241, 0x4443});  // bytes "CDAB"
  EXPECT_EQ(CallFossilInfo().id.substr(0, 4), "CDAB");
}

}  // namespace
}  // namespace fossilkit::testing
