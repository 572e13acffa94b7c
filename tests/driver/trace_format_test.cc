// SPDX-License-Identifier: MIT
// The trace's folding of calls and its lines of bytes, as pure formatting:
// calls and bytes in, lines out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/driver/driver_trace.h"

namespace fossilkit::testing {
namespace {

using ::testing::ElementsAreArray;
using ::testing::MatchesRegex;

// One call given to the folder: what it is compared by and what it shows.
struct Call {
  // Not explicit, so that a table row can write a call as {"A"}; with one argument the call shows
  // the same text it is compared by.
  Call(const char* compared, const char* shown = nullptr)
      : key(compared), text(shown == nullptr ? compared : shown) {}
  // Calls with equal keys fold even when their texts differ: "send 41" and "send 42" share "send
  // __", and the folded line then adds "with other bytes".
  std::string key;
  std::string text;
};

struct FoldCase {
  const char* name;
  std::vector<Call> calls;         // stamped "t1", "t2", ... in order
  std::vector<std::string> lines;  // after the folder is flushed
};

// A folded line carries the stamp of the last call it stands for. In A B A B A C the first A and B
// are shown, the next three calls fold into one line stamped t5, and C ends the cycle at t6.
// Cycles of two and three kinds fold here, while the row with five kinds shows its returning A in
// full.
const FoldCase kFoldCases[] = {
    {"DifferentCallsEachHaveALine", {{"A"}, {"B"}, {"C"}}, {"t1 A", "t2 B", "t3 C"}},
    {"IdenticalCallsFoldIntoACount",
     {{"A"}, {"A"}, {"A"}, {"B"}},
     {"t1 A", "t3 ... 2 more times", "t4 B"}},
    {"OneMoreIsOneMoreTime", {{"A"}, {"A"}}, {"t1 A", "t2 ... 1 more time"}},
    {"CallsDifferingInTheirByteFoldAndSaySo",
     {{"send __", "send 41"}, {"send __", "send 42"}, {"status"}},
     {"t1 send 41", "t2 ... 1 more time, with other bytes", "t3 status"}},
    {"ACycleOfTwoFoldsIntoACountOfCalls",
     {{"A"}, {"B"}, {"A"}, {"B"}, {"A"}, {"C"}},
     {"t1 A", "t2 B", "t5 ... the last 2 kinds of call over and over: 3 more calls", "t6 C"}},
    {"RunsInsideACycleCountAsItsCalls",
     {{"S"}, {"S"}, {"S"}, {"G"}, {"S"}, {"S"}, {"G"}},
     {"t1 S", "t3 ... 2 more times", "t4 G",
      "t7 ... the last 2 kinds of call over and over: 3 more calls"}},
    {"ACycleOfThreeAsAReceiveLoopMakes",
     {{"S0"}, {"S1"}, {"G"}, {"S0"}, {"S0"}, {"S1"}, {"G"}, {"S0"}},
     {"t1 S0", "t2 S1", "t3 G", "t8 ... the last 3 kinds of call over and over: 5 more calls"}},
    {"ACallOutOfTurnEndsTheCycleAndIsShown",
     {{"A"}, {"B"}, {"A"}, {"A"}, {"B"}, {"B"}, {"C"}, {"A"}},
     {"t1 A", "t2 B", "t6 ... the last 2 kinds of call over and over: 4 more calls", "t7 C",
      "t8 A"}},
    {"ACycleLongerThanTheLongestIsNotOne",
     {{"A"}, {"B"}, {"C"}, {"D"}, {"E"}, {"A"}},
     {"t1 A", "t2 B", "t3 C", "t4 D", "t5 E", "t6 A"}},
};

class TraceFolding : public ::testing::TestWithParam<FoldCase> {};

// Calls go in one at a time and share one list of lines, so a row checks the order of the output
// as well as its text.
TEST_P(TraceFolding, LinesAreAsAPersonReadsThem) {
  driver::CallFolder folder;
  std::vector<std::string> lines;
  int stamp = 0;
  for (const Call& call : GetParam().calls) {
    folder.Add("t" + std::to_string(++stamp), call.key, call.text, lines);
  }
  // The count of a run is known only once the run ends, so a row whose last call is a repeat gets
  // its final line from this flush.
  folder.Flush(lines);
  EXPECT_THAT(lines, ElementsAreArray(GetParam().lines));
}

// The row's name becomes part of the test's name, so it must be unique in its table and made of
// characters googletest accepts there.
INSTANTIATE_TEST_SUITE_P(Table, TraceFolding, ::testing::ValuesIn(kFoldCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct ByteCase {
  const char* name;
  std::vector<std::string> batches;  // stamped "t1", "t2", ... in order
  std::vector<std::string> lines;    // after the gatherer is flushed
};

// A line holds at most sixteen bytes and takes the stamp of the batch that gave its first one.
// With batches of 15 and 2 bytes, F completes the line begun at t1 and G starts one stamped t2.
// The row beginning with a zero byte gives its length, since a plain literal would end there.
const ByteCase kByteCases[] = {
    {"AShortBatchIsOneLine", {"Hi\r\n"}, {"t1 port 0 out 4: 48 69 0D 0A |Hi..|"}},
    {"BatchesJoinIntoALineStampedWithItsFirstByte",
     {"Sending ", "Data wit"},
     {"t1 port 0 out 16: 53 65 6E 64 69 6E 67 20 44 61 74 61 20 77 69 74 |Sending Data wit|"}},
    {"BytesWrapAtSixteen",
     {"0123456789ABCDEFGH"},
     {"t1 port 0 out 16: 30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46 |0123456789ABCDEF|",
      "t1 port 0 out 2: 47 48 |GH|"}},
    {"TheNextLineTakesTheStampOfItsOwnFirstByte",
     {"0123456789ABCDE", "FG"},
     {"t1 port 0 out 16: 30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46 |0123456789ABCDEF|",
      "t2 port 0 out 1: 47 |G|"}},
    {"UnprintableBytesShowAsDots",
     {std::string("\x00\x1B\x7F\xFF", 4)},
     {"t1 port 0 out 4: 00 1B 7F FF |....|"}},
};

class TraceBytes : public ::testing::TestWithParam<ByteCase> {};

TEST_P(TraceBytes, EveryByteIsOnALine) {
  driver::ByteLines gathered;
  std::vector<std::string> lines;
  int stamp = 0;
  for (const std::string& batch : GetParam().batches) {
    const auto* data = reinterpret_cast<const uint8_t*>(batch.data());
    gathered.Add("t" + std::to_string(++stamp), "port 0 out", {data, batch.size()}, lines);
  }
  // Writes out a line still short of sixteen bytes; after exactly sixteen, as in the row of two
  // joined batches, it must add no empty line.
  gathered.Flush(lines);
  EXPECT_TRUE(gathered.empty());
  EXPECT_THAT(lines, ElementsAreArray(GetParam().lines));
}

INSTANTIATE_TEST_SUITE_P(Table, TraceBytes, ::testing::ValuesIn(kByteCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TraceCall, TheByteACallCarriesIsBlankedForComparing) {
  machine::CpuRegs in;
  in.ax = 0x0141;
  machine::CpuRegs out;
  out.ax = 0x6088;
  // Only the low half of AX is blanked: 0141 becomes 01__, so the same call with another character
  // compares equal.
  EXPECT_THAT(driver::FormatCall("send wait", in, &out, driver::CarriedByte::kInAl),
              ::testing::HasSubstr("in AX=01__ BX=0000"));
  EXPECT_THAT(driver::FormatCall("send wait", in, &out, driver::CarriedByte::kOutAl),
              ::testing::HasSubstr("-> AX=60__ BX=0000"));
  // Without a carried byte named, both AX values are shown in full.
  EXPECT_THAT(
      driver::FormatCall("send wait", in, &out),
      ::testing::HasSubstr("in AX=0141 BX=0000 CX=0000 DX=0000 ES:DI=0000:0000 -> AX=6088"));
}

TEST(TraceStamp, WallClockStampsAreADateAndATimeToTheMicrosecond) {
  // The time itself changes from run to run, so only its shape is checked; the pattern must match
  // the whole stamp, which leaves no room for anything after the six digits.
  EXPECT_THAT(driver::TraceStamp(driver::SteadyClock::now(), driver::TraceTime::kWall),
              MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}"));
}

}  // namespace
}  // namespace fossilkit::testing
