// SPDX-License-Identifier: MIT
// 8.3 names as programs write them and as host entries carry them, the
// patterns of find first, and the packed date and time.
#include "platform/dos/dos_name.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/dos/dos_drive_time.h"

namespace fossilkit::dos {
namespace {

// Checks the conversions between text names, the eleven-byte directory form, search patterns and
// packed time stamps. DosName and HostDosName turn a valid 8.3 name into upper case or give
// nullopt. FcbName and DosPattern both produce the blank-padded form, with MatchesPattern
// comparing the two, and the Pack and Unpack functions convert host times. Most tests loop over a
// table of inputs and expected results, so a new case is usually just a new row.
struct NameCase {
  const char* text;
  std::optional<std::string> dos;   // DosName
  std::optional<std::string> host;  // HostDosName
};

// The two functions disagree only on "FOO.". "." and ".." are refused here even though FcbName
// accepts "..", so directory entries for them cannot come from these functions.
const NameCase kNames[] = {
    {"readme.txt", "README.TXT", "README.TXT"},
    {"Mixed.Txt", "MIXED.TXT", "MIXED.TXT"},
    {"A", "A", "A"},
    {"12345678.123", "12345678.123", "12345678.123"},
    {"!#$%&'()._-@", "!#$%&'()._-@", "!#$%&'()._-@"},
    {"^`{}~.X", "^`{}~.X", "^`{}~.X"},
    // A trailing dot is "no extension" to DOS, a name of its own to the host.
    {"FOO.", "FOO", std::nullopt},
    {"123456789", std::nullopt, std::nullopt},
    {"LONGFILENAME.TXT", std::nullopt, std::nullopt},
    {"A.1234", std::nullopt, std::nullopt},
    {"", std::nullopt, std::nullopt},
    {".", std::nullopt, std::nullopt},
    {"..", std::nullopt, std::nullopt},
    {".profile", std::nullopt, std::nullopt},
    {"A.B.C", std::nullopt, std::nullopt},
    {"A B", std::nullopt, std::nullopt},
    {"A+B", std::nullopt, std::nullopt},
    {"A,B", std::nullopt, std::nullopt},
    {"A;B", std::nullopt, std::nullopt},
    {"A=B", std::nullopt, std::nullopt},
    {"A[1]", std::nullopt, std::nullopt},
    {"A|B", std::nullopt, std::nullopt},
    {"A\"B", std::nullopt, std::nullopt},
    {"A<B>", std::nullopt, std::nullopt},
    {"A:B", std::nullopt, std::nullopt},
    {"A\\B", std::nullopt, std::nullopt},
    {"A/B", std::nullopt, std::nullopt},
    {"A*", std::nullopt, std::nullopt},
    {"A?", std::nullopt, std::nullopt},
    {"A\tB", std::nullopt, std::nullopt},
    {"\x01", std::nullopt, std::nullopt},
    {"caf\xc3\xa9", std::nullopt, std::nullopt},  // UTF-8 on the host
    {"\x82T.TXT", std::nullopt, std::nullopt},    // code page 437 from a program
};

TEST(DosNameTest, ValidNamesAreUpperCasedAndEverythingElseRefused) {
  for (const NameCase& c : kNames) {
    EXPECT_EQ(DosName(c.text), c.dos) << '"' << c.text << '"';
    EXPECT_EQ(HostDosName(c.text), c.host) << '"' << c.text << '"';
  }
}

TEST(DosNameTest, DirectoryFormPadsNameAndExtension) {
  // The form is a fixed array without a closing NUL, so the string is built from its ends.
  auto text = [](const DosFcbName& fcb) { return std::string(fcb.begin(), fcb.end()); };
  EXPECT_EQ(text(FcbName("FOO.C")), "FOO     C  ");
  EXPECT_EQ(text(FcbName("12345678.123")), "12345678123");
  EXPECT_EQ(text(FcbName("MAKEFILE")), "MAKEFILE   ");
  EXPECT_EQ(text(FcbName("..")), "..         ");
  // '*' fills the rest of its own part with '?' and does not cross the dot. That is why a bare "*"
  // leaves the extension blank and matches only names without one.
  EXPECT_EQ(text(*DosPattern("*.*")), "???????????");
  EXPECT_EQ(text(*DosPattern("r*.t?t")), "R???????T?T");
  EXPECT_EQ(text(*DosPattern("*")), "????????   ");
}

struct PatternCase {
  const char* pattern;
  const char* name;
  bool matches;
};

const PatternCase kPatterns[] = {
    {"*.*", "README.TXT", true},
    {"*.*", "MAKEFILE", true},
    {"*.*", ".", true},
    {"*.*", "..", true},
    {"*", "MAKEFILE", true},
    {"*", "README.TXT", false},
    {"*.", "MAKEFILE", true},
    {"*.", "README.TXT", false},
    {"?????.TXT", "READ.TXT", true},  // '?' takes the padding blank too
    {"?????.TXT", "README.TXT", false},
    {"R*.T?T", "README.TXT", true},
    {"R*.T?T", "README.TAX", false},
    {"A*B.TXT", "AXYZ.TXT", true},  // what follows '*' in its part is ignored
    {"*.T", "A.TXT", false},
    {"*.T*", "A.TXT", true},
    {"abc.txt", "ABC.TXT", true},
    {"DATA", "DATA", true},
    {"DATA", "DATA.X", false},
    {"DATA.*", "DATA", true},
    {"README.TXT", "README.TX", false},
};

TEST(DosNameTest, PatternsMatchAsDosMatchesThem) {
  for (const PatternCase& c : kPatterns) {
    const std::optional<DosFcbName> pattern = DosPattern(c.pattern);
    // Must stop the test here, since the next line dereferences the pattern.
    ASSERT_TRUE(pattern.has_value()) << c.pattern;
    EXPECT_EQ(MatchesPattern(*pattern, FcbName(c.name)), c.matches)
        << c.pattern << " against " << c.name;
  }
}

TEST(DosNameTest, PatternsTooLongOrWithBadCharactersAreRefused) {
  // Nine characters before the dot are too many even when the extension is '*'.
  for (const char* bad : {"123456789.*", "A.ABCD", "A+.*", "A B", "", "A\\B", "\x82.*"}) {
    EXPECT_FALSE(DosPattern(bad).has_value()) << bad;
  }
  // A long tail after '*' is ignored, not refused.
  EXPECT_TRUE(DosPattern("AB*CDEFGHIJKL.T*XYZ").has_value());
}

// tm counts years from 1900 and months from 0, so February 2024 is stored as 124 and 1. timegm
// reads the fields as UTC whatever the TZ setting.
time_t Utc(int year, int month, int day, int hour, int minute, int second) {
  tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return timegm(&t);
}

struct StampCase {
  time_t host;
  DosDateTime packed;
};

TEST(DosNameTest, PackedDateAndTimeClampToTheirRange) {
  // Makes local time equal UTC, so the expected words do not depend on the machine's zone. tzset
  // makes the C library take up the new value.
  setenv("TZ", "UTC0", 1);
  tzset();
  // The date word is (year - 1980) << 9 | month << 5 | day: 44, 2 and 29 give 0x585D. The time
  // word is hour << 11 | minute << 5 | second / 2: 13, 45 and 15 give 0x6DAF. A time out of range
  // takes both words of the nearest limit, so noon in June 2200 becomes the last stamp of 2107.
  const StampCase cases[] = {
      {Utc(1980, 1, 1, 0, 0, 0), {0x0021, 0x0000}},
      {Utc(2024, 2, 29, 13, 45, 31), {0x585D, 0x6DAF}},  // odd seconds round down
      {Utc(2107, 12, 31, 23, 59, 58), {0xFF9F, 0xBF7D}},
      {0, {0x0021, 0x0000}},                          // 1970: before DOS's epoch
      {Utc(2200, 6, 1, 12, 0, 0), {0xFF9F, 0xBF7D}},  // past its end
  };
  for (const StampCase& c : cases) {
    EXPECT_EQ(PackDosDateTime(c.host), c.packed) << c.host;
  }
  // Comes back as second 30, not the 31 that was packed: the format keeps steps of two seconds.
  EXPECT_EQ(UnpackDosDateTime({0x585D, 0x6DAF}), Utc(2024, 2, 29, 13, 45, 30));
  EXPECT_EQ(UnpackDosDateTime({0x0021, 0x0000}), Utc(1980, 1, 1, 0, 0, 0));
}

}  // namespace
}  // namespace fossilkit::dos
