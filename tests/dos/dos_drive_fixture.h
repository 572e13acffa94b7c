// SPDX-License-Identifier: MIT
// A temporary host directory with a DOS drive over its "root" folder and a
// sibling "outside" folder the drive must never reach, and the host-side
// helpers to set the directory up and look at it afterwards.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/dos/dos_drive.h"
#include "platform/dos/dos_drive_files.h"

namespace fossilkit::dos {

inline constexpr int kDriveC = 2;

class DosDriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Packed times are local times; the tables are written in UTC.
    setenv("TZ", "UTC0", 1);
    tzset();
    // Seven characters, so that every folder on the way may be an 8.3 name
    // (the escape through a link to "/" spells them).
    std::string pattern = ::testing::TempDir();
    if (pattern.empty() || pattern.back() != '/') pattern += '/';
    pattern += "dXXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    root_ = base_ / "root";
    outside_ = base_ / "outside";
    std::filesystem::create_directory(root_);
    std::filesystem::create_directory(outside_);
    WriteOutside("SECRET.TXT", "secret");
    WriteOutside("secret.txt", "lower secret");
  }

  void TearDown() override {
    // Read-only files and folders go too.
    std::filesystem::permissions(base_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }

  // C: over root (made current), more letters as a test wants them.
  void Mount(DriveAccess access = DriveAccess::kReadWrite, int drive = kDriveC) {
    DosDriveOpened opened = DosDrive::Open(root_.string(), access);
    ASSERT_NE(opened.drive, nullptr) << opened.error;
    files_.Mount(drive, std::move(opened.drive));
  }

  void Write(const std::filesystem::path& where, const std::string& text) {
    std::filesystem::create_directories(where.parent_path());
    std::ofstream(where, std::ios::binary) << text;
  }
  void WriteHost(const std::string& relative, const std::string& text) {
    Write(root_ / relative, text);
  }
  void WriteOutside(const std::string& relative, const std::string& text) {
    Write(outside_ / relative, text);
  }
  static std::string Read(const std::filesystem::path& where) {
    std::ifstream in(where, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string ReadHost(const std::string& relative) const { return Read(root_ / relative); }
  bool HostExists(const std::string& relative) const {
    return std::filesystem::exists(std::filesystem::symlink_status(root_ / relative));
  }

  // Everything under `outside` (and the base folder's own entries): names,
  // kinds, modes, sizes, contents. Compared before and after, it shows
  // whether anything reached outside the root.
  std::string OutsideSnapshot() const {
    std::ostringstream out;
    for (const auto& entry : std::filesystem::directory_iterator(base_)) {
      out << entry.path().filename().string() << "\n";
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(outside_)) {
      struct stat status {};
      ::lstat(entry.path().c_str(), &status);
      out << entry.path().string() << " " << std::oct << status.st_mode << std::dec << " "
          << status.st_size << " " << status.st_mtim.tv_sec << "." << status.st_mtim.tv_nsec;
      if (entry.is_regular_file()) out << " " << Read(entry.path());
      out << "\n";
    }
    return out.str();
  }

  std::filesystem::path base_, root_, outside_;
  DosFiles files_;
};

}  // namespace fossilkit::dos
