// SPDX-License-Identifier: MIT
#include "platform/dos/dos_drive_path.h"

#include <optional>

#include "platform/dos/dos_name.h"

namespace fossilkit::dos {
namespace {

// Takes a DOS path apart as text, then walks its parts from a starting directory. Splitting peels
// off the drive first, then one leading separator, then cuts what is left at each separator. The
// walk applies the parts in order to its own by-value list of components, and DosPathText joins
// such a list back into text.
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

DosResult<DosPathParts> SplitDosPath(std::string_view text, int current_drive) {
  DosPathParts path;
  path.drive = current_drive;
  if (text.empty()) return DosError::kPathNotFound;
  if (text.size() >= 2 && text[1] == ':') {
    const char letter = text[0];
    if (letter >= 'A' && letter <= 'Z') {
      path.drive = letter - 'A';
    } else if (letter >= 'a' && letter <= 'z') {
      path.drive = letter - 'a';
    } else {
      return DosError::kPathNotFound;
    }
    text.remove_prefix(2);
  }
  if (!text.empty() && IsSeparator(text.front())) {
    path.from_root = true;
    text.remove_prefix(1);
    if (text.empty()) return path;
  }
  // "C:" alone names the drive's current directory.
  if (text.empty()) return path;
  size_t start = 0;
  // The index runs one past the end so that the last part is closed by the same code as the
  // others: "A\B" gives "A" at i = 1 and "B" at i = 3. In "A\" the last step finds i and start
  // both 2, an empty part.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !IsSeparator(text[i])) continue;
    if (i == start) return DosError::kPathNotFound;
    path.parts.emplace_back(text.substr(start, i - start));
    start = i + 1;
  }
  return path;
}

DosResult<DosComponents> WalkDosPath(DosComponents start, const std::vector<std::string>& parts) {
  for (const std::string& part : parts) {
    if (part == ".") continue;
    if (part == "..") {
      if (start.empty()) return DosError::kPathNotFound;
      start.pop_back();
      continue;
    }
    std::optional<std::string> name = DosName(part);
    if (!name) return DosError::kPathNotFound;
    start.push_back(std::move(*name));
  }
  return start;
}

std::string DosPathText(const DosComponents& components) {
  std::string text;
  for (const std::string& component : components) {
    if (!text.empty()) text += '\\';
    text += component;
  }
  return text;
}

}  // namespace fossilkit::dos
