// SPDX-License-Identifier: MIT
#include "platform/dos/dos_program_psp.h"

#include <algorithm>
#include <vector>

namespace fossilkit::dos {
namespace {

using machine::FarAddress;

// Writes a program's PSP into real-mode memory and turns command-line arguments into the FCBs it
// holds. WritePsp clears the whole block first and then fills in fields, so whatever it does not
// set reads as zero. It copies the terminate, Ctrl-C and critical-error vectors as they stand at
// that moment, so they must be in the vector table before the call. The far call it stores is
// completed by WriteCpmCallJump, which plants the jump in low memory separately.
constexpr uint8_t kIntOpcode = 0xCD;
constexpr uint8_t kRetfOpcode = 0xCB;
constexpr uint8_t kCallFarOpcode = 0x9A;
constexpr uint8_t kJumpFarOpcode = 0xEA;
constexpr uint8_t kCarriageReturn = 0x0D;
constexpr uint16_t kDosVersion = 0x0005;  // 5.0, major in the low byte
constexpr uint16_t kPspSize = 0x100;
constexpr uint8_t kTerminateVector = 0x22;
constexpr uint8_t kCtrlCVector = 0x23;
constexpr uint8_t kCriticalErrorVector = 0x24;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// What ends a name or an extension in an FCB parse.
bool EndsField(char c) {
  // The cast matters where char is signed: a character above 7Fh would be negative, compare as
  // below the blank and end the field.
  return static_cast<unsigned char>(c) <= ' ' ||
         std::string_view(".\"/\\[]:|<>+=;,").find(c) != std::string_view::npos;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Fills `field` from `text` at `at`, as DOS does: upper case, a `*` turns
// the rest of the field into `?`, characters past the field are skipped.
template <size_t N>
void ParseField(std::string_view text, size_t& at, std::array<char, N>& field) {
  size_t filled = 0;
  while (at < text.size() && !EndsField(text[at])) {
    // The position moves on even when the field is full, so "LONGFILENAME.TXT" gives LONGFILE and
    // the caller still finds the dot before TXT.
    const char c = text[at++];
    if (c == '*') {
      while (filled < N) field[filled++] = '?';
    } else if (filled < N) {
      field[filled++] = Upper(c);
    }
  }
}

// A vector is four bytes at segment 0, offset word first and segment word second: 22h is read from
// 0000:0088 and 0000:008A.
FarAddress Vector(const machine::RealModeMemory& memory, uint8_t number) {
  const FarAddress slot{0, static_cast<uint16_t>(number * 4)};
  return {memory.ReadWord(slot.Plus(2)), memory.ReadWord(slot)};
}

void WriteFar(machine::RealModeMemory& memory, FarAddress at, FarAddress value) {
  memory.WriteWord(at, value.offset);
  memory.WriteWord(at.Plus(2), value.segment);
}

// Writes 12 bytes: drive, 8 of name, 3 of extension. The rest of the FCB keeps the zeros WritePsp
// put there.
void WriteFcb(machine::RealModeMemory& memory, FarAddress at, const Fcb& fcb) {
  memory.WriteByte(at, fcb.drive);
  memory.Write(at.Plus(1), fcb.name.data(), fcb.name.size());
  memory.Write(at.Plus(9), fcb.extension.data(), fcb.extension.size());
}

}  // namespace

void WriteCpmCallJump(machine::RealModeMemory& memory, FarAddress entry) {
  memory.WriteByte(kCpmCallJump, kJumpFarOpcode);
  WriteFar(memory, kCpmCallJump.Plus(1), entry);
}

Fcb ParseFcb(std::string_view argument) {
  Fcb fcb;
  size_t at = 0;
  while (at < argument.size() &&
         std::string_view(" \t:.;,=+").find(argument[at]) != std::string_view::npos) {
    ++at;
  }
  // Only a letter before the colon names a drive, so "B:X" gives drive 2 and name X. In "1:X" the
  // 1 becomes the name, and the colon ends the parse.
  if (at + 1 < argument.size() && argument[at + 1] == ':') {
    const char letter = Upper(argument[at]);
    if (letter >= 'A' && letter <= 'Z') {
      fcb.drive = static_cast<uint8_t>(letter - 'A' + 1);
      at += 2;
    }
  }
  ParseField(argument, at, fcb.name);
  // ParseField leaves the position on the character that stopped it. Only a dot leads on to an
  // extension, and it is stepped over first because it would end that field at once.
  if (at < argument.size() && argument[at] == '.') ParseField(argument, ++at, fcb.extension);
  return fcb;
}

std::string CommandTailFromArguments(std::span<const std::string> arguments) {
  std::string tail;
  for (const std::string& argument : arguments) tail += ' ' + argument;
  return tail;
}

void WritePsp(machine::RealModeMemory& memory, uint16_t psp, const PspFields& fields) {
  // This has to come before every other write here, as it covers all 256 bytes.
  const std::vector<uint8_t> zeros(kPspSize);
  memory.Write({psp, 0}, zeros.data(), zeros.size());

  memory.WriteByte({psp, 0x00}, kIntOpcode);
  memory.WriteByte({psp, 0x01}, 0x20);
  memory.WriteWord({psp, kPspMemoryTop}, fields.memory_top);
  memory.WriteByte({psp, kPspDosCall}, kCallFarOpcode);
  WriteFar(memory, {psp, kPspDosCall + 1}, fields.dos_call);
  WriteFar(memory, {psp, kPspTerminateVector}, Vector(memory, kTerminateVector));
  WriteFar(memory, {psp, kPspCtrlCVector}, Vector(memory, kCtrlCVector));
  WriteFar(memory, {psp, kPspCriticalErrorVector}, Vector(memory, kCriticalErrorVector));
  memory.WriteWord({psp, kPspParent}, fields.parent);

  std::array<uint8_t, kHandleTableSize> handles;
  handles.fill(kUnusedHandle);
  std::copy(kConsoleHandles.begin(), kConsoleHandles.end(), handles.begin());
  memory.Write({psp, kPspHandleTable}, handles.data(), handles.size());
  memory.WriteWord({psp, kPspEnvironment}, fields.environment);
  memory.WriteWord({psp, kPspHandleCount}, kHandleTableSize);
  WriteFar(memory, {psp, kPspHandlePointer}, {psp, kPspHandleTable});
  WriteFar(memory, {psp, kPspPreviousPsp}, {0xFFFF, 0xFFFF});
  memory.WriteWord({psp, kPspDosVersion}, kDosVersion);

  memory.WriteByte({psp, kPspDosEntry}, kIntOpcode);
  memory.WriteByte({psp, kPspDosEntry + 1}, 0x21);
  memory.WriteByte({psp, kPspDosEntry + 2}, kRetfOpcode);

  // The FCBs come from the first two arguments; blank where there are none.
  const std::string_view tail =
      fields.command_tail.substr(0, std::min(fields.command_tail.size(), kCommandTailMax));
  std::array<std::string_view, 2> arguments;
  size_t at = 0;
  // The position carries over from the first argument to the second. When the tail runs out, start
  // equals its size, which substr accepts, and the empty view parses to a blank FCB.
  for (std::string_view& argument : arguments) {
    while (at < tail.size() && IsBlank(tail[at])) ++at;
    const size_t start = at;
    while (at < tail.size() && !IsBlank(tail[at])) ++at;
    argument = tail.substr(start, at - start);
  }
  WriteFcb(memory, {psp, kPspFirstFcb}, ParseFcb(arguments[0]));
  WriteFcb(memory, {psp, kPspSecondFcb}, ParseFcb(arguments[1]));

  // The length leaves out itself and the CR: " /N 1" stores 5 at 80h, its text at 81h-85h and the
  // CR at 86h.
  memory.WriteByte({psp, kPspCommandTail}, static_cast<uint8_t>(tail.size()));
  memory.Write({psp, kPspCommandTail + 1}, tail.data(), tail.size());
  // With the full 126 characters the CR lands on FFh, the last byte of the PSP; a longer tail
  // would write into the program image behind it.
  memory.WriteByte({psp, static_cast<uint16_t>(kPspCommandTail + 1 + tail.size())},
                   kCarriageReturn);
}

}  // namespace fossilkit::dos
