// SPDX-License-Identifier: MIT
// DOS paths as programs write them ("C:\SUB\FILE.TXT", "..\DATA", "a:x/y"),
// taken apart and walked against a current directory without touching the
// host: the drive's engine resolves the result beneath its root.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos_drive_error.h"

namespace fossilkit::dos {

inline constexpr int kDosDriveCount = 26;  // A: to Z:, drive 0 is A:
// The longest current directory 47h hands back ("SUB\DIR" with its NUL in
// the program's 64-byte buffer).
inline constexpr size_t kMaxDosDirectory = 63;

// A directory or file as DOS names from the root: {"SUB", "FILE.TXT"}; the
// root itself is empty.
using DosComponents = std::vector<std::string>;

// A path taken apart: its drive (the letter given, or `current_drive`),
// whether it starts at the root, and the parts between its separators
// (backslash or slash) as written.
struct DosPathParts {
  int drive = 0;
  bool from_root = false;
  std::vector<std::string> parts;
};

// Error 3 for an empty path, a drive that is not a letter, an empty part
// ("A\\B", or a trailing separator anywhere but the root "\").
DosResult<DosPathParts> SplitDosPath(std::string_view text, int current_drive);

// `start` walked by `parts`: "." stays, ".." climbs, any other part must be
// a DOS name and is upper-cased. Error 3 for a part that is not one and for
// ".." at the root: a path never leaves its drive, and DOS's own answer
// there, where it does not stay put, is 3.
DosResult<DosComponents> WalkDosPath(DosComponents start, const std::vector<std::string>& parts);

// "SUB\DIR": no drive and no leading backslash, as 47h gives it.
std::string DosPathText(const DosComponents& components);

}  // namespace fossilkit::dos
