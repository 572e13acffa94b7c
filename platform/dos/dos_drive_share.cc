// SPDX-License-Identifier: MIT
#include "platform/dos/dos_drive_share.h"

#include <fcntl.h>

#include <cerrno>
#include <vector>

namespace fossilkit::dos {
namespace {

// The sharing bytes, from kMarkBase; a byte's partner is the one it cannot
// meet (see the header).
constexpr off_t kMarkBase = off_t{1} << 62;
constexpr off_t kCompatibilityMark = 0;
constexpr off_t kSharingMark = 1;
constexpr off_t kReadsMark = 2;
constexpr off_t kDeniesReadingMark = 3;
constexpr off_t kWritesMark = 4;
constexpr off_t kDeniesWritingMark = 5;
constexpr off_t kMarkCount = 6;
off_t Partner(off_t mark) { return mark ^ 1; }

// The sharing modes of the open-mode byte, bits 4-6.
enum class Sharing : uint8_t {
  kCompatibility = 0,
  kDenyAll = 1,
  kDenyWrite = 2,
  kDenyRead = 3,
  kDenyNone = 4,
};

// Access codes of the open-mode byte, bits 0-2.
constexpr uint8_t kRead = 0, kWrite = 1;

int LockCall(int fd, int command, short type, off_t start, off_t length, flock* out = nullptr) {
  flock lock{};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;  // never 0, which would mean "to the end and beyond"
  for (;;) {
    if (::fcntl(fd, command, &lock) == 0) {
      if (out != nullptr) *out = lock;
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

// Whether an open other than `fd`'s holds a lock that `type` would meet
// over the range (the host ignores `fd`'s own locks).
bool HeldElsewhere(int fd, short type, off_t start, off_t length) {
  flock found{};
  return LockCall(fd, F_OFD_GETLK, type, start, length, &found) == 0 && found.l_type != F_UNLCK;
}

std::vector<off_t> MarksOf(uint8_t open_mode, bool read_only_file) {
  const uint8_t access = open_mode & 0x07;
  auto sharing = static_cast<Sharing>((open_mode >> 4) & 0x07);
  if (sharing == Sharing::kCompatibility && access == kRead && read_only_file) {
    sharing = Sharing::kDenyWrite;
  }
  if (sharing == Sharing::kCompatibility) return {kCompatibilityMark};
  std::vector<off_t> marks{kSharingMark};
  if (access != kWrite) marks.push_back(kReadsMark);
  if (access != kRead) marks.push_back(kWritesMark);
  if (sharing == Sharing::kDenyAll || sharing == Sharing::kDenyRead) {
    marks.push_back(kDeniesReadingMark);
  }
  if (sharing == Sharing::kDenyAll || sharing == Sharing::kDenyWrite) {
    marks.push_back(kDeniesWritingMark);
  }
  return marks;
}

}  // namespace

DosError AdmitOpen(int fd, uint8_t open_mode, bool read_only_file) {
  const std::vector<off_t> marks = MarksOf(open_mode, read_only_file);
  for (off_t mark : marks) {
    const int err = LockCall(fd, F_OFD_SETLK, F_RDLCK, kMarkBase + mark, 1);
    if (err == EAGAIN || err == EACCES) return DosError::kSharingViolation;  // a claim
    if (err != 0) return DosError::kAccessDenied;
  }
  for (off_t mark : marks) {
    if (HeldElsewhere(fd, F_WRLCK, kMarkBase + Partner(mark), 1)) {
      return DosError::kSharingViolation;
    }
  }
  return DosError::kNone;
}

DosError ClaimUnopened(int fd) {
  const int err = LockCall(fd, F_OFD_SETLK, F_WRLCK, kMarkBase, kMarkCount);
  if (err == 0) return DosError::kNone;
  if (err == EAGAIN || err == EACCES) return DosError::kSharingViolation;
  if (err != EBADF) return DosError::kAccessDenied;
  return HeldElsewhere(fd, F_WRLCK, kMarkBase, kMarkCount) ? DosError::kSharingViolation
                                                           : DosError::kNone;
}

DosError LockRegion(int fd, DosRegion region) {
  if (region.length == 0) return DosError::kNone;
  int err = LockCall(fd, F_OFD_SETLK, F_WRLCK, region.offset, region.length);
  // A descriptor open for reading only can hold a shared lock alone.
  if (err == EBADF) err = LockCall(fd, F_OFD_SETLK, F_RDLCK, region.offset, region.length);
  if (err == 0) return DosError::kNone;
  return err == EAGAIN || err == EACCES ? DosError::kLockViolation : DosError::kAccessDenied;
}

void UnlockRegion(int fd, DosRegion region) {
  if (region.length != 0) LockCall(fd, F_OFD_SETLK, F_UNLCK, region.offset, region.length);
}

bool LockedElsewhere(int fd, DosRegion region, bool write) {
  return region.length != 0 &&
         HeldElsewhere(fd, write ? F_WRLCK : F_RDLCK, region.offset, region.length);
}

}  // namespace fossilkit::dos
