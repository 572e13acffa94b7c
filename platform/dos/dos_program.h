// SPDX-License-Identifier: MIT
// Loading a DOS program into the hosted PC's memory, as DOS's EXEC does:
// its environment block, its PSP and its image in blocks of the arena, and
// the registers it starts with. Nothing runs here; the CPU takes it from
// the result.
//
// .COM: the whole largest free block, the image at PSP:0100h, CS = DS =
// ES = SS = PSP, IP = 0100h, and SP = FFFEh (or the top of a smaller block)
// holding a 0000h word, so that a RET goes to PSP:0000h and its INT 20h.
// The file and the PSP must leave that stack word clear in one segment, so
// a .COM has at most kComMaxSize bytes.
//
// MZ .EXE: the load module at the paragraph after the PSP (the load
// segment), its relocations and SS and CS with the load segment added, DS =
// ES = PSP. The block is the module and the PSP plus the header's maximum
// extra paragraphs where that much is free, else the largest free block if
// that holds the minimum.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/dos/dos_memory.h"
#include "platform/dos/dos_program_error.h"
#include "platform/dos/dos_program_psp.h"
#include "platform/machine/far_address.h"
#include "platform/machine/real_mode_memory.h"

namespace fossilkit::dos {

inline constexpr uint16_t kComEntryOffset = 0x0100;
inline constexpr uint32_t kComMaxSize = 0x10000 - kComEntryOffset - 2;  // FEFEh

enum class DosProgramKind { kNone, kCom, kExe };

// What a host file is to DOS, from its name and its first bytes: an MZ or
// ZM signature makes an .EXE whatever the name; else a name ending in
// ".COM" (any case) a .COM; else not a DOS program.
DosProgramKind RecogniseDosProgram(std::string_view file_name,
                                   std::span<const uint8_t> first_bytes);

struct DosProgramRequest {
  std::span<const uint8_t> file;         // the whole program file
  std::string dos_path;                  // as the program sees itself: "C:\DOOR.EXE"
  std::string command_tail;              // its leading space kept: " /N 1"
  std::vector<std::string> environment;  // NAME=value, as given
  // COMSPEC and PATH added where `environment` lacks them, as for the
  // first program; a child of EXEC gets what its parent gives.
  bool shell_defaults = true;
  // The parent's PSP; none makes the program its own parent, as the first
  // shell is.
  std::optional<uint16_t> parent_psp;
  machine::FarAddress dos_call = kCpmCallTarget;  // PSP:0005h's far call
};

// Where the program starts. DS and ES are the PSP.
struct LoadedProgram {
  uint16_t psp = 0;
  uint16_t environment = 0;
  uint16_t memory_top = 0;    // the segment past the program's block
  machine::FarAddress entry;  // CS:IP
  machine::FarAddress stack;  // SS:SP
};

// Loads the program into blocks of `arena` that the PSP owns (its
// environment and its image; the image's block named after the program).
// Everything is checked before memory is written; a refusal leaves the
// arena as it was.
std::variant<LoadedProgram, LoadError> LoadDosProgram(machine::RealModeMemory& memory,
                                                      DosArena& arena,
                                                      const DosProgramRequest& request);

// Loads `file` as EXEC's overlay call (4B03h) does, into memory its caller
// owns: a .COM image, or an .EXE's load module with `relocation` added at
// each relocation, at `segment`:0000, with no PSP. Refused, with nothing
// written, for a bad .EXE header and for an image reaching `end_segment`
// (the end of the arena). The bytes placed, on success.
std::variant<uint32_t, LoadError> LoadOverlay(machine::RealModeMemory& memory,
                                              std::span<const uint8_t> file, uint16_t segment,
                                              uint16_t relocation, uint16_t end_segment);

}  // namespace fossilkit::dos
