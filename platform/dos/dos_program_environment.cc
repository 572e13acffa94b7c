// SPDX-License-Identifier: MIT
#include "platform/dos/dos_program_environment.h"

#include <algorithm>

namespace fossilkit::dos {
namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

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
                                      std::string_view program_path) {
  std::vector<uint8_t> block;
  for (std::string_view fallback : {kDefaultComspec, kDefaultPath}) {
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

}  // namespace fossilkit::dos
