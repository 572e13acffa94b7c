// SPDX-License-Identifier: MIT
// Find first and find next, and the record they leave in the DTA.
#include "platform/dos/dos_drive_find.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/dos/dos_drive_files.h"
#include "platform/dos/dos_name.h"

namespace fossilkit::dos {
namespace {

// Offsets in the state part of the DTA.
constexpr size_t kStateDrive = 0;
// The fields are packed without gaps: drive at 0, eleven pattern bytes at 1 to 11, attributes at
// 12, a two-byte index at 13, a two-byte slot at 15 and a four-byte generation at 17 to 20. The
// public part of the record starts right after, at 21.
constexpr size_t kStatePattern = 1;
constexpr size_t kStateAttributes = 12;
constexpr size_t kStateIndex = 13;
constexpr size_t kStateSlot = 15;
constexpr size_t kStateGeneration = 17;
// The slot of a search that had one match: find next has nothing to give.
constexpr uint16_t kNoSlot = 0xFFFF;

// Offsets in the whole record.
constexpr size_t kRecordAttribute = 21;
constexpr size_t kRecordTime = 22;
constexpr size_t kRecordDate = 24;
constexpr size_t kRecordSize = 26;
constexpr size_t kRecordName = 30;

// Stores the low byte first, one byte at a time, so neither host byte order nor the odd offsets
// matter: 1234h in two bytes becomes 34h, 12h.
template <size_t N>
void PutLittle(std::span<uint8_t, N> bytes, size_t at, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetLittle(const DosFindState& state, size_t at, int width) {
  uint32_t value = 0;
  for (int i = 0; i < width; ++i) value |= static_cast<uint32_t>(state[at + i]) << (8 * i);
  return value;
}

DosFindRecord RecordOf(const std::string& name, uint8_t attribute, const struct stat& status) {
  DosFindRecord record;
  record.attribute = attribute;
  record.stamp = PackDosDateTime(status.st_mtime);
  if ((attribute & kDosDirectory) == 0) {
    // DOS has 32 bits for the size, so a 5 GiB file shows as FFFFFFFFh rather than as the 1 GiB
    // that cutting off the high bits would give.
    record.size = static_cast<uint32_t>(
        std::min<uint64_t>(static_cast<uint64_t>(status.st_size), 0xFFFFFFFF));
  }
  // Stops one byte short of the array to leave room for the terminating zero.
  std::memcpy(record.name.data(), name.data(), std::min(name.size(), record.name.size() - 1));
  return record;
}

// "." and "..", which come first in a DOS subdirectory, where they match.
std::vector<DosFindRecord> DotEntries(const DosDrive& drive, const DosComponents& directory,
                                      const std::string& host_directory, const DosFcbName& wanted) {
  // Needs at least one component, so FindFirst calls this only for a directory below the root.
  const DosComponents parent(directory.begin(), directory.end() - 1);
  const DosResult<std::string> host_parent = drive.FindDirectory(parent);
  const std::pair<const char*, std::string> dots[] = {
      {".", host_directory}, {"..", host_parent ? *host_parent : host_directory}};
  std::vector<DosFindRecord> records;
  for (const auto& [name, host_path] : dots) {
    struct stat status {};
    // O_PATH is enough for fstat and asks for no read permission on the directory itself. An entry
    // that cannot be opened is left out and the search goes on.
    const HostFd fd(drive.OpenBeneath(host_path, O_PATH | O_DIRECTORY));
    if (!fd.valid() || ::fstat(fd.get(), &status) != 0) continue;
    if (MatchesPattern(wanted, FcbName(name)))
      records.push_back(RecordOf(name, kDosDirectory, status));
  }
  return records;
}

}  // namespace

std::array<uint8_t, kDosFindRecordSize> DosFindRecord::Bytes() const {
  std::array<uint8_t, kDosFindRecordSize> bytes{};
  std::span<uint8_t, kDosFindRecordSize> out(bytes);
  std::copy(state.begin(), state.end(), bytes.begin());
  bytes[kRecordAttribute] = attribute;
  PutLittle(out, kRecordTime, stamp.time, 2);
  PutLittle(out, kRecordDate, stamp.date, 2);
  PutLittle(out, kRecordSize, size, 4);
  std::memcpy(bytes.data() + kRecordName, name.data(), name.size());
  return bytes;
}

// Takes only the leading state bytes; what the program did to the time, size or name in its DTA
// has no effect on FindNext.
DosFindState FindStateOf(std::span<const uint8_t, kDosFindRecordSize> dta) {
  DosFindState state;
  std::copy(dta.begin(), dta.begin() + kDosFindStateSize, state.begin());
  return state;
}

DosFiles::Search& DosFiles::TakeSearch(size_t& slot) {
  slot = searches_.size();
  // Slots are added until the limit is reached and recycled after that. Adding one may move the
  // vector, so the returned reference holds only until the next call.
  if (searches_.size() < static_cast<size_t>(kDosSearchSlots)) {
    searches_.emplace_back();
  } else {
    slot = static_cast<size_t>(std::min_element(searches_.begin(), searches_.end(),
                                                [](const Search& a, const Search& b) {
                                                  return a.last_used < b.last_used;
                                                }) -
                               searches_.begin());
  }
  Search& search = searches_[slot];
  // A DTA remembers the generation it was given. If a slot goes from 1 to 2, FindNext with a DTA
  // that still says 1 gets kNoMoreFiles instead of another search's matches.
  ++search.generation;
  search.last_used = ++search_clock_;
  return search;
}

DosResult<DosFindRecord> DosFiles::FindFirst(std::string_view pattern, uint8_t attributes) {
  DosResult<DosPathParts> parts = SplitDosPath(pattern, current_drive_);
  if (!parts) return parts.error();
  if (parts->parts.empty()) return DosError::kPathNotFound;
  // A copy, because pop_back destroys the string. What remains in `parts` is the directory to
  // search.
  const std::string last = parts->parts.back();
  parts->parts.pop_back();
  DosDrive* drive = DriveAt(parts->drive);
  if (drive == nullptr) return DosError::kPathNotFound;
  DosResult<DosComponents> directory =
      WalkDosPath(parts->from_root ? DosComponents{} : drive->current_directory(), parts->parts);
  if (!directory) return directory.error();
  const std::optional<DosFcbName> wanted = DosPattern(last);
  if (!wanted) return DosError::kPathNotFound;
  DosResult<std::string> host_directory = drive->FindDirectory(*directory);
  if (!host_directory) return host_directory.error();
  DosResult<std::vector<DosEntry>> entries = drive->List(*host_directory);
  if (!entries) return entries.error();
  // No entry has the label, hidden or system bits, so a search for the
  // label alone is a search for nothing.
  if (attributes == kDosVolume) return DosError::kNoMoreFiles;

  const bool directories = (attributes & kDosDirectory) != 0;
  std::vector<DosFindRecord> matches;
  if (directories && !directory->empty())
    matches = DotEntries(*drive, *directory, *host_directory, *wanted);
  for (const DosEntry& entry : *entries) {
    if (entry.directory() && !directories) continue;
    if (!MatchesPattern(*wanted, FcbName(entry.dos_name))) continue;
    matches.push_back(RecordOf(entry.dos_name, DosAttributes(entry), entry.status));
  }
  // Returns before TakeSearch, so a search without matches does not push out an older one.
  if (matches.empty()) return DosError::kNoMoreFiles;

  DosFindState state{};
  state[kStateDrive] = static_cast<uint8_t>(parts->drive);
  std::copy(wanted->begin(), wanted->end(), state.begin() + kStatePattern);
  state[kStateAttributes] = attributes;
  std::span<uint8_t, kDosFindStateSize> out(state);
  // Match 0 is returned by this call, so FindNext starts at 1.
  PutLittle(out, kStateIndex, 1, 2);
  PutLittle(out, kStateSlot, kNoSlot, 2);
  // Must be copied before `matches` is moved into the search below.
  DosFindRecord first = matches.front();
  // A single match takes no slot. Its state keeps kNoSlot, and programs that only look for one
  // file do not use up the table.
  if (matches.size() > 1) {
    size_t slot = 0;
    Search& search = TakeSearch(slot);
    search.matches = std::move(matches);
    PutLittle(out, kStateSlot, static_cast<uint32_t>(slot), 2);
    PutLittle(out, kStateGeneration, search.generation, 4);
  }
  first.state = state;
  return first;
}

DosResult<DosFindRecord> DosFiles::FindNext(const DosFindState& state) {
  const uint32_t slot = GetLittle(state, kStateSlot, 2);
  const uint32_t index = GetLittle(state, kStateIndex, 2);
  // The state comes back from program memory and may hold anything, so slot, generation and index
  // are each checked before a match is read.
  if (slot >= searches_.size()) return DosError::kNoMoreFiles;
  Search& search = searches_[slot];
  if (search.generation != GetLittle(state, kStateGeneration, 4) ||
      index >= search.matches.size()) {
    return DosError::kNoMoreFiles;
  }
  // Marks the search as just used, so TakeSearch recycles one that has been idle longer.
  search.last_used = ++search_clock_;
  DosFindRecord next = search.matches[index];
  next.state = state;
  std::span<uint8_t, kDosFindStateSize> out(next.state);
  // The place in the search is kept in the DTA alone, so two copies of a DTA advance
  // independently. With three matches the stored index goes 1, 2, 3, and the call that brings 3
  // gets kNoMoreFiles.
  PutLittle(out, kStateIndex, index + 1, 2);
  return next;
}

}  // namespace fossilkit::dos
