// SPDX-License-Identifier: MIT
// Find first and find next: which entries a pattern and the search
// attributes give, the DTA record's bytes, and searches that continue.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/dos/dos_drive_fixture.h"

namespace fossilkit::dos {
namespace {

// Runs find first and find next over a small mounted host tree and checks the names, record bytes
// and errors that come back. SetUp writes the tree and mounts it, and Find walks one search to its
// end by handing each record's state to the next call. The table test goes through Find, while the
// other two call files_ directly because they need the records and states themselves. A search's
// position travels in its state, but the drive has a limited number of search slots, so an old
// state can stop working.
class DosFindTest : public DosDriveTest {
 protected:
  void SetUp() override {
    DosDriveTest::SetUp();
    // Seven bytes long, which the layout test reads back as the record's size.
    WriteHost("README.TXT", "read me");
    WriteHost("MAKEFILE", "all:");
    WriteHost("a.b", "ab");
    WriteHost("Abc.Txt", "abc");
    // Does not fit 8.3, so no search may list it, not even LONGFI*.*.
    WriteHost("LongFileName.txt", "invisible");
    WriteHost("DATA/INNER.DAT", "inner");
    WriteHost("DATA/SUB/DEEP.TXT", "deep");
    // A directory with an extension: "*.DIR" finds it only when the directory attribute is asked
    // for, and "*" skips it.
    std::filesystem::create_directory(root_ / "EMPTY.DIR");
    Mount();
  }

  // A first call that fails skips the loop, so the result is empty and only last_error_ tells a
  // search without matches from a bad path.
  std::vector<std::string> Find(const std::string& pattern, uint8_t attributes) {
    std::vector<std::string> names;
    DosResult<DosFindRecord> found = files_.FindFirst(pattern, attributes);
    for (; found; found = files_.FindNext(found->state)) names.push_back(found->name.data());
    last_error_ = found.error();
    return names;
  }

