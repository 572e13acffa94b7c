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

#include "platform/machine/real_mode_memory.h"

namespace fossilkit::dos {

// DOS keeps an environment under 32 KiB.
inline constexpr size_t kEnvironmentMax = 0x8000;

// The shell's variables, put first where the caller gives no variable of
// that name (names compared without regard to case).
inline constexpr std::string_view kDefaultComspec = "COMSPEC=C:\\COMMAND.COM";
inline constexpr std::string_view kDefaultPath = "PATH=C:\\";

// The block's bytes: the defaults missing from `variables` (unless
// `shell_defaults` is false: a child gets its parent's variables as they
// are), then `variables` as given, the empty string, 0001h and
// `program_path` upper-cased ("C:\DOOR.EXE").
std::vector<uint8_t> EnvironmentBlock(std::span<const std::string> variables,
                                      std::string_view program_path, bool shell_defaults = true);

// The variables of the environment block at `segment`:0000, as a child of
// the program that holds it gets them: the strings up to the empty one,
// within kEnvironmentMax bytes (of a block without its end, the strings
// ended within them).
std::vector<std::string> EnvironmentVariables(const machine::RealModeMemory& memory,
                                              uint16_t segment);

}  // namespace fossilkit::dos
