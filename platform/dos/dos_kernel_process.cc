// SPDX-License-Identifier: MIT
#include "platform/dos/dos_kernel_process.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/dos/dos_kernel_answer.h"
#include "platform/dos/dos_program.h"
#include "platform/dos/dos_program_environment.h"
#include "platform/dos/dos_program_psp.h"

namespace fossilkit::dos {
namespace {

using machine::CpuRegs;
using machine::FarAddress;

constexpr uint8_t kExecute = 0x00, kOverlay = 0x03;
constexpr uint8_t kTerminateVector = 0x22, kCtrlCVector = 0x23, kCriticalErrorVector = 0x24;
// PSP:2Eh: where DOS keeps a program's SS:SP at its last INT 21h.
constexpr uint16_t kPspSavedStack = 0x2E;
constexpr uint16_t kLeastResident = 6;
// The program is read through a handle of its own, for reading, denying
// nothing, so that an open elsewhere does not keep it from running.
constexpr uint8_t kReadDenyNone = 0x40;
// An image must fit in 640 KiB; an .EXE may carry overlays past its load
// module, but not this much.
constexpr size_t kLargestProgramFile = size_t{16} << 20;
constexpr uint16_t kReadChunk = 0xFFFF;
// The stub's return frame (IP, CS, flags), which RETF 2 takes.
constexpr uint16_t kFrameSize = 6;

FarAddress ReadFar(const machine::RealModeMemory& memory, FarAddress at) {
  return {memory.ReadWord(at.Plus(2)), memory.ReadWord(at)};
}
void WriteFar(machine::RealModeMemory& memory, FarAddress at, FarAddress value) {
  memory.WriteWord(at, value.offset);
  memory.WriteWord(at.Plus(2), value.segment);
}
FarAddress VectorSlot(uint8_t vector) { return {0, static_cast<uint16_t>(vector * 4)}; }

// A refusal of EXEC goes to the trace with its cause, so a user can tell
// what a program could not run and why.
void Refuse(DosKernel& dos, CpuRegs& regs, const std::string& path, const std::string& why,
            DosError error) {
  if (dos.trace) {
    char code[32];
    std::snprintf(code, sizeof code, "; answered error %02Xh", static_cast<unsigned>(error));
    dos.trace("dos: INT 21h 4Bh: " + path + ": " + why + code);
  }
  Fail(dos, regs, error);
}

// A program's file as the drive has it: its bytes and its full DOS path
// ("C:\SUB\CHILD.EXE"), for the child's environment.
struct ProgramFile {
  std::vector<uint8_t> bytes;
  std::string dos_path;
};

DosResult<ProgramFile> ReadProgramFile(DosKernel& dos, const std::string& path) {
  const DosResult<uint16_t> handle = dos.files.Open(path, kReadDenyNone);
  if (!handle) {
    return handle.error() == DosError::kSharingViolation ? DosError::kAccessDenied : handle.error();
  }
  ProgramFile file;
  const std::shared_ptr<DosOpenFile> open = dos.files.handles().File(*handle);
  file.dos_path =
      std::string(1, static_cast<char>('A' + open->drive)) + ":\\" + DosPathText(open->path);
  std::vector<uint8_t> chunk(kReadChunk);
  DosError error = DosError::kNone;
  for (;;) {
    const DosResult<uint16_t> read = dos.files.Read(*handle, chunk);
    if (!read) {
      error = DosError::kAccessDenied;  // a region another program locked
      break;
    }
    if (*read == 0) break;
    file.bytes.insert(file.bytes.end(), chunk.begin(), chunk.begin() + *read);
    if (file.bytes.size() > kLargestProgramFile) {
      error = DosError::kNotEnoughMemory;
      break;
    }
  }
  dos.files.Close(*handle);
  if (error != DosError::kNone) return error;
  return file;
}

const char* WhyUnread(DosError error) {
  switch (error) {
    case DosError::kFileNotFound:
      return "no such file";
    case DosError::kPathNotFound:
      return "no such directory";
    case DosError::kTooManyOpenFiles:
      return "no handle free to read it";
    case DosError::kNotEnoughMemory:
      return "too large for memory";
    default:
      return "the file cannot be read";
  }
}

// A host program (an ELF binary, a script) is no DOS image, whatever its
// name says: refused rather than run as 16-bit code.
bool IsHostProgram(std::span<const uint8_t> bytes) {
  constexpr uint8_t kElf[] = {0x7F, 'E', 'L', 'F'};
  const auto starts = [&](std::span<const uint8_t> magic) {
    return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
  };
  constexpr uint8_t kScript[] = {'#', '!'};
  return starts(kElf) || starts(kScript);
}

DosError ExecErrorOf(LoadFailure failure) {
  switch (failure) {
    case LoadFailure::kNotEnoughMemory:
      return DosError::kNotEnoughMemory;
    case LoadFailure::kEnvironmentTooLarge:
      return DosError::kBadEnvironment;
    case LoadFailure::kArenaTrashed:
      return DosError::kArenaTrashed;
    default:  // a file that is no image DOS can load
      return DosError::kBadFormat;
  }
}

// 4B00h: the child loaded beside the caller and started in its place.
void Execute(DosKernel& dos, CpuRegs& regs, const std::string& path, const ProgramFile& file) {
  cpu::CpuState& cpu = *dos.cpu;
  machine::RealModeMemory& memory = dos.memory;
  if (RecogniseDosProgram(file.dos_path, file.bytes) == DosProgramKind::kNone ||
      IsHostProgram(file.bytes)) {
    return Refuse(dos, regs, path, "not a DOS program (.COM or .EXE)", DosError::kBadFormat);
  }
  // The parameter block: environment segment (0: the caller's), then far
  // pointers to the command tail and the two FCBs.
  const FarAddress block{regs.es, regs.bx};
  const uint16_t given_environment = memory.ReadWord(block);
  const FarAddress tail = ReadFar(memory, block.Plus(2));
  const FarAddress fcbs[] = {ReadFar(memory, block.Plus(6)), ReadFar(memory, block.Plus(10))};

  DosProgramRequest request;
  request.file = file.bytes;
  request.dos_path = file.dos_path;
  const size_t tail_size = std::min<size_t>(memory.ReadByte(tail), kCommandTailMax);
  for (size_t i = 0; i < tail_size; ++i) {
    request.command_tail.push_back(
        static_cast<char>(memory.ReadByte(tail.Plus(static_cast<uint16_t>(1 + i)))));
  }
  request.environment = EnvironmentVariables(
      memory,
      given_environment != 0 ? given_environment : memory.ReadWord({dos.psp, kPspEnvironment}));
  request.shell_defaults = false;
  request.parent_psp = dos.psp;

  // The caller's return is the child's INT 22h: the vector first, which the
  // new PSP copies.
  const FarAddress frame{cpu.ss, cpu.sp};
  const FarAddress return_to = ReadFar(memory, frame);
  const FarAddress terminate_before = ReadFar(memory, VectorSlot(kTerminateVector));
  WriteFar(memory, VectorSlot(kTerminateVector), return_to);
  const auto loaded = LoadDosProgram(memory, dos.arena, request);
  if (const auto* error = std::get_if<LoadError>(&loaded)) {
    WriteFar(memory, VectorSlot(kTerminateVector), terminate_before);
    return Refuse(dos, regs, path, error->message, ExecErrorOf(error->failure));
  }
  const LoadedProgram& child = std::get<LoadedProgram>(loaded);
  // The caller's FCBs, in place of those parsed from the tail.
  for (int i = 0; i < 2; ++i) {
    uint8_t fcb[16];
    memory.Read(fcbs[i], fcb, sizeof fcb);
    memory.Write({child.psp, i == 0 ? kPspFirstFcb : kPspSecondFcb}, fcb, sizeof fcb);
  }
  WriteFar(memory, {dos.psp, kPspSavedStack}, frame);

  DosParent parent;
  parent.psp = dos.psp;
  parent.child_psp = child.psp;
  parent.dta = dos.dta;
  parent.at_exec = cpu;
  parent.at_exec.ax = regs.ax, parent.at_exec.bx = regs.bx, parent.at_exec.cx = regs.cx;
  parent.at_exec.dx = regs.dx, parent.at_exec.bp = regs.bp, parent.at_exec.si = regs.si;
  parent.at_exec.di = regs.di, parent.at_exec.ds = regs.ds, parent.at_exec.es = regs.es;
  parent.at_exec.flags = regs.flags;
  DosHandleTable inherited = dos.files.handles().Inherited();
  parent.handles = std::move(dos.files.handles());
  dos.files.handles() = std::move(inherited);
  dos.parents.push_back(std::move(parent));
  dos.psp = child.psp;
  dos.dta = {child.psp, kPspCommandTail};
  if (dos.code_written) {
    dos.code_written(uint32_t{child.psp} * 16, (uint32_t{child.memory_top} - child.psp) * 16);
  }

  cpu.cs = child.entry.segment;
  cpu.ip = child.entry.offset;
  cpu.ss = child.stack.segment;
  cpu.sp = child.stack.offset;
  regs = CpuRegs{};
  regs.ds = regs.es = child.psp;
  regs.flags = machine::kFlagsAlwaysSet | machine::kInterruptFlag;
}

// 4B03h: the image at the caller's segment; the caller goes on.
void LoadOverlayFile(DosKernel& dos, CpuRegs& regs, const std::string& path,
                     const ProgramFile& file) {
  if (IsHostProgram(file.bytes)) {
    return Refuse(dos, regs, path, "a host program, not a DOS overlay", DosError::kBadFormat);
  }
  const FarAddress block{regs.es, regs.bx};
  const uint16_t segment = dos.memory.ReadWord(block);
  const auto placed = LoadOverlay(dos.memory, file.bytes, segment,
                                  dos.memory.ReadWord(block.Plus(2)), dos.arena.end_segment());
  if (const auto* error = std::get_if<LoadError>(&placed)) {
    return Refuse(dos, regs, path, error->message, ExecErrorOf(error->failure));
  }
  if (dos.code_written) dos.code_written(uint32_t{segment} * 16, std::get<uint32_t>(placed));
  machine::SetFlag(regs, machine::kCarryFlag, false);
}

}  // namespace

void Exec(DosKernel& dos, CpuRegs& regs) {
  const uint8_t function = regs.al();
  if (function != kExecute && function != kOverlay) {
    return Fail(dos, regs, DosError::kInvalidFunction);
  }
  const std::string path = ReadAsciz(dos, {regs.ds, regs.dx});
  DosResult<ProgramFile> file = ReadProgramFile(dos, path);
  if (!file) return Refuse(dos, regs, path, WhyUnread(file.error()), file.error());
  if (function == kOverlay) return LoadOverlayFile(dos, regs, path, *file);
  Execute(dos, regs, path, *file);
}

void EndProgram(DosKernel& dos, CpuRegs& regs, uint8_t code, DosEndKind kind,
                uint16_t keep_paragraphs) {
  if (dos.parents.empty()) {
    dos.end = code;
    return;
  }
  DosParent parent = std::move(dos.parents.back());
  dos.parents.pop_back();
  machine::RealModeMemory& memory = dos.memory;
  const uint16_t child = parent.child_psp;
  for (auto [vector, field] :
       {std::pair{kTerminateVector, kPspTerminateVector}, std::pair{kCtrlCVector, kPspCtrlCVector},
        std::pair{kCriticalErrorVector, kPspCriticalErrorVector}}) {
    WriteFar(memory, VectorSlot(vector), ReadFar(memory, {child, field}));
  }
  const FarAddress return_to = ReadFar(memory, {child, kPspTerminateVector});
  if (kind == DosEndKind::kResident) {
    dos.arena.Resize(child, std::max(keep_paragraphs, kLeastResident));
    dos.resident_handles.push_back(std::move(dos.files.handles()));
  } else {
    dos.arena.FreeOwnedBy(child);
  }
  dos.files.handles() = std::move(parent.handles);
  dos.psp = parent.psp;
  dos.dta = parent.dta;
  dos.child_exit = static_cast<uint16_t>(static_cast<uint16_t>(kind) << 8 | code);

  // The parent goes on after its INT 21h (at INT 22h, which is that return
  // unless the child changed it), as it made the call, the carry clear.
  const cpu::CpuState& at = parent.at_exec;
  cpu::CpuState& cpu = *dos.cpu;
  cpu.cs = return_to.segment;
  cpu.ip = return_to.offset;
  cpu.ss = at.ss;
  cpu.sp = static_cast<uint16_t>(at.sp + kFrameSize);
  regs = CpuRegs{at.ax, at.bx, at.cx, at.dx,
                 at.bp, at.si, at.di, static_cast<uint16_t>(at.flags & ~machine::kCarryFlag),
                 at.ds, at.es};
}

void ChildExitCode(DosKernel& dos, CpuRegs& regs) { regs.ax = std::exchange(dos.child_exit, 0); }

}  // namespace fossilkit::dos
