// SPDX-License-Identifier: MIT
// Files through handles, files by name and directories on a drive over a
// temporary folder: what reaches the host, and the DOS error codes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/dos_name.h"
#include "tests/dos/dos_drive_fixture.h"

namespace fossilkit::dos {
namespace {

// A view, not a copy: the text must live as long as the span is used. A string built from a
// literal inside the call lasts until the end of that full expression, so the calls below are
// fine, but a span kept in a variable would dangle.
std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Reads from the handle's present position, not from the start, and leaves the position at the
// end. An error ends the loop just as the end of the file does, so a caller sees a failed read
// only as missing text.
std::string ReadAll(DosFiles& files, uint16_t handle) {
  std::string text;
  uint8_t buffer[7];  // small, so reads cross its end
  for (;;) {
    DosResult<uint16_t> count = files.Read(handle, buffer);
    if (!count || *count == 0) return text;
    text.append(reinterpret_cast<char*>(buffer), *count);
  }
}

// Follows one file through a single chain of calls. Each step starts from the position and the
// handles the step before it left, so a line moved or added changes the numbers after it.
TEST_F(DosDriveTest, FilesRoundTripThroughHandles) {
  Mount();
  // Fills handles 0 to 4 with devices, as a program started from the console has them. Without
  // this the file would get handle 0.
  for (uint16_t device = 0; device < 5; ++device) files_.handles().SetDevice(device, device);
  DosResult<uint16_t> handle = files_.Create("C:\\NOTES.TXT", 0);
  ASSERT_TRUE(handle);
  EXPECT_EQ(*handle, 5);  // the first past the console's
  EXPECT_EQ(files_.Write(*handle, Bytes("hello, world")).value(), 12);
  // The last argument picks the base: 0 the start, 1 the present position, 2 the end. The result
  // is the new position counted from the start.
  EXPECT_EQ(files_.Seek(*handle, 7, 0).value(), 7u);
  EXPECT_EQ(files_.Write(*handle, Bytes("there")).value(), 5);
  // The offset is an unsigned 32-bit value that carries a signed one. The write above ended at 12,
  // so -5 from there gives 7, the start of "there".
  EXPECT_EQ(files_.Seek(*handle, static_cast<uint32_t>(-5), 1).value(), 7u);
  EXPECT_EQ(ReadAll(files_, *handle), "there");
  // Writing nothing cuts the file at the position, or extends it there.
  EXPECT_EQ(files_.Seek(*handle, 5, 0).value(), 5u);
  EXPECT_EQ(files_.Write(*handle, {}).value(), 0);
  // The end is now at 5, which proves that the empty write cut off the remaining seven bytes.
  EXPECT_EQ(files_.Seek(*handle, 0, 2).value(), 5u);
  // Seeking past the end is allowed and moves only the position. The file grows from 5 to 8 bytes
  // with the empty write that follows.
  EXPECT_EQ(files_.Seek(*handle, 3, 2).value(), 8u);
  EXPECT_EQ(files_.Write(*handle, {}).value(), 0);
  EXPECT_EQ(files_.Commit(*handle), DosError::kNone);
  // The length is given because the text contains zero bytes; without it the string would stop
  // after "hello".
  EXPECT_EQ(ReadHost("NOTES.TXT"), std::string("hello\0\0\0", 8));

  // A duplicate shares the position; closing one leaves the other open.
  DosResult<uint16_t> twin = files_.Duplicate(*handle);
  ASSERT_TRUE(twin);
  // Moved through one handle and asked for through the other: a seek of 0 from the present
  // position changes nothing and returns where it is.
  EXPECT_EQ(files_.Seek(*handle, 1, 0).value(), 1u);
  EXPECT_EQ(files_.Seek(*twin, 0, 1).value(), 1u);
  EXPECT_EQ(files_.Close(*handle), DosError::kNone);
  // The number is free after the first close, although the open file lives on through its twin.
  EXPECT_EQ(files_.Close(*handle), DosError::kInvalidHandle);
  EXPECT_EQ(ReadAll(files_, *twin), std::string("ello\0\0\0", 7));
  // 46h onto the console's output: handle 1 is the file from now on.
  EXPECT_EQ(files_.ForceDuplicate(*twin, 1), DosError::kNone);
  EXPECT_FALSE(files_.handles().Device(1).has_value());
  // Rewinds through handle 1 so that the read through the twin starts at 0, which again shows one
  // position shared by both.
  EXPECT_EQ(files_.Seek(1, 0, 0).value(), 0u);
  EXPECT_EQ(ReadAll(files_, *twin), std::string("hello\0\0\0", 8));
  EXPECT_EQ(files_.Close(1), DosError::kNone);
  // The create's compatibility mode keeps a deny-none open out while open.
  EXPECT_EQ(files_.Open("notes.txt", kDosAccessRead | 0x40).error(), DosError::kSharingViolation);
  // This was the last handle on the file, so the open made by the create ends here and its sharing
  // claim with it.
  EXPECT_EQ(files_.Close(*twin), DosError::kNone);
  // ... and the lowest free handle is the next one given.
  DosResult<uint16_t> again = files_.Open("notes.txt", kDosAccessRead | 0x40);
  ASSERT_TRUE(again);
  // Handle 1 was freed by the close above, while 0 and 2 to 4 still hold devices.
  EXPECT_EQ(*again, 1);
  EXPECT_EQ(files_.handles().File(*again)->open_mode, kDosAccessRead | 0x40);
  EXPECT_EQ(files_.Close(*again), DosError::kNone);
}

TEST_F(DosDriveTest, FileTimesAndAttributesComeFromTheHost) {
  WriteHost("OLD.TXT", "old");
  Mount();
  DosResult<uint16_t> handle = files_.Open("OLD.TXT", kDosAccessReadWrite);
  ASSERT_TRUE(handle);
  // The date word comes first, then the time word. Seconds are stored in steps of two, so an even
  // number such as 30 survives the round trip exactly.
  const DosDateTime stamp{0x585D, 0x6DAF};  // 2024-02-29 13:45:30
  EXPECT_EQ(files_.SetFileTime(*handle, stamp), DosError::kNone);
  EXPECT_EQ(files_.GetFileTime(*handle).value(), stamp);
  struct stat status {};
  ASSERT_EQ(::stat((root_ / "OLD.TXT").c_str(), &status), 0);
  // Asks the host itself, since reading the time back through the same handle would not prove that
  // it reached the file.
  EXPECT_EQ(status.st_mtime, UnpackDosDateTime(stamp));
  EXPECT_EQ(files_.Close(*handle), DosError::kNone);

  EXPECT_EQ(files_.GetAttributes("OLD.TXT").value(), kDosArchive);
  // The hidden bit is accepted without an error but not kept: the next read returns read-only and
  // archive, and archive was not even asked for.
  EXPECT_EQ(files_.SetAttributes("OLD.TXT", kDosReadOnly | kDosHidden), DosError::kNone);
  EXPECT_EQ(files_.GetAttributes("OLD.TXT").value(), kDosArchive | kDosReadOnly);
  ASSERT_EQ(::stat((root_ / "OLD.TXT").c_str(), &status), 0);
  // Read-only is held on the host as the absence of the write bits for owner, group and others.
  EXPECT_EQ(status.st_mode & 0222, 0u);
  EXPECT_EQ(files_.Open("OLD.TXT", kDosAccessWrite).error(), DosError::kAccessDenied);
  EXPECT_EQ(files_.Delete("OLD.TXT"), DosError::kAccessDenied);
  // Setting attributes without the read-only bit gives write permission back, and only then does
  // the delete go through.
  EXPECT_EQ(files_.SetAttributes("OLD.TXT", kDosArchive), DosError::kNone);
  EXPECT_EQ(files_.Delete("OLD.TXT"), DosError::kNone);
  EXPECT_FALSE(HostExists("OLD.TXT"));

  // A file created read-only still takes writes through its handle.
  handle = files_.Create("RO.TXT", kDosReadOnly);
  ASSERT_TRUE(handle);
  // The attribute limits later opens, not the handle that the create itself returned.
  EXPECT_EQ(files_.Write(*handle, Bytes("kept")).value(), 4);
  files_.Close(*handle);
  EXPECT_EQ(ReadHost("RO.TXT"), "kept");
  EXPECT_EQ(files_.GetAttributes("RO.TXT").value(), kDosArchive | kDosReadOnly);
}

TEST_F(DosDriveTest, NewAndUniqueFilesNeverReplaceOne) {
  // Writing the host file also makes the TEMP folder, which the drive then finds.
  WriteHost("TEMP/THERE.TXT", "there");
  Mount();
  EXPECT_EQ(files_.CreateNew("TEMP\\THERE.TXT", 0).error(), DosError::kFileExists);
  // The same name in lower case must count as taken, although the host may tell the two apart.
  EXPECT_EQ(files_.CreateNew("temp\\there.txt", 0).error(), DosError::kFileExists);
  EXPECT_EQ(ReadHost("TEMP/THERE.TXT"), "there");
  DosResult<uint16_t> fresh = files_.CreateNew("TEMP\\FRESH.TXT", 0);
  ASSERT_TRUE(fresh);
  files_.Close(*fresh);
  EXPECT_TRUE(HostExists("TEMP/FRESH.TXT"));

  std::vector<std::string> names;
  // The same folder with and without its closing backslash and with a drive letter, then the root,
  // then the empty text for the current directory. The root is current after the mount, so the
  // last two lead to the same place.
  for (const char* directory : {"TEMP\\", "TEMP", "C:\\TEMP\\", "\\", ""}) {
    DosResult<DosUniqueFile> unique = files_.CreateUnique(directory, 0);
    ASSERT_TRUE(unique) << directory;
    // The name handed back must itself be one that DOS accepts, since a program will use it to
    // open the file again.
    EXPECT_TRUE(DosName(unique->name).has_value()) << unique->name;
    const std::string where = (std::string(directory).empty() || std::string(directory) == "\\")
                                  ? unique->name
                                  : "TEMP/" + unique->name;
    EXPECT_TRUE(HostExists(where)) << where;
    names.push_back(unique->name);
    files_.Close(unique->handle);
  }
  // std::unique drops only equal neighbours, so the names are sorted first. If nothing was
  // dropped, it returns the end and all five names differ.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
  EXPECT_EQ(files_.CreateUnique("NOWHERE\\", 0).error(), DosError::kPathNotFound);
}

// Another node makes and removes the name while this one creates it: 3Ch
// gets the file (made or truncated) or waits its turn behind the other's
// open, 5Bh the file or "exists"; neither is "access denied" or "not found"
// for a name that DOS can use.
TEST_F(DosDriveTest, CreateRacingAnotherNodeOverTheSameName) {
  Mount();
  // A second drive object with its own handle table over the same folder. The two sides share no
  // state in memory, so they can meet only through the host's files, as two nodes would.
  DosDriveOpened opened = DosDrive::Open(root_.string(), DriveAccess::kReadWrite);
  ASSERT_NE(opened.drive, nullptr) << opened.error;
  DosFiles other_node;
  other_node.Mount(kDriveC, std::move(opened.drive));
  std::atomic<bool> done{false};
  std::thread other([&] {
    // Relaxed order is enough because the flag carries no data with it; the join below is what
    // orders the two threads.
    while (!done.load(std::memory_order_relaxed)) {
      // Both results may be failures, depending on what the other side is doing, and neither is
      // checked. The delete can also hit a file that the main thread has just made.
      if (DosResult<uint16_t> made = other_node.CreateNew("RACE.DAT", 0)) other_node.Close(*made);
      (void)other_node.Delete("RACE.DAT");
    }
  });
  // Counts the refusals that are not allowed, by error code. Only the main thread touches it, so
  // it needs no lock.
  std::map<DosError, int> refused;
  for (int round = 0; round < 20000; ++round) {
    // Even rounds create or truncate, odd rounds insist on a new file, so both calls meet the
    // other node in every phase of its loop.
    const bool truncate = round % 2 == 0;
    DosResult<uint16_t> handle =
        truncate ? files_.Create("RACE.DAT", 0) : files_.CreateNew("RACE.DAT", 0);
    if (handle) {
      // A sharing violation is accepted from both calls, "file exists" only from the one that
      // wants a new file. For a truncating create an existing file is no reason to fail.
      files_.Close(*handle);
    } else if (handle.error() != DosError::kSharingViolation &&
               (truncate || handle.error() != DosError::kFileExists)) {
      ++refused[handle.error()];
    }
  }
  // Has to come before the join, as the other thread loops until it sees the flag.
  done = true;
  other.join();
  // The message is built only when the expectation fails, and then the map has an entry for
  // begin() to point at.
  EXPECT_TRUE(refused.empty()) << "first refusal: error "
                               << static_cast<int>(refused.begin()->first) << ", "
                               << refused.begin()->second << " times";
}

TEST_F(DosDriveTest, HandlesRunOutAtTheTableSize) {
  WriteHost("A.TXT", "a");
  Mount();
  // No devices are set in this test, so the whole table is free and takes kDefaultSize files.
  std::vector<uint16_t> open;
  for (int i = 0; i < DosHandleTable::kDefaultSize; ++i) {
    DosResult<uint16_t> handle = files_.Open("A.TXT", kDosAccessRead);
    ASSERT_TRUE(handle) << i;
    open.push_back(*handle);
  }
  EXPECT_EQ(files_.Open("A.TXT", kDosAccessRead).error(), DosError::kTooManyOpenFiles);
  EXPECT_EQ(files_.Create("B.TXT", 0).error(), DosError::kTooManyOpenFiles);
  EXPECT_FALSE(HostExists("B.TXT"));  // refused before the disk was touched
  // A duplicate opens nothing on the disk but needs an entry of its own, so a full table refuses
  // it too.
  EXPECT_EQ(files_.Duplicate(open[0]).error(), DosError::kTooManyOpenFiles);
  // Frees an entry in the middle, so that the next open must find the gap and not merely reuse the
  // last number.
  EXPECT_EQ(files_.Close(open[3]), DosError::kNone);
  EXPECT_EQ(files_.Open("A.TXT", kDosAccessRead).value(), open[3]);
}

TEST_F(DosDriveTest, InheritedTablesLeaveOutNoInheritFiles) {
  WriteHost("A.TXT", "a");
  Mount();
  // Device 7 on handle 0: two different numbers, so the check on the child can't pass by returning
  // the handle.
  files_.handles().SetDevice(0, 7);
  const uint16_t shared = files_.Open("A.TXT", kDosAccessRead).value();
  const uint16_t own = files_.Open("A.TXT", kDosAccessRead | kDosNoInherit).value();
  const DosHandleTable child = files_.handles().Inherited();
  EXPECT_EQ(child.Device(0), 7);
  // Both tables hold the same open file, not a second open of it.
  EXPECT_EQ(child.File(shared), files_.handles().File(shared));
  // The entry is left empty in the child; the files around it keep their numbers.
  EXPECT_EQ(child.File(own), nullptr);
}

TEST_F(DosDriveTest, DirectoriesAreMadeChangedAndRemoved) {
  Mount();
  EXPECT_EQ(files_.MakeDirectory("GAMES"), DosError::kNone);
  // Typed in lower case, but the folder must appear on the host as SAVES, which the next line
  // checks by its exact name.
  EXPECT_EQ(files_.MakeDirectory("games\\saves"), DosError::kNone);
  EXPECT_TRUE(std::filesystem::is_directory(root_ / "GAMES" / "SAVES"));
  EXPECT_EQ(files_.ChangeDirectory("GAMES\\SAVES"), DosError::kNone);
  // The answer has neither a drive letter nor a leading backslash.
  EXPECT_EQ(files_.CurrentDirectory(kDriveC).value(), "GAMES\\SAVES");
  // A bare name goes into the current directory, GAMES\SAVES, and not into the root.
  DosResult<uint16_t> handle = files_.Create("SLOT1.SAV", 0);
  ASSERT_TRUE(handle);
  files_.Close(*handle);
  EXPECT_TRUE(HostExists("GAMES/SAVES/SLOT1.SAV"));
  EXPECT_EQ(files_.ChangeDirectory(".."), DosError::kNone);
  EXPECT_EQ(files_.CurrentDirectory(kDriveC).value(), "GAMES");
  EXPECT_EQ(files_.RemoveDirectory("SAVES"), DosError::kAccessDenied);  // not empty
  EXPECT_EQ(files_.Delete("SAVES\\SLOT1.SAV"), DosError::kNone);
  // GAMES still contains SAVES, so it is both current and not empty. The error for the current
  // directory is the one that must be reported.
  EXPECT_EQ(files_.RemoveDirectory("\\GAMES"), DosError::kCurrentDirectory);
  EXPECT_EQ(files_.RemoveDirectory("SAVES"), DosError::kNone);
  // Leaves GAMES first; as long as it is current it can't be removed, even when empty.
  EXPECT_EQ(files_.ChangeDirectory("\\"), DosError::kNone);
  EXPECT_EQ(files_.RemoveDirectory("GAMES"), DosError::kNone);
  EXPECT_FALSE(HostExists("GAMES"));

  // Rename: files anywhere on the drive, directories within their parent.
  WriteHost("A.TXT", "a");
  ASSERT_EQ(files_.MakeDirectory("SUB"), DosError::kNone);
  // A file may change its directory in a rename. For a directory this is refused, which the error
  // table below covers with "move a directory".
  EXPECT_EQ(files_.Rename("A.TXT", "SUB\\B.TXT"), DosError::kNone);
  EXPECT_EQ(ReadHost("SUB/B.TXT"), "a");
  EXPECT_EQ(files_.Rename("SUB", "OTHER"), DosError::kNone);
  EXPECT_EQ(ReadHost("OTHER/B.TXT"), "a");

  // The deepest directory 47h can hand back.
  std::string deep;
  // Each further level adds nine characters, a backslash and eight letters, so the path grows from
  // 8 to 17 to 26. The loop stops when another level would pass kMaxDosDirectory.
  while (deep.size() + 9 <= kMaxDosDirectory) {
    deep += std::string(deep.empty() ? "" : "\\") + "DDDDDDDD";
    ASSERT_EQ(files_.MakeDirectory(deep), DosError::kNone) << deep;
  }
  // One level more than fits is refused when it is made, so no directory can arise whose path is
  // too long to be returned as the current one.
  EXPECT_EQ(files_.MakeDirectory(deep + "\\DDDDDDDD"), DosError::kAccessDenied);
  EXPECT_EQ(files_.ChangeDirectory(deep), DosError::kNone);
}

// The figures come from the host's disk and differ from machine to machine, so the test checks
// only ranges and relations, no exact sizes.
TEST_F(DosDriveTest, FreeSpaceFitsSixteenBits) {
  Mount();
  DosResult<DosFreeSpace> space = files_.FreeSpace(kDriveC);
  ASSERT_TRUE(space);
  EXPECT_EQ(space->bytes_per_sector, 512);
  const uint16_t per_cluster = space->sectors_per_cluster;
  // A power of two has a single bit set, so ANDing it with the number below it gives 0: 64 & 63 is
  // 0, but 48 & 47 is 32. With the largest value, 64 * 512 * 65535 is 2147450880, just under the
  // limit of 2147483648 checked below.
  EXPECT_TRUE(per_cluster >= 1 && per_cluster <= 64 && (per_cluster & (per_cluster - 1)) == 0);
  EXPECT_GT(space->total_clusters, 0);
  EXPECT_LE(space->free_clusters, space->total_clusters);
  // What a program computes stays in 31 bits.
  EXPECT_LT(uint64_t{per_cluster} * space->bytes_per_sector * space->total_clusters,
            uint64_t{1} << 31);
  // Drives count from 0 for A, so 25 is Z, where nothing is mounted.
  EXPECT_EQ(files_.FreeSpace(25).error(), DosError::kInvalidDrive);
}

// One row of an error table. The call gets the files as an argument, so a row captures no more
// than the handle it needs, and the text names the row when its check fails.
struct ErrorCase {
  const char* what;
  std::function<DosError(DosFiles&)> call;
  DosError expected;
};

TEST_F(DosDriveTest, ErrorCodesAreTheOnesDosGives) {
  // Four bytes long, so the row that seeks -5 from the end aims at -1, one byte before the start.
  WriteHost("FILE.TXT", "file");
  WriteHost("DIR/INNER.TXT", "inner");
  std::filesystem::create_directory(root_ / "EMPTY");
  Mount();
  // D: covers the same folder as C:. The rename between them is therefore refused because the
  // letters differ, not because the target drive is absent.
  files_.Mount(3, DosDrive::Open(root_.string(), DriveAccess::kReadWrite).drive);
  // Both handles stay open during the whole table. Rows that need a free handle use the numbers 16
  // to 19, well away from these two.
  const uint16_t reading = files_.Open("FILE.TXT", kDosAccessRead).value();
  const uint16_t writing = files_.Open("FILE.TXT", kDosAccessWrite).value();
  // Every row expects a refusal, so none should change the folder or leave a handle open for the
  // rows after it. A row that succeeded could spoil the later ones, and a new row should keep to
  // this.
  const ErrorCase cases[] = {
      {"open a missing file", [](DosFiles& f) { return f.Open("NONE.TXT", 0).error(); },
       DosError::kFileNotFound},
      {"open in a missing directory",
       [](DosFiles& f) { return f.Open("NODIR\\FILE.TXT", 0).error(); }, DosError::kPathNotFound},
      {"open through a file", [](DosFiles& f) { return f.Open("FILE.TXT\\X", 0).error(); },
       DosError::kPathNotFound},
      {"open a directory", [](DosFiles& f) { return f.Open("DIR", 0).error(); },
       DosError::kAccessDenied},
      {"open the root", [](DosFiles& f) { return f.Open("\\", 0).error(); },
       DosError::kPathNotFound},
      {"open on a drive with nothing",
       [](DosFiles& f) { return f.Open("Q:\\FILE.TXT", 0).error(); }, DosError::kPathNotFound},
      {"access code 3", [](DosFiles& f) { return f.Open("FILE.TXT", 3).error(); },
       DosError::kInvalidAccess},
      {"sharing mode 5", [](DosFiles& f) { return f.Open("FILE.TXT", 0x50).error(); },
       DosError::kInvalidAccess},
      {"create a directory's name", [](DosFiles& f) { return f.Create("DIR", 0).error(); },
       DosError::kAccessDenied},
      {"create with the directory bit",
       [](DosFiles& f) { return f.Create("X.TXT", kDosDirectory).error(); },
       DosError::kAccessDenied},
      {"create with the volume bit",
       [](DosFiles& f) { return f.Create("X.TXT", kDosVolume).error(); }, DosError::kAccessDenied},
      {"new file that exists", [](DosFiles& f) { return f.CreateNew("FILE.TXT", 0).error(); },
       DosError::kFileExists},
      {"read a closed handle",
       [](DosFiles& f) {
         // The buffer has room for one byte, so the call is refused for its handle and not for an
         // empty request.
         uint8_t b[1];
         return f.Read(19, b).error();
       },
       DosError::kInvalidHandle},
      {"read a handle past the table",
       [](DosFiles& f) {
         // A number outside the table must give the same error as a free entry inside it.
         uint8_t b[1];
         return f.Read(200, b).error();
       },
       DosError::kInvalidHandle},
      {"read a write-only handle",
       [writing](DosFiles& f) {
         // The handle is valid here; what fails is the access mode it was opened with, hence a
         // different code from the two rows above.
         uint8_t b[1];
         return f.Read(writing, b).error();
       },
       DosError::kAccessDenied},
      {"write a read-only handle",
       [reading](DosFiles& f) { return f.Write(reading, Bytes("x")).error(); },
       DosError::kAccessDenied},
      {"close a free handle", [](DosFiles& f) { return f.Close(18); }, DosError::kInvalidHandle},
      {"seek before the start",
       [reading](DosFiles& f) { return f.Seek(reading, static_cast<uint32_t>(-1), 1).error(); },
       DosError::kSeekError},
      {"seek before the start from the end",
       [reading](DosFiles& f) { return f.Seek(reading, static_cast<uint32_t>(-5), 2).error(); },
       DosError::kSeekError},
      {"seek method 3", [reading](DosFiles& f) { return f.Seek(reading, 0, 3).error(); },
       DosError::kInvalidFunction},
      {"duplicate a free handle", [](DosFiles& f) { return f.Duplicate(17).error(); },
       DosError::kInvalidHandle},
      {"force onto a handle past the table",
       [reading](DosFiles& f) { return f.ForceDuplicate(reading, 20); }, DosError::kInvalidHandle},
      {"time of a free handle", [](DosFiles& f) { return f.GetFileTime(16).error(); },
       DosError::kInvalidHandle},
      {"commit a free handle", [](DosFiles& f) { return f.Commit(16); }, DosError::kInvalidHandle},
      {"delete a missing file", [](DosFiles& f) { return f.Delete("NONE.TXT"); },
       DosError::kFileNotFound},
      {"delete a directory", [](DosFiles& f) { return f.Delete("EMPTY"); },
       DosError::kAccessDenied},
      {"delete with a wildcard", [](DosFiles& f) { return f.Delete("*.TXT"); },
       DosError::kPathNotFound},
      {"rename a missing file", [](DosFiles& f) { return f.Rename("NONE.TXT", "X.TXT"); },
       DosError::kFileNotFound},
      {"rename onto a file", [](DosFiles& f) { return f.Rename("FILE.TXT", "dir\\inner.txt"); },
       DosError::kAccessDenied},
      {"rename to another drive", [](DosFiles& f) { return f.Rename("FILE.TXT", "D:\\X.TXT"); },
       DosError::kNotSameDevice},
      {"move a directory", [](DosFiles& f) { return f.Rename("EMPTY", "DIR\\EMPTY"); },
       DosError::kAccessDenied},
      {"attributes of a missing file",
       [](DosFiles& f) { return f.GetAttributes("NONE.TXT").error(); }, DosError::kFileNotFound},
      {"set the directory bit", [](DosFiles& f) { return f.SetAttributes("FILE.TXT", 0x10); },
       DosError::kAccessDenied},
      {"make an existing directory", [](DosFiles& f) { return f.MakeDirectory("DIR"); },
       DosError::kAccessDenied},
      {"make a directory over a file", [](DosFiles& f) { return f.MakeDirectory("FILE.TXT"); },
       DosError::kAccessDenied},
      {"make the root", [](DosFiles& f) { return f.MakeDirectory("\\"); }, DosError::kAccessDenied},
      {"make in a missing directory", [](DosFiles& f) { return f.MakeDirectory("NODIR\\X"); },
       DosError::kPathNotFound},
      {"remove a missing directory", [](DosFiles& f) { return f.RemoveDirectory("NODIR"); },
       DosError::kPathNotFound},
      {"remove a file", [](DosFiles& f) { return f.RemoveDirectory("FILE.TXT"); },
       DosError::kPathNotFound},
      {"remove a full directory", [](DosFiles& f) { return f.RemoveDirectory("DIR"); },
       DosError::kAccessDenied},
      {"remove the root", [](DosFiles& f) { return f.RemoveDirectory("\\"); },
       DosError::kAccessDenied},
      {"change to a missing directory", [](DosFiles& f) { return f.ChangeDirectory("NODIR"); },
       DosError::kPathNotFound},
      {"change to a file", [](DosFiles& f) { return f.ChangeDirectory("FILE.TXT"); },
       DosError::kPathNotFound},
      {"change above the root", [](DosFiles& f) { return f.ChangeDirectory(".."); },
       DosError::kPathNotFound},
      {"current directory of a drive with nothing",
       [](DosFiles& f) { return f.CurrentDirectory(16).error(); }, DosError::kInvalidDrive},
      {"select a drive with nothing", [](DosFiles& f) { return f.SelectDrive(16); },
       DosError::kInvalidDrive},
      {"find in a missing directory",
       [](DosFiles& f) { return f.FindFirst("NODIR\\*.*", 0).error(); }, DosError::kPathNotFound},
      {"find nothing", [](DosFiles& f) { return f.FindFirst("*.XYZ", 0).error(); },
       DosError::kNoMoreFiles},
  };
  // Goes on after a mismatch, so one run reports all the rows that are wrong.
  for (const ErrorCase& c : cases) {
    EXPECT_EQ(c.call(files_), c.expected) << c.what;
  }
  // The error codes alone don't show that nothing happened. The contents prove that the refused
  // creates and renames left both files as they were.
  EXPECT_EQ(ReadHost("FILE.TXT"), "file");
  EXPECT_EQ(ReadHost("DIR/INNER.TXT"), "inner");
}

TEST_F(DosDriveTest, ReadOnlyDriveRefusesEveryWrite) {
  // The files are put in place from the host side, because the drive under test will not make
  // them.
  WriteHost("FILE.TXT", "file");
  WriteHost("DIR/INNER.TXT", "inner");
  std::filesystem::create_directory(root_ / "EMPTY");
  Mount(DriveAccess::kReadOnly);
  // Taken after the set-up, so that a difference at the end can come only from the calls on the
  // drive.
  const std::string before = OutsideSnapshot();
  // Reading must still be allowed, and the handle serves the rows that try to write, truncate or
  // set the time through it.
  const uint16_t reading = files_.Open("FILE.TXT", kDosAccessRead).value();
  const ErrorCase cases[] = {
      {"open for writing", [](DosFiles& f) { return f.Open("FILE.TXT", 1).error(); },
       DosError::kAccessDenied},
      {"open for both", [](DosFiles& f) { return f.Open("FILE.TXT", 2).error(); },
       DosError::kAccessDenied},
      {"create over a file", [](DosFiles& f) { return f.Create("FILE.TXT", 0).error(); },
       DosError::kAccessDenied},
      {"create a file", [](DosFiles& f) { return f.Create("NEW.TXT", 0).error(); },
       DosError::kAccessDenied},
      {"new file", [](DosFiles& f) { return f.CreateNew("NEW.TXT", 0).error(); },
       DosError::kAccessDenied},
      {"unique file", [](DosFiles& f) { return f.CreateUnique("\\", 0).error(); },
       DosError::kAccessDenied},
      {"write through a reading handle",
       [reading](DosFiles& f) { return f.Write(reading, Bytes("x")).error(); },
       DosError::kAccessDenied},
      {"truncate through a reading handle",
       [reading](DosFiles& f) { return f.Write(reading, {}).error(); }, DosError::kAccessDenied},
      {"set a file's time",
       [reading](DosFiles& f) {
         // 0x0021 is a well-formed date, 1980-01-01, so the refusal comes from the drive and not
         // from a bad value.
         return f.SetFileTime(reading, {0x0021, 0});
       },
       DosError::kAccessDenied},
      {"delete", [](DosFiles& f) { return f.Delete("FILE.TXT"); }, DosError::kAccessDenied},
      {"rename", [](DosFiles& f) { return f.Rename("FILE.TXT", "X.TXT"); },
       DosError::kAccessDenied},
      {"set attributes", [](DosFiles& f) { return f.SetAttributes("FILE.TXT", kDosReadOnly); },
       DosError::kAccessDenied},
      {"make a directory", [](DosFiles& f) { return f.MakeDirectory("NEWDIR"); },
       DosError::kAccessDenied},
      {"remove a directory", [](DosFiles& f) { return f.RemoveDirectory("EMPTY"); },
       DosError::kAccessDenied},
  };
  for (const ErrorCase& c : cases) {
    EXPECT_EQ(c.call(files_), c.expected) << c.what;
  }
  // Reading goes on as before.
  EXPECT_EQ(ReadAll(files_, reading), "file");
  // Changing the current directory writes nothing to the disk and is therefore allowed. The search
  // on the next line then runs inside DIR and finds INNER.TXT.
  EXPECT_EQ(files_.ChangeDirectory("DIR"), DosError::kNone);
  EXPECT_TRUE(files_.FindFirst("*.*", 0));
  // A commit on a handle that wrote nothing succeeds, even though the drive takes no writes.
  EXPECT_EQ(files_.Commit(reading), DosError::kNone);
  EXPECT_EQ(ReadHost("FILE.TXT"), "file");
  EXPECT_FALSE(HostExists("NEW.TXT"));
  EXPECT_FALSE(HostExists("NEWDIR"));
  EXPECT_TRUE(HostExists("EMPTY"));
  // Counts the direct entries of the root: FILE.TXT, DIR and EMPTY. This would also catch a
  // leftover under a name the test can't know, such as one made by the refused unique create.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_),
                          std::filesystem::directory_iterator()),
            3);
  // The last check looks beyond the root: names, modes, sizes, times and contents next to it must
  // be the same as before.
  EXPECT_EQ(OutsideSnapshot(), before);
}

}  // namespace
}  // namespace fossilkit::dos
