// SPDX-License-Identifier: MIT
// What the hosted runtime runs: a native program, a function of this
// process written against the library, or a DOS program, an image of its
// own for the hosted PC's CPU.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace fossilkit::hosted {

struct NativeProgram {
  void (*main)() = nullptr;
};

struct DosProgramImage {
  std::vector<uint8_t> file;  // the whole .COM or .EXE file
  std::string dos_path;       // as the program sees itself: "C:\DOOR.EXE"
  std::string command_tail;   // its leading space kept: " /N 1"
};

using HostedProgram = std::variant<NativeProgram, DosProgramImage>;

// As RunHosted(void (*)()) (run_hosted.h), for either kind of program.
int RunHosted(const HostedProgram& program);

}  // namespace fossilkit::hosted
