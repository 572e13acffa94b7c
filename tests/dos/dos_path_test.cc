// SPDX-License-Identifier: MIT
// DOS paths taken apart and walked, then resolved on a drive: names reach
// host entries without regard to case, and no path, "..", or link reaches
// outside the drive's root, whatever the call.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/dos/dos_drive_path.h"
#include "tests/dos/dos_drive_fixture.h"

namespace fossilkit::dos {
namespace {

struct WalkCase {
  const char* path;
  DosComponents cwd;  // of the drive the path names
  DosError error;
  // Counted from zero, A being 0 and D 3. It is compared whenever the split succeeds, even if the
  // walk then fails.
  int drive;
  DosComponents result;
};

// Each name is pushed in capitals and ".." pops one, so A\B\..\..\C goes A, A B, A, nothing, C. A
// pop with nothing left is an error rather than a stay at the root: ..\..\ETC from SUB drops SUB
// and fails at the second "..". A closing backslash is accepted for the bare root, as in D:\, but
// not after a name. Rows that fail leave the result empty, since it is not compared.
const WalkCase kWalks[] = {
    {"FILE.TXT", {}, DosError::kNone, kDriveC, {"FILE.TXT"}},
    {"file.txt", {"SUB"}, DosError::kNone, kDriveC, {"SUB", "FILE.TXT"}},
    {"\\file.txt", {"SUB"}, DosError::kNone, kDriveC, {"FILE.TXT"}},
    {"/a/b.c", {"SUB"}, DosError::kNone, kDriveC, {"A", "B.C"}},
    {"a:x\\y", {}, DosError::kNone, 0, {"X", "Y"}},
    {"D:\\", {}, DosError::kNone, 3, {}},
    {"C:", {"SUB"}, DosError::kNone, kDriveC, {"SUB"}},
    {"..\\OTHER", {"SUB"}, DosError::kNone, kDriveC, {"OTHER"}},
    {".\\.\\X\\.", {"SUB"}, DosError::kNone, kDriveC, {"SUB", "X"}},
    {"A\\B\\..\\..\\C", {}, DosError::kNone, kDriveC, {"C"}},
    {"foo.", {}, DosError::kNone, kDriveC, {"FOO"}},
    {"..", {}, DosError::kPathNotFound, kDriveC, {}},
    {"\\..", {"SUB"}, DosError::kPathNotFound, kDriveC, {}},
    {"..\\..\\ETC", {"SUB"}, DosError::kPathNotFound, kDriveC, {}},
    {"A\\..\\..\\ETC", {}, DosError::kPathNotFound, kDriveC, {}},
    {"", {}, DosError::kPathNotFound, kDriveC, {}},
    {"A\\\\B", {}, DosError::kPathNotFound, kDriveC, {}},
    {"A\\", {}, DosError::kPathNotFound, kDriveC, {}},
    {"1:\\A", {}, DosError::kPathNotFound, kDriveC, {}},
    {"...", {}, DosError::kPathNotFound, kDriveC, {}},
    {"LONGNAMED\\A", {}, DosError::kPathNotFound, kDriveC, {}},
    {"A*\\B", {}, DosError::kPathNotFound, kDriveC, {}},
};

TEST(DosPathTest, PathsSplitAndWalkAgainstTheCurrentDirectory) {
  for (const WalkCase& c : kWalks) {
    SCOPED_TRACE(c.path);
    DosResult<DosPathParts> parts = SplitDosPath(c.path, kDriveC);
    // Starts as kPathNotFound so that a path the split refuses compares like one the walk refuses;
    // the rows do not say which step it was.
    DosResult<DosComponents> walked = DosError::kPathNotFound;
    if (parts) {
      EXPECT_EQ(parts->drive, c.drive);
      // A rooted path walks from an empty list, which is why \.. fails with SUB as current
      // directory while ..\OTHER succeeds.
      walked = WalkDosPath(parts->from_root ? DosComponents{} : c.cwd, parts->parts);
    }
    EXPECT_EQ(walked.error(), c.error);
    if (walked) {
      EXPECT_EQ(*walked, c.result);
    }
  }
  EXPECT_EQ(DosPathText({"SUB", "DIR"}), "SUB\\DIR");
  EXPECT_EQ(DosPathText({}), "");
}

TEST_F(DosDriveTest, NamesReachHostEntriesWithoutRegardToCase) {
  WriteHost("Data/Inner.Dat", "inner");
  // These three, and the pair below, are separate files only on a host file system that tells case
  // apart, which the test needs.
  WriteHost("mixed.txt", "lower");
  WriteHost("Mixed.Txt", "capitalised");
  WriteHost("MIXED.TXT", "capitals");
  WriteHost("pair.txt", "lower pair");
  WriteHost("Pair.txt", "first in byte order");
  WriteHost("LongFileName.txt", "invisible");
  Mount();

  // Gives the text read or "error N", so one string comparison covers both outcomes. A single read
  // into 64 bytes is enough for the short texts above; a failed read gives an empty string.
  auto contents = [&](const char* path) -> std::string {
    DosResult<uint16_t> handle = files_.Open(path, kDosAccessRead);
    if (!handle) return "error " + std::to_string(static_cast<int>(handle.error()));
    uint8_t buffer[64];
    DosResult<uint16_t> count = files_.Read(*handle, buffer);
    files_.Close(*handle);
    return std::string(reinterpret_cast<char*>(buffer), count ? *count : 0);
  };
  EXPECT_EQ(contents("data\\inner.dat"), "inner");
  EXPECT_EQ(contents("DATA/INNER.DAT"), "inner");
  // Of several host names that differ only in case: the first in byte
  // order, which is the all-capitals one when it is there.
  EXPECT_EQ(contents("mixed.txt"), "capitals");
  EXPECT_EQ(contents("PAIR.TXT"), "first in byte order");
  // Twelve characters before the dot cannot be a DOS name, so the path itself is refused (3, path
  // not found). LONGFILE.TXT is well formed but matches no entry (2, file not found): a long host
  // name is not reachable by its first eight letters.
  EXPECT_EQ(contents("LongFileName.txt"), "error 3");
  EXPECT_EQ(contents("LONGFILE.TXT"), "error 2");

  // A file created under a name a host entry has in another case is that
  // entry; a new one takes the DOS name in capitals.
  DosResult<uint16_t> handle = files_.Create("PAIR.TXT", 0);
  ASSERT_TRUE(handle);
  files_.Close(*handle);
  // Create emptied the entry that Open picks for this name and left its lower-case twin alone.
  EXPECT_EQ(ReadHost("Pair.txt"), "");
  EXPECT_EQ(ReadHost("pair.txt"), "lower pair");
  handle = files_.Create("new.dat", 0);
  ASSERT_TRUE(handle);
  files_.Close(*handle);
  EXPECT_TRUE(HostExists("NEW.DAT"));
}

// The ways out a program, or whoever filled the drive, might try.
class DosEscapeTest : public DosDriveTest {
 protected:
  // The base SetUp runs first because root_ is used from here on. Relative link targets are
  // resolved from the link's own directory, so ../outside in the root and ../../outside in Data
  // lead to the same folder.
  void SetUp() override {
    DosDriveTest::SetUp();
    WriteHost("README.TXT", "readme");
    WriteHost("Data/INNER.DAT", "inner");
    std::filesystem::create_directory_symlink("../outside", root_ / "OUTDIR");
    std::filesystem::create_symlink("../outside/SECRET.TXT", root_ / "LINKOUT");
    std::filesystem::create_symlink("../outside/NEW.TXT", root_ / "DANGLE");
    std::filesystem::create_directory_symlink("/", root_ / "ROOTLNK");
    // This target lies inside the root but is written from root_ rather than relative to the link.
    // The test of the ways out expects it to be refused, unlike INSIDE, which leads to the same
    // folder.
    std::filesystem::create_directory_symlink(root_ / "Data", root_ / "ABSIN");
    std::filesystem::create_directory_symlink("Data", root_ / "INSIDE");
    std::filesystem::create_symlink("Data/INNER.DAT", root_ / "INLINK.DAT");
    std::filesystem::create_directory_symlink("../../outside", root_ / "Data" / "UP2");
    // Opening a FIFO for reading normally blocks until a writer comes, so a drive that opened it
    // plainly would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((root_ / "PIPE").c_str(), 0600), 0);
    Mount();
  }
};

// The outside folder spelt as a DOS path from "/", through the link to it.
std::string ThroughRootLink(const std::filesystem::path& outside) {
  // relative_path drops the leading slash, so /tmp/x/outside becomes ROOTLNK\tmp\x\outside.
  std::string path = "ROOTLNK";
  for (const auto& part : outside.relative_path()) path += "\\" + part.string();
  return path;
}

TEST_F(DosEscapeTest, LinksInsideTheRootAreFollowedAndNothingElse) {
  EXPECT_TRUE(files_.Open("INSIDE\\INNER.DAT", kDosAccessRead));
  EXPECT_TRUE(files_.Open("INLINK.DAT", kDosAccessRead));
  EXPECT_EQ(files_.GetAttributes("INSIDE").value(), kDosDirectory);
  EXPECT_EQ(files_.ChangeDirectory("INSIDE"), DosError::kNone);
  EXPECT_EQ(files_.ChangeDirectory("\\"), DosError::kNone);
}

TEST_F(DosEscapeTest, EveryWayOutEndsInAnErrorAndTouchesNothingOutside) {
  const std::string before = OutsideSnapshot();
  // A path belongs here if all the calls below must fail on it, creation included; a plain missing
  // name such as NONE.TXT would simply be created. /etc/passwd starts at the drive's root, where
  // there is no ETC directory.
  const std::vector<std::string> paths = {
      "..\\outside\\SECRET.TXT",
      "..\\..\\etc\\passwd",
      "\\..\\outside\\SECRET.TXT",
      "C:..\\outside\\SECRET.TXT",
      "C:\\DATA\\..\\..\\outside\\SECRET.TXT",
      "DATA\\.\\..\\..\\SECRET.TXT",
      "/etc/passwd",
      outside_.string() + "/SECRET.TXT",
      "\\\\host\\share\\SECRET.TXT",
      "LINKOUT",
      "linkout",
      "DANGLE",
      "OUTDIR\\SECRET.TXT",
      "OUTDIR\\NEW.TXT",
      "OUTDIR\\SUBDIR",
      "OUTDIR",
      "DATA\\UP2\\SECRET.TXT",
      "INSIDE\\UP2\\SECRET.TXT",
      "ROOTLNK\\ETC\\PASSWD",
      ThroughRootLink(outside_) + "\\SECRET.TXT",
      ThroughRootLink(outside_) + "\\NEWFILE",
      "ABSIN\\INNER.DAT",
      "PIPE",
      "LONGFILENAME.TXT",
      "OUTSIDE~1\\SECRET.TXT",
      "bad+name.txt",
      "SECRET.TXT\x01",
      "DATA\\INNER.DAT\\X",
      "DATA\\\\INNER.DAT",
      "Q:\\SECRET.TXT",
  };
  // Each call a program could make with the path, and what it may answer.
  using Call = std::function<DosError(DosFiles&, const std::string&)>;
  // Each entry reduces its call to the error alone. Rename needs a second name: README.TXT exists,
  // so a refusal there is due to the target, and GOT.TXT would turn up in the final listing if the
  // other direction worked.
  const std::vector<std::pair<const char*, Call>> calls = {
      {"open for reading",
       [](DosFiles& f, const std::string& p) { return f.Open(p, kDosAccessRead).error(); }},
      {"open for writing",
       [](DosFiles& f, const std::string& p) { return f.Open(p, kDosAccessReadWrite).error(); }},
      {"create", [](DosFiles& f, const std::string& p) { return f.Create(p, 0).error(); }},
      {"new file", [](DosFiles& f, const std::string& p) { return f.CreateNew(p, 0).error(); }},
      {"unique file",
       [](DosFiles& f, const std::string& p) { return f.CreateUnique(p, 0).error(); }},
      {"delete", [](DosFiles& f, const std::string& p) { return f.Delete(p); }},
      {"rename to", [](DosFiles& f, const std::string& p) { return f.Rename("README.TXT", p); }},
      {"rename from", [](DosFiles& f, const std::string& p) { return f.Rename(p, "GOT.TXT"); }},
      {"get attributes",
       [](DosFiles& f, const std::string& p) { return f.GetAttributes(p).error(); }},
      {"set read-only",
       [](DosFiles& f, const std::string& p) { return f.SetAttributes(p, kDosReadOnly); }},
      {"make directory", [](DosFiles& f, const std::string& p) { return f.MakeDirectory(p); }},
      {"remove directory", [](DosFiles& f, const std::string& p) { return f.RemoveDirectory(p); }},
      {"change directory", [](DosFiles& f, const std::string& p) { return f.ChangeDirectory(p); }},
      {"find first",
       [](DosFiles& f, const std::string& p) {
         return f.FindFirst(p + "\\*.*", kDosDirectory).error();
       }},
  };
  for (const std::string& path : paths) {
    for (const auto& [what, call] : calls) {
      const DosError error = call(files_, path);
      // kNone is not in the list, so a call that succeeds fails the test; any of the five errors
      // will do for any call.
      EXPECT_TRUE(error == DosError::kFileNotFound || error == DosError::kPathNotFound ||
                  error == DosError::kAccessDenied || error == DosError::kNoMoreFiles ||
                  error == DosError::kNotSameDevice)
          << what << " \"" << path << "\" answered " << static_cast<int>(error);
    }
    EXPECT_EQ(OutsideSnapshot(), before) << path;
    EXPECT_EQ(ReadHost("README.TXT"), "readme") << path;
    // An empty text is the root. A ChangeDirectory that worked would make the relative paths after
    // it start elsewhere.
    EXPECT_EQ(files_.CurrentDirectory(kDriveC).value(), "") << path;
  }
  // What is invisible stays so in listings too.
  std::vector<std::string> seen;
  for (DosResult<DosFindRecord> found = files_.FindFirst("*.*", kDosDirectory); found;
       found = files_.FindNext(found->state)) {
    seen.push_back(found->name.data());
  }
  // OUTDIR, LINKOUT, DANGLE, ROOTLNK, ABSIN and PIPE have valid DOS names and are still left out,
  // while INSIDE and INLINK.DAT are listed under their own names.
  EXPECT_EQ(seen, (std::vector<std::string>{"DATA", "INLINK.DAT", "INSIDE", "README.TXT"}));
}

}  // namespace
}  // namespace fossilkit::dos
