// SPDX-License-Identifier: MIT
// Sharing modes and region locks between two nodes: the test's process and
// another process of its own with a drive over the same folder, told what to
// do through a pipe, as two fossil-run nodes share a door's directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "platform/dos/dos_drive_share.h"
#include "tests/dos/dos_drive_fixture.h"

namespace fossilkit::dos {
namespace {

std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// What the other node does at the test's word.
enum class Op : uint8_t { kOpen, kClose, kLock, kUnlock, kRead, kWrite };

struct Request {
  Op op = Op::kOpen;
  uint8_t mode = 0;
  uint16_t handle = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
  char path[32] = {};
};

// The other node's answer: a DOS error, or none and a handle or a count.
struct Reply {
  DosError error = DosError::kNone;
  uint16_t value = 0;
};

// Another process with a drive C: over `root`, serving requests until its
// pipe closes. It keeps no descriptor of the test's, so what it holds is its
// own opens alone.
class OtherNode {
 public:
  explicit OtherNode(const std::filesystem::path& root) {
    int requests[2], replies[2];
    EXPECT_EQ(::pipe(requests), 0);
    EXPECT_EQ(::pipe(replies), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(requests[0], kRequestFd);
      ::dup2(replies[1], kReplyFd);
      ::close_range(3, kRequestFd - 1, 0);
      ::close_range(kReplyFd + 1, ~0U, 0);
      Serve(root);
    }
    ::close(requests[0]);
    ::close(replies[1]);
    requests_ = requests[1];
    replies_ = replies[0];
  }
  ~OtherNode() {
    if (pid_ > 0) Exit();
    if (requests_ >= 0) ::close(requests_);
    if (replies_ >= 0) ::close(replies_);
  }
  OtherNode(const OtherNode&) = delete;
  OtherNode& operator=(const OtherNode&) = delete;

  Reply Call(Request request) {
    Reply reply{DosError::kInvalidFunction, 0};
    EXPECT_EQ(::write(requests_, &request, sizeof request), static_cast<ssize_t>(sizeof request));
    EXPECT_EQ(::read(replies_, &reply, sizeof reply), static_cast<ssize_t>(sizeof reply));
    return reply;
  }
  Reply Open(const char* path, uint8_t mode) {
    Request request{Op::kOpen, mode};
    std::strncpy(request.path, path, sizeof request.path - 1);
    return Call(request);
  }
  DosError Do(Op op, uint16_t handle, uint32_t offset = 0, uint32_t length = 0) {
    return Call({op, 0, handle, offset, length}).error;
  }

  // Ends as a node ends when its caller hangs up, or when it is killed.
  void Exit() {
    ::close(std::exchange(requests_, -1));
    Wait();
  }
  void Kill() {
    ::kill(pid_, SIGKILL);
    Wait();
  }

 private:
  static constexpr int kRequestFd = 100, kReplyFd = 101;

  [[noreturn]] static void Serve(const std::filesystem::path& root) {
    DosFiles files;
    files.Mount(kDriveC, DosDrive::Open(root.string(), DriveAccess::kReadWrite).drive);
    Request request;
    while (::read(kRequestFd, &request, sizeof request) == sizeof request) {
      Reply reply;
      std::array<uint8_t, 256> buffer{};
      auto count = [&](DosResult<uint16_t> done) {
        if (done) reply.value = *done;
        reply.error = done.error();
      };
      switch (request.op) {
        case Op::kOpen:
          count(files.Open(request.path, request.mode));
          break;
        case Op::kClose:
          reply.error = files.Close(request.handle);
          break;
        case Op::kLock:
          reply.error = files.Lock(request.handle, request.offset, request.length);
          break;
        case Op::kUnlock:
          reply.error = files.Unlock(request.handle, request.offset, request.length);
          break;
        case Op::kRead:
          files.Seek(request.handle, request.offset, 0);
          count(files.Read(request.handle, std::span(buffer).first(request.length)));
          break;
        case Op::kWrite:
          files.Seek(request.handle, request.offset, 0);
          count(files.Write(request.handle, std::span(buffer).first(request.length)));
          break;
      }
      if (::write(kReplyFd, &reply, sizeof reply) != sizeof reply) break;
    }
    ::_exit(0);
  }