  // Overwritten by each Find, so read it before the next one.
  DosError last_error_ = DosError::kNone;
};

struct FindCase {
  const char* pattern;
  uint8_t attributes;
  std::vector<std::string> names;
};

TEST_F(DosFindTest, PatternsAndAttributesChooseTheEntries) {
  using Names = std::vector<std::string>;
  // Attributes add entries rather than filter them: plain files still come back with the directory
  // or hidden bits set, and the volume bit alone gives nothing. Names are compared in order, and
  // "." and ".." appear in subdirectories but not in the root.
  const FindCase cases[] = {
      {"*.*", 0, Names{"A.B", "ABC.TXT", "MAKEFILE", "README.TXT"}},
      {"*.*", kDosDirectory,
       Names{"A.B", "ABC.TXT", "DATA", "EMPTY.DIR", "MAKEFILE", "README.TXT"}},
      {"*.*", kDosHidden | kDosSystem | kDosReadOnly | kDosArchive,
       Names{"A.B", "ABC.TXT", "MAKEFILE", "README.TXT"}},
      {"*", kDosDirectory, Names{"DATA", "MAKEFILE"}},
      {"*.", 0, Names{"MAKEFILE"}},
      {"*.TXT", 0, Names{"ABC.TXT", "README.TXT"}},
      {"a*.*", 0, Names{"A.B", "ABC.TXT"}},
      {"?.?", 0, Names{"A.B"}},
      {"???.TXT", 0, Names{"ABC.TXT"}},
      {"readme.txt", 0, Names{"README.TXT"}},
      {"C:\\R*.*", 0, Names{"README.TXT"}},
      {"LONGFI*.*", 0, Names{}},
      {"*.DIR", 0, Names{}},
      {"*.DIR", kDosDirectory, Names{"EMPTY.DIR"}},
      {"DATA\\*.*", 0, Names{"INNER.DAT"}},
      {"DATA\\*.*", kDosDirectory, Names{".", "..", "INNER.DAT", "SUB"}},
      {"data/sub/*.*", kDosDirectory, Names{".", "..", "DEEP.TXT"}},
      {"DATA\\SUB\\..\\*.DAT", 0, Names{"INNER.DAT"}},
      {"DATA\\*", kDosDirectory, Names{".", "..", "SUB"}},
      {"*.*", kDosVolume, Names{}},
  };
  for (const FindCase& c : cases) {
    EXPECT_EQ(Find(c.pattern, c.attributes), c.names) << c.pattern << " with " << int{c.attributes};
    EXPECT_EQ(last_error_, DosError::kNoMoreFiles) << c.pattern;
  }
  // A malformed last part, such as a four-letter extension or a '+', gives the same error as a
  // missing directory or a step above the root.
  for (const char* bad : {"NODIR\\*.*", "LONGDIRNAME\\*.*", "*.ABCD", "A+B.*", "\\", "..\\*.*"}) {
    EXPECT_EQ(Find(bad, 0), std::vector<std::string>{}) << bad;
    EXPECT_EQ(last_error_, DosError::kPathNotFound) << bad;
  }
}

TEST_F(DosFindTest, TheRecordHasTheDtaLayout) {
  ASSERT_EQ(files_.SetAttributes("README.TXT", kDosReadOnly), DosError::kNone);
  ASSERT_EQ(files_.SetFileTime(files_.Open("README.TXT", 0).value(), {0x585D, 0x6DAF}),
            DosError::kNone);
  DosResult<DosFindRecord> found = files_.FindFirst("README.TXT", 0);
  ASSERT_TRUE(found);
  const std::array<uint8_t, kDosFindRecordSize> bytes = found->Bytes();
  // The archive bit is still there although SetAttributes was given read-only alone, and a search
  // with attributes 0 still finds the file.
  EXPECT_EQ(bytes[21], kDosArchive | kDosReadOnly);
  EXPECT_EQ(bytes[22] | bytes[23] << 8, 0x6DAF);  // time before date
  EXPECT_EQ(bytes[24] | bytes[25] << 8, 0x585D);
  EXPECT_EQ(bytes[26] | bytes[27] << 8 | bytes[28] << 16 | bytes[29] << 24, 7);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 30)), "README.TXT");
  // The name field runs from offset 30 to 42: twelve characters and a NUL.
  EXPECT_EQ(bytes[42], 0);
  // Find next reads its state back from the bytes a program's DTA holds.
  EXPECT_EQ(files_.FindNext(FindStateOf(bytes)).error(), DosError::kNoMoreFiles);

  found = files_.FindFirst("DATA", kDosDirectory);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->attribute, kDosDirectory);
  EXPECT_EQ(found->size, 0u);
}

TEST_F(DosFindTest, SearchesContinueSideBySideUntilTheirSlotGoes) {
  DosResult<DosFindRecord> outer = files_.FindFirst("*.*", 0);
  DosResult<DosFindRecord> inner = files_.FindFirst("DATA\\*.*", kDosDirectory);
  ASSERT_TRUE(outer && inner);
  EXPECT_STREQ(outer->name.data(), "A.B");
  EXPECT_STREQ(inner->name.data(), ".");
  DosFindState kept_outer = outer->state;
  outer = files_.FindNext(outer->state);
  inner = files_.FindNext(inner->state);
  EXPECT_STREQ(outer->name.data(), "ABC.TXT");
  EXPECT_STREQ(inner->name.data(), "..");
  // The same state twice gives the same next entry: the DTA is the state.
  EXPECT_STREQ(files_.FindNext(kept_outer)->name.data(), "ABC.TXT");
  // A program's own bytes, not a search we began, find nothing.
  EXPECT_EQ(files_.FindNext(DosFindState{}).error(), DosError::kNoMoreFiles);

  // Enough newer searches take the least recently used slot, outer's.
  kept_outer = outer->state;
  inner = files_.FindNext(inner->state);
  // With N slots, outer and inner hold two. N - 2 new searches fill the others and the last one
  // must evict. The FindNext just above made inner the more recent, so outer goes.
  for (int i = 0; i < kDosSearchSlots - 1; ++i) ASSERT_TRUE(files_.FindFirst("*.*", 0));
  EXPECT_STREQ(files_.FindNext(inner->state)->name.data(), "SUB");
  EXPECT_EQ(files_.FindNext(kept_outer).error(), DosError::kNoMoreFiles);
}

}  // namespace
}  // namespace fossilkit::dos
