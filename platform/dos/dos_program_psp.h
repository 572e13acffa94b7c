// SPDX-License-Identifier: MIT
// The program segment prefix: the 256 bytes DOS puts before every program,
// as DOS 5 lays them out.
//
//   00h INT 20h                     2Ch environment segment
//   02h memory top (segment past    32h handle table size (20)
//       the program's block)        34h handle table far pointer (PSP:0018h)
//   05h far call to DOS (CP/M style)38h previous PSP (FFFF:FFFF)
//   0Ah saved INT 22h (terminate)   40h DOS version to report (5.0)
//   0Eh saved INT 23h (Ctrl-C)      50h INT 21h, RETF
//   12h saved INT 24h (critical)    5Ch first FCB, 6Ch second FCB
//   16h parent PSP                  80h command tail: length, text, CR
//   18h job file table: 20 handles, 0-4 the console devices
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/machine/far_address.h"
#include "platform/machine/real_mode_memory.h"

namespace fossilkit::dos {

inline constexpr uint16_t kPspParagraphs = 0x10;
inline constexpr uint16_t kPspMemoryTop = 0x02;
inline constexpr uint16_t kPspDosCall = 0x05;
inline constexpr uint16_t kPspTerminateVector = 0x0A;
inline constexpr uint16_t kPspCtrlCVector = 0x0E;
inline constexpr uint16_t kPspCriticalErrorVector = 0x12;
inline constexpr uint16_t kPspParent = 0x16;
inline constexpr uint16_t kPspHandleTable = 0x18;
inline constexpr uint16_t kPspEnvironment = 0x2C;
inline constexpr uint16_t kPspHandleCount = 0x32;
inline constexpr uint16_t kPspHandlePointer = 0x34;
inline constexpr uint16_t kPspPreviousPsp = 0x38;
inline constexpr uint16_t kPspDosVersion = 0x40;
inline constexpr uint16_t kPspDosEntry = 0x50;
inline constexpr uint16_t kPspFirstFcb = 0x5C;
inline constexpr uint16_t kPspSecondFcb = 0x6C;
inline constexpr uint16_t kPspCommandTail = 0x80;

inline constexpr size_t kHandleTableSize = 20;
inline constexpr uint8_t kUnusedHandle = 0xFF;
// The system file table entries of handles 0-4: CON for standard input,
// output and error, AUX, PRN.
inline constexpr std::array<uint8_t, 5> kConsoleHandles = {0x01, 0x01, 0x01, 0x00, 0x02};

// The command tail's text, without its length byte and CR.
inline constexpr size_t kCommandTailMax = 126;

// Where DOS's far call at PSP:0005h goes: F01D:FEF0 wraps at 1 MiB to
// 0000:00C0 (INT 30h's vector), where DOS keeps a far jump to its CP/M-style
// entry, and its offset word (FEF0h at PSP:0006h) doubles as the segment
// size CP/M programs read.
inline constexpr machine::FarAddress kCpmCallTarget{0xF01D, 0xFEF0};
inline constexpr machine::FarAddress kCpmCallJump{0x0000, 0x00C0};

// The far jump at 0000:00C0 that sends the PSP's far call on to `entry`,
// written once when the PC is set up.
void WriteCpmCallJump(machine::RealModeMemory& memory, machine::FarAddress entry);

// An unopened FCB as DOS fills it from an argument: drive (0 the default,
// 1 A:), name and extension upper-cased and padded with blanks; `*` fills the
// rest of its field with `?`.
struct Fcb {
  uint8_t drive = 0;
  std::array<char, 8> name{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  std::array<char, 3> extension{' ', ' ', ' '};
  friend bool operator==(const Fcb&, const Fcb&) = default;
};

Fcb ParseFcb(std::string_view argument);

// The command tail of a program given these arguments: each after one
// blank, so the tail keeps its leading space (" /N 1").
std::string CommandTailFromArguments(std::span<const std::string> arguments);

struct PspFields {
  uint16_t memory_top = 0;
  uint16_t parent = 0;
  uint16_t environment = 0;
  machine::FarAddress dos_call = kCpmCallTarget;
  std::string_view command_tail;  // at most kCommandTailMax characters
};

// The PSP at `psp`: the saved INT 22h/23h/24h come from the vector table,
// the FCBs from the tail's first two arguments. A tail longer than
// kCommandTailMax is cut there; the loader refuses one before it gets here.
void WritePsp(machine::RealModeMemory& memory, uint16_t psp, const PspFields& fields);

}  // namespace fossilkit::dos
