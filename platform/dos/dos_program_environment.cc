// SPDX-License-Identifier: MIT
#include "platform/dos/dos_program_environment.h"

#include <algorithm>

namespace fossilkit::dos {
namespace {

// Builds the bytes of an environment block and reads the variables of one back from memory. The
// builder compares names in upper case to see which defaults are missing, then appends strings
// that each bring their own NUL. The reader walks the same layout and stops at the empty string,
// so the count word and program path behind it never come back as variables.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Without a '=' find gives npos, which min cuts to the length, so the whole text is the name.
std::string_view NameOf(std::string_view variable) {
  return variable.substr(0, std::min(variable.find('='), variable.size()));
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Upper(x) == Upper(y); });
}

void Append(std::vector<uint8_t>& block, std::string_view text) {
  block.insert(block.end(), text.begin(), text.end());
  block.push_back(0);
}

}  // namespace

std::vector<uint8_t> EnvironmentBlock(std::span<const std::string> variables,
                                      std::string_view program_path, bool shell_defaults) {
  std::vector<uint8_t> block;
  for (std::string_view fallback : {kDefaultComspec, kDefaultPath}) {
    if (!shell_defaults) break;
    const bool given = std::any_of(variables.begin(), variables.end(), [&](const std::string& v) {
      return SameName(NameOf(v), NameOf(fallback));
    });
    if (!given) Append(block, fallback);
  }
  for (const std::string& variable : variables) Append(block, variable);
  block.push_back(0);
  block.push_back(0x01);
  block.push_back(0x00);
  std::string path(program_path);
  std::transform(path.begin(), path.end(), path.begin(), Upper);
  Append(block, path);
  return block;
}

std::vector<std::string> EnvironmentVariables(const machine::RealModeMemory& memory,
                                              uint16_t segment) {
  std::vector<std::string> variables;
  std::string text;
  for (uint32_t at = 0; at < kEnvironmentMax; ++at) {
    // Carrying every 16 bytes into the segment keeps the offset under 16: byte 0123h is read at
    // segment + 12h, offset 3.
    const uint8_t byte = memory.ReadByte(
        {static_cast<uint16_t>(segment + (at >> 4)), static_cast<uint16_t>(at & 15)});
    if (byte != 0) {
      text.push_back(static_cast<char>(byte));
      continue;
    }
    if (text.empty()) break;
    variables.push_back(std::move(text));
    // A moved-from string has no guaranteed content, and the empty-string test above relies on it
    // being empty.
    text.clear();
  }
  return variables;
}

}  // namespace fossilkit::dos
