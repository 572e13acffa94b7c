// SPDX-License-Identifier: MIT
#include "platform/dos/dos_program.h"

#include <algorithm>

#include "platform/dos/dos_program_environment.h"
#include "platform/dos/mz_header.h"

namespace fossilkit::dos {
namespace {

using machine::FarAddress;

// What the image asks of the arena, in paragraphs of the program's block.
struct ImagePlan {
  std::optional<MzLayout> exe;  // none for a .COM
  uint32_t required = 0;        // the least it runs in
  uint32_t wanted = 0;          // what it takes where there is room
};

// Rounds up, so 17 bytes take 2 paragraphs.
uint16_t Paragraphs(uint32_t bytes) { return static_cast<uint16_t>((bytes + 15) / 16); }

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EndsWithComName(std::string_view name) {
  constexpr std::string_view kSuffix = ".COM";
  if (name.size() < kSuffix.size()) return false;
  const std::string_view tail = name.substr(name.size() - kSuffix.size());
  return std::equal(tail.begin(), tail.end(), kSuffix.begin(),
                    [](char a, char b) { return Upper(a) == b; });
}

// The name DOS 5 gives the program's memory block: the file name without
// its extension.
std::string BlockName(std::string_view dos_path) {
  const size_t slash = dos_path.find_last_of("\\/:");
  std::string_view name = slash == std::string_view::npos ? dos_path : dos_path.substr(slash + 1);
  // `find` gives npos for a name without a dot, which `min` turns into the whole length.
  // "C:\GAMES\demo.exe" ends up as "DEMO".
  name = name.substr(0, std::min(name.find('.'), name.size()));
  std::string upper(name.substr(0, std::min(name.size(), kMcbNameSize)));
  std::transform(upper.begin(), upper.end(), upper.begin(), Upper);
  return upper;
}

// Writes across segments: the image of an .EXE may be larger than one.
void WriteLinear(machine::RealModeMemory& memory, uint32_t linear, std::span<const uint8_t> bytes) {
  // An offset of at most 15 plus 8000h bytes stays below 10000h, so no chunk wraps within its
  // segment. Linear 12345h is written as 1234:0005.
  constexpr size_t kChunk = 0x8000;
  for (size_t done = 0; done < bytes.size(); done += kChunk) {
    const uint32_t at = linear + static_cast<uint32_t>(done);
    const FarAddress to{static_cast<uint16_t>(at >> 4), static_cast<uint16_t>(at & 15)};
    memory.Write(to, bytes.data() + done, std::min(kChunk, bytes.size() - done));
  }
}

LoadError ArenaTrashed() {
  return {LoadFailure::kArenaTrashed, "the memory control blocks are broken (arena trashed)"};
}

std::variant<ImagePlan, LoadError> PlanImage(std::span<const uint8_t> file) {
  ImagePlan plan;
  // The signature alone decides, whatever the file is called, so a file named .COM that starts
  // with it is planned as an .EXE, in line with RecogniseDosProgram.
  if (HasMzSignature(file)) {
    auto parsed = ParseMzHeader(file);
    if (auto* error = std::get_if<LoadError>(&parsed)) return std::move(*error);
    plan.exe = std::move(std::get<MzLayout>(parsed));
    const uint32_t base = kPspParagraphs + plan.exe->module_paragraphs();
    plan.required = base + plan.exe->min_extra;
    // The header's maximum may lie below its minimum; the larger figure wins, so `wanted` is never
    // less than `required`.
    plan.wanted = std::max(plan.required, base + plan.exe->max_extra);
    return plan;
  }
  if (file.size() > kComMaxSize) {
    return LoadError{LoadFailure::kComTooLarge, "the .COM file has " + std::to_string(file.size()) +
                                                    " bytes, at most " +
                                                    std::to_string(kComMaxSize) + " fit"};
  }
  // The 2 bytes keep room for the zero word PlaceImage puts at the stack's top. A 1000-byte file
  // entered at 100h needs 256 + 1000 + 2 = 1258 bytes, so 79 paragraphs.
  plan.required = Paragraphs(kComEntryOffset + static_cast<uint32_t>(file.size()) + 2);
  plan.wanted = 0xFFFF;  // a .COM takes all there is
  return plan;
}

// An .EXE's load module at `load_segment`:0000, `relocation` added to
// each word its relocation table names.
void PlaceModule(machine::RealModeMemory& memory, std::span<const uint8_t> file,
                 const MzLayout& exe, uint16_t load_segment, uint16_t relocation) {
  const uint32_t load_linear = uint32_t{load_segment} * 16;
  WriteLinear(memory, load_linear, file.subspan(exe.module_offset, exe.module_size));
  for (const FarAddress& at_word : exe.relocations) {
    // Going through the linear address keeps the offset at 15 or less, so both bytes of the word
    // are reached without a wrap at the segment's end. A word of 0010h with `relocation` 2000h
    // becomes 2010h.
    const uint32_t at = load_linear + uint32_t{at_word.segment} * 16 + at_word.offset;
    const FarAddress word{static_cast<uint16_t>(at >> 4), static_cast<uint16_t>(at & 15)};
    memory.WriteWord(word, static_cast<uint16_t>(memory.ReadWord(word) + relocation));
  }
}

// The image into the block at `psp`, and where it starts.
void PlaceImage(machine::RealModeMemory& memory, std::span<const uint8_t> file,
                const ImagePlan& plan, uint16_t psp, uint16_t block_paragraphs,
                LoadedProgram& program) {
  if (!plan.exe) {
    memory.Write({psp, kComEntryOffset}, file.data(), file.size());
    const uint32_t block_bytes = uint32_t{block_paragraphs} * 16;
    // The stack starts at the block's last word, but never beyond the 64 KiB that one segment
    // reaches: 200h paragraphs give 1FFEh, 1000h or more give FFFEh.
    const auto sp = static_cast<uint16_t>(std::min<uint32_t>(block_bytes, 0x10000) - 2);
    // A near RET from the program's outermost code pops this zero and continues at offset 0 of the
    // PSP, the DOS convention for ending a .COM.
    memory.WriteWord({psp, sp}, 0x0000);
    program.entry = {psp, kComEntryOffset};
    program.stack = {psp, sp};
    return;
  }
  const MzLayout& exe = *plan.exe;
  const auto load_segment = static_cast<uint16_t>(psp + kPspParagraphs);
  PlaceModule(memory, file, exe, load_segment, load_segment);
  // The header's segments count from the start of the load module, so both need the load segment
  // added; the offsets stay as they are.
  program.entry = {static_cast<uint16_t>(exe.entry.segment + load_segment), exe.entry.offset};
  program.stack = {static_cast<uint16_t>(exe.stack.segment + load_segment), exe.stack.offset};
}

}  // namespace

DosProgramKind RecogniseDosProgram(std::string_view file_name,
                                   std::span<const uint8_t> first_bytes) {
  if (HasMzSignature(first_bytes)) return DosProgramKind::kExe;
  if (EndsWithComName(file_name)) return DosProgramKind::kCom;
  return DosProgramKind::kNone;
}

std::variant<LoadedProgram, LoadError> LoadDosProgram(machine::RealModeMemory& memory,
                                                      DosArena& arena,
                                                      const DosProgramRequest& request) {
  // The refusals that need no memory come before the first Allocate, so they leave no block
  // behind.
  if (request.file.empty()) return LoadError{LoadFailure::kEmptyFile, "the program file is empty"};
  if (request.command_tail.size() > kCommandTailMax) {
    return LoadError{LoadFailure::kCommandTailTooLong,
                     "the command tail has " + std::to_string(request.command_tail.size()) +
                         " characters, at most " + std::to_string(kCommandTailMax) + " fit"};
  }
  const std::vector<uint8_t> environment =
      EnvironmentBlock(request.environment, request.dos_path, request.shell_defaults);
  if (environment.size() > kEnvironmentMax) {
    return LoadError{LoadFailure::kEnvironmentTooLarge,
                     "the environment has " + std::to_string(environment.size()) +
                         " bytes, at most " + std::to_string(kEnvironmentMax) + " fit"};
  }
  auto planned = PlanImage(request.file);
  if (auto* error = std::get_if<LoadError>(&planned)) return std::move(*error);
  const ImagePlan& plan = std::get<ImagePlan>(planned);

  // The environment first, below the program, as DOS places it; both are
  // DOS's until the PSP exists to own them.
  const ArenaAnswer free_before = arena.LargestFree();
  if (free_before.error == ArenaError::kArenaTrashed) return ArenaTrashed();
  const uint16_t environment_paragraphs = Paragraphs(static_cast<uint32_t>(environment.size()));
  // The extra paragraph is the second block's MCB. With 79 for the program and 2 for the
  // environment, the message names 82 * 16 = 1312 bytes.
  const uint32_t needed = plan.required + 1 + environment_paragraphs;
  const auto not_enough = [&] {
    return LoadError{LoadFailure::kNotEnoughMemory,
                     "the program needs " + std::to_string(needed * 16) + " bytes of memory, " +
                         std::to_string(uint32_t{free_before.largest} * 16) + " are free"};
  };
  const ArenaAnswer environment_block = arena.Allocate(environment_paragraphs, kDosOwner);
  if (environment_block.error == ArenaError::kArenaTrashed) return ArenaTrashed();
  if (!environment_block.ok()) return not_enough();

  // Asked again because the environment has taken its share. A refusal from here on must give that
  // block back: it still belongs to DOS, so no program's end would release it.
  const ArenaAnswer largest = arena.LargestFree();
  if (!largest.ok() || largest.largest < plan.required) {
    arena.Free(environment_block.segment);
    return largest.ok() ? not_enough() : ArenaTrashed();
  }
  // At least `required`, after the check above. A .COM, which wants FFFFh, gets the whole largest
  // block.
  const auto block_paragraphs =
      static_cast<uint16_t>(std::min<uint32_t>(plan.wanted, largest.largest));
  const ArenaAnswer program_block = arena.Allocate(block_paragraphs, kDosOwner);
  if (!program_block.ok()) {
    arena.Free(environment_block.segment);
    return program_block.error == ArenaError::kArenaTrashed ? ArenaTrashed() : not_enough();
  }

  LoadedProgram program;
  program.psp = program_block.segment;
  program.environment = environment_block.segment;
  program.memory_top = static_cast<uint16_t>(program.psp + block_paragraphs);
  // Both blocks pass to the PSP's segment, so FreeOwnedBy with that segment releases them
  // together.
  arena.SetOwner(program.environment, program.psp);
  arena.SetOwner(program.psp, program.psp);
  arena.SetName(program.psp, BlockName(request.dos_path));

  memory.Write({program.environment, 0}, environment.data(), environment.size());
  // A program started without a parent PSP is recorded as its own parent.
  WritePsp(memory, program.psp,
           PspFields{.memory_top = program.memory_top,
                     .parent = request.parent_psp.value_or(program.psp),
                     .environment = program.environment,
                     .dos_call = request.dos_call,
                     .command_tail = request.command_tail});
  PlaceImage(memory, request.file, plan, program.psp, block_paragraphs, program);
  return program;
}

// Claims nothing from the arena: the caller picks the segment, and only `end_segment` bounds the
// write. No PSP, environment or stack is set up; the answer is the count of bytes placed.
std::variant<uint32_t, LoadError> LoadOverlay(machine::RealModeMemory& memory,
                                              std::span<const uint8_t> file, uint16_t segment,
                                              uint16_t relocation, uint16_t end_segment) {
  if (file.empty()) return LoadError{LoadFailure::kEmptyFile, "the overlay file is empty"};
  std::optional<MzLayout> exe;
  if (HasMzSignature(file)) {
    auto parsed = ParseMzHeader(file);
    if (auto* error = std::get_if<LoadError>(&parsed)) return std::move(*error);
    exe = std::move(std::get<MzLayout>(parsed));
  }
  // An .EXE counts only its load module, without the header or the extra memory the header asks
  // for.
  const uint32_t size = exe ? exe->module_size : static_cast<uint32_t>(file.size());
  // The test keeps the unsigned subtraction from wrapping when the segment lies at or past the
  // end. 9000h with an end of A000h leaves 1000h paragraphs, 65536 bytes.
  const uint32_t room = segment < end_segment ? (uint32_t{end_segment} - segment) * 16 : 0;
  if (size > room) {
    return LoadError{LoadFailure::kNotEnoughMemory, "the overlay has " + std::to_string(size) +
                                                        " bytes, " + std::to_string(room) +
                                                        " fit at its segment"};
  }
  if (exe) {
    // Load segment and relocation are separate here, unlike for a program, so the module's words
    // can be fixed up for another segment than the one it is placed at.
    PlaceModule(memory, file, *exe, segment, relocation);
  } else {
    WriteLinear(memory, uint32_t{segment} * 16, file);
  }
  return size;
}

}  // namespace fossilkit::dos
