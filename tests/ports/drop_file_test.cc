// SPDX-License-Identifier: MIT
// The drop-file writer as one table: each format's lines from the values
// that fill them, values cut to the format's widths, and the values that
// cannot stand in a line refused.
#include "platform/launcher/drop_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

namespace fossilkit::launcher {
namespace {

DropValues Caller() {
  DropValues values;
  values.caller = "Ann Other";
  values.alias = "annie";
  values.location = "Leeds";
  values.security = 50;
  values.minutes_left = 42;
  values.com_port = 2;
  values.rate = 19200;
  values.node = 3;
  values.date = "03/04/25";
  values.time = "13:37";
  return values;
}

// Longer than the widest field in the table (35), so a width that is not applied shows up as 40
// characters.
const std::string kLong(40, 'x');

TEST(DropFile, WritesEachFormatsLinesCutToItsWidthsAndRefusesBrokenValues) {
  using F = DropFormat;
  const struct {
    const char* what;
    F format;
    // A row with nullptr leaves this empty, and the loop tests it before the call; calling an
    // empty std::function would throw.
    std::function<void(DropValues&)> change;  // to Caller()
    // Sparse: a row names just the lines it cares about, and the others are checked for their
    // count alone.
    std::map<int, std::string> lines;         // line number from 1 -> text
  } cases[] = {
      {"door.sys",
       F::kDoorSys,
       nullptr,
       {{1, "COM2:"},  {2, "19200"},  {3, "8"},   {4, "3"},     {5, "19200"},     {10, "Ann Other"},
        {11, "Leeds"}, {12, ""},      {14, ""},   {15, "50"},   {17, "03/04/25"}, {18, "2520"},
        {19, "42"},    {20, "GR"},    {21, "24"}, {33, "C:\\"}, {36, "annie"},    {43, "03/04/25"},
        {44, "13:37"}, {45, "13:37"}, {52, "0"}}},
      {"door.sys, local and ASCII",
       F::kDoorSys,
       [](DropValues& v) {
         // Port 0 stands for a local caller, yet the line keeps its form: "COM0:", not an empty
         // line.
         v.com_port = 0;
         v.ansi = false;
       },
       {{1, "COM0:"}, {20, "NG"}}},
      {"door.sys, the alias is the name when none is given",
       F::kDoorSys,
       [](DropValues& v) { v.alias = ""; },
       {{36, "Ann Other"}}},
      {"door.sys, cut",
       F::kDoorSys,
       [](DropValues& v) { v.caller = v.alias = v.location = kLong; },
       {{10, std::string(25, 'x')}, {11, std::string(24, 'x')}, {36, std::string(25, 'x')}}},
      {"dorinfo",
       F::kDorinfo,
       nullptr,
       {{1, "fossilkit"},
        {2, "Sysop"},
        {3, ""},
        {4, "COM2"},
        {5, "19200 BAUD,N,8,1"},
        {6, "0"},
        {7, "Ann"},
        {8, "Other"},
        {9, "Leeds"},
        {10, "1"},
        {11, "50"},
        {12, "42"},
        {13, "-1"}}},
      {"dorinfo, local and ASCII",
       F::kDorinfo,
       [](DropValues& v) {
         v.com_port = 0;
         v.ansi = false;
       },
       {{4, "COM0"}, {10, "0"}, {13, "0"}}},
      {"dorinfo, the last name is every word after the first",
       F::kDorinfo,
       [](DropValues& v) { v.caller = " Mary Ann  Smith "; },
       {{7, "Mary"}, {8, "Ann  Smith"}}},
      {"dorinfo, one word",
       F::kDorinfo,
       [](DropValues& v) { v.caller = "Zed"; },
       {{7, "Zed"}, {8, ""}}},
      {"dorinfo, cut before the name is split",
       F::kDorinfo,
       [](DropValues& v) {
         // The order of cutting and splitting shows here: 30 a's, a space and 10 b's make 41
         // characters, cut to 35, which leaves 4 b's for the last name. Splitting first would
         // leave all 10.
         v.caller = std::string(30, 'a') + " " + std::string(10, 'b');
         v.location = kLong;
       },
       {{7, std::string(30, 'a')}, {8, "bbbb"}, {9, std::string(25, 'x')}}},
      {"door32.sys",
       F::kDoor32Sys,
       nullptr,
       {{1, "2"},
        {2, "0"},
        {3, "19200"},
        {4, "fossilkit"},
        {5, "1"},
        {6, "Ann Other"},
        {7, "annie"},
        {8, "50"},
        {9, "42"},
        {10, "1"},
        {11, "3"}}},
      {"door32.sys, local and ASCII",
       F::kDoor32Sys,
       [](DropValues& v) {
         v.com_port = 0;
         v.ansi = false;
       },
       {{1, "0"}, {10, "0"}}},
      {"door32.sys, cut, the alias the name",
       F::kDoor32Sys,
       [](DropValues& v) {
         // The name stands in for the empty alias and is cut as well, here to 35 where door.sys
         // cuts both to 25.
         v.caller = kLong;
         v.alias = "";
       },
       {{6, std::string(35, 'x')}, {7, std::string(35, 'x')}}},
  };
  const std::map<F, size_t> line_counts = {
      {F::kDoorSys, 52}, {F::kDorinfo, 13}, {F::kDoor32Sys, 11}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each row, so one row's change cannot leak into the next.
    DropValues values = Caller();
    if (c.change) c.change(values);
    const std::vector<std::string> lines = DropFileLines(c.format, values);
    // Must stop the test on a mismatch, since the loop below indexes `lines` by the table's
    // numbers without a bounds check.
    ASSERT_EQ(lines.size(), line_counts.at(c.format));
    for (const auto& [number, text] : c.lines)
      EXPECT_EQ(lines[number - 1], text) << "line " << number;
    std::string text;
    // The last line gets its CR LF too, so the file's text ends with a line break.
    for (const std::string& line : lines) text += line + "\r\n";
    EXPECT_EQ(DropFileText(c.format, values), text);
  }

  const struct {
    // A std::string, not a char pointer, so that the row with an embedded NUL can give its length
    // of 3; read as a C string it would end after the "A" and be taken.
    std::string value;
    std::string refusal;  // empty: taken
  } values[] = {
      {"Ann Other", ""},
      {"Zoë Ünal", ""},  // bytes past ASCII are the caller's to choose
      {"Ann\r\nOther", "--caller: a line break cannot stand in a drop file's line"},
      {"Ann\n", "--caller: a line break cannot stand in a drop file's line"},
      {"Ann\tOther", "--caller: control character 09h cannot stand in a drop file's line"},
      {std::string("A\0B", 3),
       "--caller: control character 00h cannot stand in a drop file's line"},
      {"Ann\x1b[2J", "--caller: control character 1Bh cannot stand in a drop file's line"},
      {"Ann\x7f", "--caller: control character 7Fh cannot stand in a drop file's line"},
  };
  // The option's name is passed in and leads the message. CR and LF share the line-break wording
  // instead of the hexadecimal one, and 7Fh is refused along with the codes below the space.
  for (const auto& v : values) EXPECT_EQ(RefusalOf("--caller", v.value), v.refusal) << v.value;
}

TEST(DropFile, NamesEachFormatAndItsFile) {
  const struct {
    const char* written;
    // Empty when the name is no known format. The whole file name has to match, in either case:
    // "door" alone is not enough.
    std::optional<DropFormat> format;
    // Only the dorinfo name depends on it, and the digit the user wrote does not count:
    // "dorinfo1.def" on node 7 gives DORINFO7.DEF.
    int node;
    const char* file;
  } cases[] = {
      {"door.sys", DropFormat::kDoorSys, 7, "DOOR.SYS"},
      {"DOOR32.SYS", DropFormat::kDoor32Sys, 7, "DOOR32.SYS"},
      {"dorinfo1.def", DropFormat::kDorinfo, 7, "DORINFO7.DEF"},
      {"DorInfo.Def", DropFormat::kDorinfo, 1, "DORINFO1.DEF"},
      {"dorinfo.def", DropFormat::kDorinfo, 10, "DORINFO1.DEF"},  // one digit: past 9 it is 1
      {"chain.txt", std::nullopt, 0, ""},
      {"door", std::nullopt, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(ParseDropFormat(c.written), c.format);
    // Rows without a format have no file name to compare, and dereferencing the empty optional
    // would be undefined.
    if (c.format) {
      EXPECT_EQ(DropFileName(*c.format, c.node), c.file);
    }
  }
}

}  // namespace
}  // namespace fossilkit::launcher
