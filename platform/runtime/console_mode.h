// SPDX-License-Identifier: MIT
// How the hosted PC's console meets the user: one row per mode, as the
// launcher's --console offers them and the program takes them from the
// environment (environment.h).
#pragma once

#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace fossilkit::runtime {

enum class ConsoleMode {
  kAuto,      // the terminal if standard input and output are one that can
              // place the cursor, else headless
  kTerminal,  // the terminal front end
  kHeadless,  // keys from standard input, the screen to standard output
  kDetached,  // no keyboard, the screen kept in memory only; standard input
              // and output never touched
};

struct ConsoleModeRow {
  ConsoleMode mode;
  std::string_view name;
};

inline constexpr ConsoleModeRow kConsoleModes[] = {
    {ConsoleMode::kAuto, "auto"},
    {ConsoleMode::kTerminal, "terminal"},
    {ConsoleMode::kHeadless, "headless"},
    {ConsoleMode::kDetached, "detached"},
};

// The mode named `text` exactly; nullopt for anything else.
constexpr std::optional<ConsoleMode> ParseConsoleMode(std::string_view text) {
  for (const ConsoleModeRow& row : kConsoleModes)
    if (row.name == text) return row.mode;
  return std::nullopt;
}

// The names in the table's order for a message, `last` before the last
// one: "auto, terminal, headless or detached".
inline std::string ConsoleModeNames(std::string_view last) {
  std::string names;
  for (const ConsoleModeRow& row : kConsoleModes) {
    if (!names.empty()) names += &row == &kConsoleModes[std::size(kConsoleModes) - 1] ? last : ", ";
    names += row.name;
  }
  return names;
}

}  // namespace fossilkit::runtime