  void Wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  int requests_ = -1, replies_ = -1;
};

// The open modes in the order of DOS's sharing table: compatibility, deny
// all, deny write, deny read, deny none, each for reading, writing, both.
constexpr uint8_t kModes[15] = {0x00, 0x01, 0x02, 0x10, 0x11, 0x12, 0x20, 0x21,
                                0x22, 0x30, 0x31, 0x32, 0x40, 0x41, 0x42};

// DOS's sharing table with SHARE loaded: a row per first open (held by the
// other node), a column per second open (tried here), in kModes' order.
// Y: admitted; N: refused; C: refused where DOS raises a critical error
// (which fails it here); 1 and 2: admitted for a read-only file only.
constexpr const char* kSharingTable[15] = {
    // Compat  Deny all  Deny wr.  Deny rd.  Deny none
    "YYY"
    "NNN"
    "1NN"
    "NNN"
    "1NN",  // compatibility, read
    "YYY"
    "NNN"
    "NNN"
    "NNN"
    "NNN",  // compatibility, write
    "YYY"
    "NNN"
    "NNN"
    "NNN"
    "NNN",  // compatibility, both
    "CCC"
    "NNN"
    "NNN"
    "NNN"
    "NNN",  // deny all, read
    "CCC"
    "NNN"
    "NNN"
    "NNN"
    "NNN",  // deny all, write
    "CCC"
    "NNN"
    "NNN"
    "NNN"
    "NNN",  // deny all, both
    "2CC"
    "NNN"
    "YNN"
    "NNN"
    "YNN",  // deny write, read
    "CCC"
    "NNN"
    "NNN"
    "YNN"
    "YNN",  // deny write, write
    "CCC"
    "NNN"
    "NNN"
    "NNN"
    "YNN",  // deny write, both
    "CCC"
    "NNN"
    "NYN"
    "NNN"
    "NYN",  // deny read, read
    "CCC"
    "NNN"
    "NNN"
    "NYN"
    "NYN",  // deny read, write
    "CCC"
    "NNN"
    "NNN"
    "NNN"
    "NYN",  // deny read, both
    "2CC"
    "NNN"
    "YYY"
    "NNN"
    "YYY",  // deny none, read
    "CCC"
    "NNN"
    "NNN"
    "YYY"
    "YYY",  // deny none, write
    "CCC"
    "NNN"
    "NNN"
    "NNN"
    "YYY",  // deny none, both
};

// What a second open gets: a write to a read-only file is refused before
// any sharing is judged.
DosError Expected(char entry, uint8_t mode, bool read_only_file) {
  if (read_only_file && (mode & kDosAccessMask) != kDosAccessRead) return DosError::kAccessDenied;
  const bool admitted = entry == 'Y' || ((entry == '1' || entry == '2') && read_only_file);
  return admitted ? DosError::kNone : DosError::kSharingViolation;
}

TEST_F(DosDriveTest, SharingModesBetweenNodesFollowDosTable) {
  WriteHost("DATA.DAT", "data");
  WriteHost("RO.DAT", "read only");
  std::filesystem::permissions(root_ / "RO.DAT", std::filesystem::perms::owner_read);
  Mount();
  OtherNode other(root_);
  for (const char* name : {"DATA.DAT", "RO.DAT"}) {
    const bool read_only = std::string(name) == "RO.DAT";
    for (int first = 0; first < 15; ++first) {
      const Reply held = other.Open(name, kModes[first]);
      if (read_only && (kModes[first] & kDosAccessMask) != kDosAccessRead) {
        EXPECT_EQ(held.error, DosError::kAccessDenied) << name << " first " << first;
        continue;
      }
      ASSERT_EQ(held.error, DosError::kNone) << name << " first " << first;
      for (int second = 0; second < 15; ++second) {
        const DosResult<uint16_t> tried = files_.Open(name, kModes[second]);
        EXPECT_EQ(tried.error(), Expected(kSharingTable[first][second], kModes[second], read_only))
            << name << ": held " << std::hex << int{kModes[first]} << ", tried "
            << int{kModes[second]};
        if (tried) files_.Close(*tried);
      }
      EXPECT_EQ(other.Do(Op::kClose, held.value), DosError::kNone);
    }
  }
}

TEST_F(DosDriveTest, CreateIsACompatibilityOpenAndTruncatesOnlyWhenAdmitted) {
  WriteHost("DATA.DAT", "data");
  Mount();
  OtherNode other(root_);
  const Reply held = other.Open("DATA.DAT", 0x22);  // deny write
  ASSERT_EQ(held.error, DosError::kNone);
  EXPECT_EQ(files_.Create("DATA.DAT", 0).error(), DosError::kSharingViolation);
  EXPECT_EQ(ReadHost("DATA.DAT"), "data");
  other.Do(Op::kClose, held.value);
  DosResult<uint16_t> made = files_.Create("DATA.DAT", 0);
  ASSERT_TRUE(made);
  EXPECT_EQ(ReadHost("DATA.DAT"), "");
  EXPECT_EQ(other.Open("DATA.DAT", 0x40).error, DosError::kSharingViolation);
  EXPECT_EQ(other.Open("DATA.DAT", 0x02).error, DosError::kNone);
}

// The other node holds [100, 110) of DATA.DAT through a deny-none open;
// this node, through its own, does one thing.
struct RegionCase {
  const char* what;
  Op op;
  uint32_t offset;
  uint32_t length;
  DosError expected;
};

TEST_F(DosDriveTest, RegionLocksKeepOtherNodesOut) {
  WriteHost("DATA.DAT", std::string(200, 'x'));
  Mount();
  OtherNode other(root_);
  const Reply theirs = other.Open("DATA.DAT", 0x42);
  ASSERT_EQ(theirs.error, DosError::kNone);
  ASSERT_EQ(other.Do(Op::kLock, theirs.value, 100, 10), DosError::kNone);
  const uint16_t mine = files_.Open("DATA.DAT", 0x42).value();
  const RegionCase cases[] = {
      {"lock over its start", Op::kLock, 95, 10, DosError::kLockViolation},
      {"lock over its end", Op::kLock, 109, 10, DosError::kLockViolation},
      {"lock inside it", Op::kLock, 102, 2, DosError::kLockViolation},
      {"lock around it", Op::kLock, 0, 0xFFFFFFFF, DosError::kLockViolation},
      {"lock just before it", Op::kLock, 90, 10, DosError::kNone},
      {"lock just after it", Op::kLock, 110, 5, DosError::kNone},
      {"lock far past the end of the file", Op::kLock, 0xFFFFFF00, 0x100, DosError::kNone},
      {"unlock its region", Op::kUnlock, 100, 10, DosError::kLockViolation},
      {"unlock a region nobody locked", Op::kUnlock, 0, 10, DosError::kLockViolation},
      {"read into it", Op::kRead, 95, 6, DosError::kLockViolation},
      {"read its last byte", Op::kRead, 109, 1, DosError::kLockViolation},
      {"read up to it", Op::kRead, 90, 10, DosError::kNone},
      {"read from its end", Op::kRead, 110, 10, DosError::kNone},
      {"write into it", Op::kWrite, 105, 1, DosError::kLockViolation},
      {"write up to it", Op::kWrite, 99, 1, DosError::kNone},
  };
  for (const RegionCase& c : cases) {
    std::array<uint8_t, 16> buffer{};
    DosError got = DosError::kNone;
    switch (c.op) {
      case Op::kLock:
        got = files_.Lock(mine, c.offset, c.length);
        if (got == DosError::kNone) {
          EXPECT_EQ(files_.Unlock(mine, c.offset, c.length), DosError::kNone) << c.what;
        }
        break;
      case Op::kUnlock:
        got = files_.Unlock(mine, c.offset, c.length);
        break;
      case Op::kRead:
        files_.Seek(mine, c.offset, 0);
        got = files_.Read(mine, std::span(buffer).first(c.length)).error();
        break;
      case Op::kWrite:
        files_.Seek(mine, c.offset, 0);
        got = files_.Write(mine, std::span(buffer).first(c.length)).error();
        break;
      default:
        break;
    }
    EXPECT_EQ(got, c.expected) << c.what;
  }
  // The holder itself reads and writes there, and a lock of this node's
  // keeps it out in turn.
  EXPECT_EQ(other.Call({Op::kWrite, 0, theirs.value, 100, 10}).value, 10);
  EXPECT_EQ(files_.Lock(mine, 0, 10), DosError::kNone);
  EXPECT_EQ(other.Do(Op::kRead, theirs.value, 5, 1), DosError::kLockViolation);
  EXPECT_EQ(other.Do(Op::kLock, theirs.value, 9, 1), DosError::kLockViolation);
  EXPECT_EQ(ReadHost("DATA.DAT"),
            std::string(99, 'x') + std::string(11, '\0') + std::string(90, 'x'));
}

TEST_F(DosDriveTest, LocksBelongToAnOpenAndItsDuplicates) {
  WriteHost("DATA.DAT", std::string(100, 'x'));
  Mount();
  const uint16_t first = files_.Open("DATA.DAT", 0x42).value();
  const uint16_t twin = files_.Duplicate(first).value();
  const uint16_t second = files_.Open("DATA.DAT", 0x42).value();
  uint8_t byte[1];
  ASSERT_EQ(files_.Lock(first, 10, 10), DosError::kNone);
  EXPECT_EQ(files_.Lock(first, 15, 10), DosError::kLockViolation);  // over its own
  EXPECT_EQ(files_.Lock(twin, 19, 1), DosError::kLockViolation);
  // A handle opened apart in the same program is another open.
  EXPECT_EQ(files_.Lock(second, 12, 1), DosError::kLockViolation);
  files_.Seek(second, 12, 0);
  EXPECT_EQ(files_.Read(second, byte).error(), DosError::kLockViolation);
  files_.Seek(twin, 12, 0);
  EXPECT_EQ(files_.Read(twin, byte).value(), 1);
  // Only the region as locked unlocks, through any handle of its open.
  EXPECT_EQ(files_.Unlock(first, 10, 5), DosError::kLockViolation);
  EXPECT_EQ(files_.Unlock(second, 10, 10), DosError::kLockViolation);
  EXPECT_EQ(files_.Unlock(twin, 10, 10), DosError::kNone);
  EXPECT_EQ(files_.Unlock(first, 10, 10), DosError::kLockViolation);
  EXPECT_EQ(files_.Lock(second, 12, 1), DosError::kNone);
  // Closing one of two duplicates keeps the open's locks; the last close
  // lets them go.
  ASSERT_EQ(files_.Lock(first, 30, 5), DosError::kNone);
  EXPECT_EQ(files_.Close(first), DosError::kNone);
  files_.Seek(second, 30, 0);
  EXPECT_EQ(files_.Write(second, Bytes("y")).error(), DosError::kLockViolation);
  EXPECT_EQ(files_.Close(twin), DosError::kNone);
  EXPECT_EQ(files_.Write(second, Bytes("y")).value(), 1);
}

TEST_F(DosDriveTest, ANodeThatClosesOrEndsReleasesItsOpensAndLocks) {
  WriteHost("DATA.DAT", std::string(100, 'x'));
  Mount();
  for (const char* ending : {"close", "exit", "kill"}) {
    OtherNode other(root_);
    const Reply held = other.Open("DATA.DAT", 0x22);  // deny write
    ASSERT_EQ(held.error, DosError::kNone);
    ASSERT_EQ(other.Do(Op::kLock, held.value, 0, 50), DosError::kNone);
    EXPECT_EQ(files_.Open("DATA.DAT", 0x42).error(), DosError::kSharingViolation) << ending;
    const uint16_t reading = files_.Open("DATA.DAT", 0x40).value();
    EXPECT_EQ(files_.Lock(reading, 40, 20), DosError::kLockViolation) << ending;
    if (std::string(ending) == "close") {
      EXPECT_EQ(other.Do(Op::kClose, held.value), DosError::kNone);
    }
    if (std::string(ending) == "exit") other.Exit();
    if (std::string(ending) == "kill") other.Kill();
    EXPECT_EQ(files_.Lock(reading, 40, 20), DosError::kNone) << ending;
    files_.Close(reading);
    const DosResult<uint16_t> writing = files_.Open("DATA.DAT", 0x42);
    EXPECT_TRUE(writing) << ending;
    if (writing) files_.Close(*writing);
  }
}

// Whoever holds the file open while this node tries to delete or rename it.
struct HeldOpenCase {
  const char* holder;
  bool other_node;
  uint8_t mode;
};

TEST_F(DosDriveTest, AFileOpenAnywhereIsNeitherDeletedNorRenamedUntilClosed) {
  Mount();
  OtherNode other(root_);
  const HeldOpenCase cases[] = {
      {"another node, compatibility read", true, 0x00},
      {"another node, deny none both", true, 0x42},
      {"another node, deny all read", true, 0x10},
      {"this node, compatibility both", false, 0x02},
      {"this node, deny none read", false, 0x40},
  };
  for (const HeldOpenCase& c : cases) {
    WriteHost("DATA.DAT", "data");
    uint16_t held = 0;
    if (c.other_node) {
      const Reply opened = other.Open("DATA.DAT", c.mode);
      ASSERT_EQ(opened.error, DosError::kNone) << c.holder;
      held = opened.value;
    } else {
      held = files_.Open("DATA.DAT", c.mode).value();
    }
    EXPECT_EQ(files_.Delete("DATA.DAT"), DosError::kSharingViolation) << c.holder;
    EXPECT_EQ(files_.Rename("DATA.DAT", "NEW.DAT"), DosError::kSharingViolation) << c.holder;
    EXPECT_EQ(ReadHost("DATA.DAT"), "data") << c.holder;
    EXPECT_FALSE(HostExists("NEW.DAT")) << c.holder;
    // The refusals took nothing from the open: it still reads the file.
    if (!c.other_node) {
      std::array<uint8_t, 4> read{};
      EXPECT_EQ(files_.Read(held, read).value(), 4) << c.holder;
    }
    EXPECT_EQ(c.other_node ? other.Do(Op::kClose, held) : files_.Close(held), DosError::kNone);
    EXPECT_EQ(files_.Rename("DATA.DAT", "NEW.DAT"), DosError::kNone) << c.holder;
    EXPECT_EQ(files_.Delete("NEW.DAT"), DosError::kNone) << c.holder;
    EXPECT_FALSE(HostExists("NEW.DAT")) << c.holder;
  }
  // A node that ends lets its files go as a close does.
  WriteHost("DATA.DAT", "data");
  ASSERT_EQ(other.Open("DATA.DAT", 0x42).error, DosError::kNone);
  EXPECT_EQ(files_.Delete("DATA.DAT"), DosError::kSharingViolation);
  other.Kill();
  EXPECT_EQ(files_.Delete("DATA.DAT"), DosError::kNone);
}

TEST_F(DosDriveTest, NoOpenIsAdmittedWhileADeleteHoldsTheFile) {
  WriteHost("DATA.DAT", "data");
  Mount();
  {
    const HostFd claim(::open((root_ / "DATA.DAT").c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(claim.valid());
    ASSERT_EQ(ClaimUnopened(claim.get()), DosError::kNone);
    for (uint8_t mode : {0x00, 0x02, 0x40, 0x42, 0x10}) {
      EXPECT_EQ(files_.Open("DATA.DAT", mode).error(), DosError::kSharingViolation)
          << std::hex << int{mode};
    }
    EXPECT_EQ(files_.Create("DATA.DAT", 0).error(), DosError::kSharingViolation);
    EXPECT_EQ(ReadHost("DATA.DAT"), "data");
  }
  const DosResult<uint16_t> opened = files_.Open("DATA.DAT", 0x42);
  ASSERT_TRUE(opened);
  // An open holds the file in turn, whoever asks.
  const HostFd claim(::open((root_ / "DATA.DAT").c_str(), O_RDWR | O_CLOEXEC));
  EXPECT_EQ(ClaimUnopened(claim.get()), DosError::kSharingViolation);
  const HostFd looking(::open((root_ / "DATA.DAT").c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(ClaimUnopened(looking.get()), DosError::kSharingViolation);
}

}  // namespace
}  // namespace fossilkit::dos
