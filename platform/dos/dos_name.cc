// SPDX-License-Identifier: MIT
#include "platform/dos/dos_name.h"

#include <cstddef>

namespace fossilkit::dos {
namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The name and extension parts of `text` split at its one dot.
struct Parts {
  std::string_view name;
  std::string_view extension;
  bool has_dot = false;
};

// Splits at the first dot, so a second one stays in the extension and fails the character check
// there: "a.b.c" gives "a" and "b.c".
Parts Split(std::string_view text) {
  const size_t dot = text.find('.');
  if (dot == std::string_view::npos) return {text, {}, false};
  return {text.substr(0, dot), text.substr(dot + 1), true};
}

bool AllNameChars(std::string_view part) {
  for (char c : part) {
    if (!IsDosNameChar(c)) return false;
  }
  return true;
}

// Fills `width` places from `part` ('*' turning the rest into '?').
void FillPattern(std::string_view part, int width, char* out) {
  int i = 0;
  for (; i < width && i < static_cast<int>(part.size()); ++i) {
    if (part[i] == '*') break;
    out[i] = Upper(part[i]);
  }
  const char fill = (i < static_cast<int>(part.size()) && part[i] == '*') ? '?' : ' ';
  for (; i < width; ++i) out[i] = fill;
}

}  // namespace

bool IsDosNameChar(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  constexpr std::string_view kPunctuation = "!#$%&'()-@^_`{}~";
  return kPunctuation.find(c) != std::string_view::npos;
}

std::optional<std::string> DosName(std::string_view text) {
  const Parts parts = Split(text);
  // Split leaves the name empty for "." and "..", and that refuses them.
  if (parts.name.empty() || parts.name.size() > kDosNameLength ||
      parts.extension.size() > kDosExtensionLength || !AllNameChars(parts.name) ||
      !AllNameChars(parts.extension)) {
    return std::nullopt;
  }
  std::string name;
  for (char c : parts.name) name += Upper(c);
  if (!parts.extension.empty()) {
    name += '.';
    for (char c : parts.extension) name += Upper(c);
  }
  return name;
}

std::optional<std::string> HostDosName(std::string_view host_name) {
  // DosName would drop the dot and show "foo." as FOO, the name a host file "foo" has too.
  if (!host_name.empty() && host_name.back() == '.') return std::nullopt;
  return DosName(host_name);
}

DosFcbName FcbName(std::string_view dos_name) {
  DosFcbName fcb;
  fcb.fill(' ');
  // Split would take the first dot as the separator and lose it, so these two are written out
  // directly. Other names are copied without upper-casing, which DosName has done by then.
  if (dos_name == "." || dos_name == "..") {
    for (size_t i = 0; i < dos_name.size(); ++i) fcb[i] = '.';
    return fcb;
  }
  const Parts parts = Split(dos_name);
  for (size_t i = 0; i < parts.name.size() && i < kDosNameLength; ++i) fcb[i] = parts.name[i];
  for (size_t i = 0; i < parts.extension.size() && i < kDosExtensionLength; ++i) {
    fcb[kDosNameLength + i] = parts.extension[i];
  }
  return fcb;
}

std::optional<DosFcbName> DosPattern(std::string_view text) {
  const Parts parts = Split(text);
  // An empty name passes when a dot is present, so ".TXT" gives a pattern whose name part is all
  // blanks.
  if (parts.name.empty() && !parts.has_dot) return std::nullopt;
  // A part may be longer than its width only by what a '*' makes ignored.
  auto fits = [](std::string_view part, size_t width) {
    const size_t star = part.find('*');
    // "ABCDEFGH*" fits in 8 because its star sits at index 8; "ABCDEFGHI" does not.
    return (star == std::string_view::npos ? part.size() : star) <= width;
  };
  // Characters after a '*' are checked too, although FillPattern ignores them.
  auto valid = [](std::string_view part) {
    for (char c : part) {
      if (c != '?' && c != '*' && !IsDosNameChar(c)) return false;
    }
    return true;
  };
  if (!fits(parts.name, kDosNameLength) || !fits(parts.extension, kDosExtensionLength) ||
      !valid(parts.name) || !valid(parts.extension)) {
    return std::nullopt;
  }
  DosFcbName pattern;
  FillPattern(parts.name, kDosNameLength, pattern.data());
  FillPattern(parts.extension, kDosExtensionLength, pattern.data() + kDosNameLength);
  return pattern;
}

// Compares byte for byte, so both sides must be upper-cased already, as DosPattern and DosName
// leave them.
bool MatchesPattern(const DosFcbName& pattern, const DosFcbName& name) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '?' && pattern[i] != name[i]) return false;
  }
  return true;
}

}  // namespace fossilkit::dos
