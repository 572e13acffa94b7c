// SPDX-License-Identifier: MIT
// The environment block DOS hands a program: NAME=value strings, each ending
// in NUL, an empty string, the word 0001h (one string follows), then the
// program's full DOS path in upper case (C runtimes take their own name
// from it).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fossilkit::dos {

// DOS keeps an environment under 32 KiB.
inline constexpr size_t kEnvironmentMax = 0x8000;

// The shell's variables, put first where the caller gives no variable of
// that name (names compared without regard to case).
inline constexpr std::string_view kDefaultComspec = "COMSPEC=C:\\COMMAND.COM";
inline constexpr std::string_view kDefaultPath = "PATH=C:\\";

// The block's bytes: the defaults missing from `variables`, then
// `variables` as given, the empty string, 0001h and `program_path`
// upper-cased ("C:\DOOR.EXE").
std::vector<uint8_t> EnvironmentBlock(std::span<const std::string> variables,
                                      std::string_view program_path);

}  // namespace fossilkit::dos
