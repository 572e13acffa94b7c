// SPDX-License-Identifier: MIT
#include "platform/dos/dos_kernel.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <span>
#include <utility>
#include <vector>

#include "platform/console/console_devices.h"
#include "platform/dos/dos_drive_find.h"
#include "platform/dos/dos_kernel_answer.h"
#include "platform/dos/dos_kernel_process.h"
#include "platform/machine/memory_map.h"
#include "platform/runtime/idle.h"

namespace fossilkit::dos {

namespace {

using machine::CpuRegs;
using machine::FarAddress;
using machine::kDosVector;

// Answers the DOS software interrupts of the hosted machine, working on the caller's registers and
// memory. DosService picks the service by interrupt vector; for 21h the function number in AH is
// looked up in a sorted table, and the handler found there takes its arguments from the registers,
// calls the file engine, the arena or the console, and puts the result back. Errors that go
// through Fail set carry, with the code in AX and a copy kept for 59h. The DTA, the current PSP,
// the owed half of an extended key and the unread rest of a console line stay in the DosKernel
// between calls.
constexpr uint8_t kTerminateVector = 0x20;
constexpr uint8_t kKeepVector = 0x27;
constexpr uint8_t kIdleVector = 0x28;
constexpr uint8_t kMultiplexVector = 0x2F;
constexpr uint8_t kMouseVector = 0x33;

// The console devices' handles, as the PSP's handle table has them.
constexpr uint16_t kStdin = 0, kStdout = 1, kStderr = 2, kStdaux = 3, kStdprn = 4;
// These are device numbers as stored in the handle table, not handles: handles 0, 1 and 2 all lead
// to device 1.
constexpr int kConsoleDevice = 1, kAuxDevice = 0, kPrinterDevice = 2;
// IOCTL 00h device information: a character device; the console is the
// standard input and output, special, not at end of file.
constexpr uint16_t kConsoleInformation = 0x80D3;
constexpr uint16_t kAuxInformation = 0x80C0;
constexpr uint16_t kPrinterInformation = 0xA8C0;
constexpr int kDriveC = 2;
// Select drive hands this count back in AL, whichever drive was asked for.
constexpr int kDrives = 5;  // A: to E:, as LASTDRIVE leaves them
constexpr size_t kMaxPath = 128;

void SetCarry(CpuRegs& regs, bool carry) { machine::SetFlag(regs, machine::kCarryFlag, carry); }
void SetZero(CpuRegs& regs, bool zero) { machine::SetFlag(regs, machine::kZeroFlag, zero); }
uint8_t High(uint16_t word) { return static_cast<uint8_t>(word >> 8); }
uint8_t Low(uint16_t word) { return static_cast<uint8_t>(word); }

void Succeed(CpuRegs& regs) { SetCarry(regs, false); }
// A result's value into AX, or its error.
template <typename T>
bool Answer(DosKernel& dos, CpuRegs& regs, const DosResult<T>& result) {
  if (!result) {
    Fail(dos, regs, result.error());
    return false;
  }
  // Success clears carry and nothing else. The handler stores the value itself once this returns
  // true, since each function has its own registers for it.
  Succeed(regs);
  return true;
}
void Answer(DosKernel& dos, CpuRegs& regs, DosError error) {
  if (error != DosError::kNone) return Fail(dos, regs, error);
  Succeed(regs);
}

// Writes text.size() + 1 bytes, so the program's buffer must have room for the NUL as well.
void WriteAsciz(DosKernel& dos, FarAddress at, const std::string& text) {
  dos.memory.Write(at, text.data(), text.size());
  dos.memory.WriteByte(at.Plus(static_cast<uint16_t>(text.size())), 0);
}
FarAddress DsDx(const CpuRegs& regs) { return {regs.ds, regs.dx}; }

// --- Console ------------------------------------------------------------

void Output(DosKernel& dos, uint8_t byte) { dos.ansi.Write(byte); }

// The next character of the keyboard, as DOS hands out key words: an
// extended key (character code 00h or E0h) is 00h, then its scan code.
std::optional<uint8_t> TakeCharacter(DosKernel& dos, bool wait) {
  // The second half of an extended key goes out before any new key is taken, and only once. F1
  // arrives as the key word 3B00h: the first call returns 00h and keeps 3Bh, the next call returns
  // 3Bh. A pending value of 0 means nothing is owed.
  if (dos.pending_scan != 0) return std::exchange(dos.pending_scan, 0);
  std::optional<uint16_t> key;
  if (wait) {
    // Callers that wait use the result without testing it, so this branch has to come back with a
    // key or not come back at all.
    key = dos.console.keyboard.WaitTake();
  } else {
    key = dos.console.keyboard.Take();
  }
  if (!key) return std::nullopt;
  const uint8_t character = Low(*key);
  if (character == 0x00 || character == 0xE0) {
    dos.pending_scan = High(*key);
    return 0;
  }
  return character;
}

// An owed scan code counts as a waiting character. Otherwise a program that has just read the 00h
// of an extended key could be told that nothing is there and never fetch the second half.
bool CharacterWaiting(DosKernel& dos) {
  if (dos.pending_scan != 0 || dos.console.keyboard.Peek()) {
    runtime::NoteBusyPoll();
    return true;
  }
  dos.console.keyboard.ThrowIfExhausted();
  runtime::NoteIdlePoll();
  return false;
}

// A typed line as 0Ah reads it: echoed, Backspace takes back, Enter ends
// it; at most `room` characters before the CR.
std::string ReadLine(DosKernel& dos, size_t room) {
  std::string line;
  for (;;) {
    const uint8_t c = *TakeCharacter(dos, true);
    if (c == '\r') break;
    if (c == 0) {
      // Swallows the scan code that follows the 00h. Left arrow is 4B00h, and without this call
      // its 4Bh would be taken for a typed 'K'.
      TakeCharacter(dos, true);  // an extended key has no place in a line
      continue;
    }
    if (c == '\b') {
      if (!line.empty()) {
        line.pop_back();
        // Step left, overwrite with a blank, step left again. At the start of the line nothing is
        // sent, so Backspace cannot eat into a prompt in front of it.
        for (uint8_t b : {'\b', ' ', '\b'}) Output(dos, b);
      }
      continue;
    }
    // A full line ignores further characters without echoing them, but Backspace and Enter still
    // work. With room 0 only Enter has an effect.
    if (line.size() >= room) continue;
    line.push_back(static_cast<char>(c));
    Output(dos, c);
  }
  // Only the CR is echoed. A line feed is up to the caller: ReadConsole sends one, BufferedInput
  // does not.
  Output(dos, '\r');
  return line;
}

void Terminate(DosKernel& dos, CpuRegs& regs) { EndProgram(dos, regs, 0, DosEndKind::kNormal); }

void ReadWithEcho(DosKernel& dos, CpuRegs& regs) {
  const uint8_t c = *TakeCharacter(dos, true);
  Output(dos, c);
  regs.set_al(c);
}

void WriteCharacter(DosKernel& dos, CpuRegs& regs) {
  Output(dos, regs.dl());
  regs.set_al(regs.dl());
}

void DirectConsole(DosKernel& dos, CpuRegs& regs) {
  // FFh in DL asks for input, so this function cannot write the character FFh.
  if (regs.dl() != 0xFF) return WriteCharacter(dos, regs);
  if (!CharacterWaiting(dos)) {
    regs.set_al(0);
    // The zero flag is what tells "no key" from the first half of an extended key, as AL is 0 in
    // both cases.
    SetZero(regs, true);
    return;
  }
  regs.set_al(*TakeCharacter(dos, false));
  SetZero(regs, false);
}

void ReadWithoutEcho(DosKernel& dos, CpuRegs& regs) { regs.set_al(*TakeCharacter(dos, true)); }

void WriteString(DosKernel& dos, CpuRegs& regs) {
  FarAddress at = DsDx(regs);
  // A string without its '$' ends where the segment does.
  for (uint32_t i = 0; i < 0x10000; ++i, at = at.Plus(1)) {
    const uint8_t byte = dos.memory.ReadByte(at);
    if (byte == '$') break;
    Output(dos, byte);
  }
  regs.set_al('$');
}

void BufferedInput(DosKernel& dos, CpuRegs& regs) {
  const FarAddress buffer = DsDx(regs);
  const uint8_t size = dos.memory.ReadByte(buffer);
  // A size of 0 has no room even for the CR. It must be turned away here because size - 1u below
  // would wrap to a huge limit.
  if (size == 0) return;
  // The size byte counts the CR too: a buffer of 80 takes 79 characters, and one of 1 takes none
  // and just waits for Enter.
  const std::string line = ReadLine(dos, size - 1u);
  // The count leaves the CR out. For "DIR" offset 1 holds 3, offsets 2-4 the letters and offset 5
  // the CR.
  dos.memory.WriteByte(buffer.Plus(1), static_cast<uint8_t>(line.size()));
  dos.memory.Write(buffer.Plus(2), line.data(), line.size());
  dos.memory.WriteByte(buffer.Plus(static_cast<uint16_t>(2 + line.size())), '\r');
}

void InputStatus(DosKernel& dos, CpuRegs& regs) {
  regs.set_al(CharacterWaiting(dos) ? 0xFF : 0x00);
}

void FlushThenRead(DosKernel& dos, CpuRegs& regs) {
  // The owed scan code has to go as well as the queued keys, or half of an extended key would
  // survive the flush and be read as a character.
  dos.pending_scan = 0;
  while (dos.console.keyboard.Take()) {
  }
  // AL names the input function to run after the flush. A value that is not one of these gets the
  // flush alone and AL = 0.
  switch (regs.al()) {
    case 0x01:
      return ReadWithEcho(dos, regs);
    case 0x06:
      regs.dx = static_cast<uint16_t>((regs.dx & 0xFF00) | regs.dl());
      return DirectConsole(dos, regs);
    case 0x07:
    case 0x08:
      return ReadWithoutEcho(dos, regs);
    case 0x0A:
      return BufferedInput(dos, regs);
    default:
      regs.set_al(0);
  }
}

// --- Drives and directories ---------------------------------------------

void SelectDrive(DosKernel& dos, CpuRegs& regs) {
  dos.files.SelectDrive(regs.dl());
  regs.set_al(kDrives);
}

void CurrentDrive(DosKernel& dos, CpuRegs& regs) {
  regs.set_al(static_cast<uint8_t>(dos.files.current_drive()));
}

void SetDta(DosKernel& dos, CpuRegs& regs) { dos.dta = DsDx(regs); }

void GetDta(DosKernel& dos, CpuRegs& regs) {
  regs.es = dos.dta.segment;
  regs.bx = dos.dta.offset;
}

// DL: 0 the current drive, 1 A:, 2 B: ...
int DriveOf(const DosKernel& dos, uint8_t dl) {
  // DL counts drives from 1 where the engine counts from 0, so 3 becomes 2, which is C:.
  return dl == 0 ? dos.files.current_drive() : dl - 1;
}

void FreeSpace(DosKernel& dos, CpuRegs& regs) {
  const auto space = dos.files.FreeSpace(DriveOf(dos, regs.dl()));
  if (!space) {
    // Failure is told by FFFFh in AX. Neither carry nor the error kept for 59h is touched here,
    // unlike in the directory functions below.
    regs.ax = 0xFFFF;
    return;
  }
  regs.ax = space->sectors_per_cluster;
  regs.bx = space->free_clusters;
  regs.cx = space->bytes_per_sector;
  regs.dx = space->total_clusters;
}

void MakeDirectory(DosKernel& dos, CpuRegs& regs) {
  Answer(dos, regs, dos.files.MakeDirectory(ReadAsciz(dos, DsDx(regs))));
}
void RemoveDirectory(DosKernel& dos, CpuRegs& regs) {
  Answer(dos, regs, dos.files.RemoveDirectory(ReadAsciz(dos, DsDx(regs))));
}
void ChangeDirectory(DosKernel& dos, CpuRegs& regs) {
  Answer(dos, regs, dos.files.ChangeDirectory(ReadAsciz(dos, DsDx(regs))));
}

void GetDirectory(DosKernel& dos, CpuRegs& regs) {
  const auto directory = dos.files.CurrentDirectory(DriveOf(dos, regs.dl()));
  if (!Answer(dos, regs, directory)) return;
  WriteAsciz(dos, FarAddress{regs.ds, regs.si}, *directory);
  regs.ax = 0x0100;  // as DOS leaves it
}

// Writes all 43 bytes at the current DTA, so the program must have that much room wherever it last
// pointed it.
void WriteFindRecord(DosKernel& dos, const DosFindRecord& record) {
  const auto bytes = record.Bytes();
  dos.memory.Write(dos.dta, bytes.data(), bytes.size());
}

void FindFirst(DosKernel& dos, CpuRegs& regs) {
  const auto found = dos.files.FindFirst(ReadAsciz(dos, DsDx(regs)), Low(regs.cx));
  if (!Answer(dos, regs, found)) return;
  WriteFindRecord(dos, *found);
  regs.ax = 0;
}

void FindNext(DosKernel& dos, CpuRegs& regs) {
  std::array<uint8_t, kDosFindRecordSize> dta{};
  dos.memory.Read(dos.dta, dta.data(), dta.size());
  // The search goes on from what the DTA holds now, not from anything remembered in the kernel. A
  // program can therefore keep several searches going by switching DTAs, as long as it leaves the
  // first 21 bytes alone. On failure the old record stays as it was.
  const auto found = dos.files.FindNext(FindStateOf(dta));
  if (!Answer(dos, regs, found)) return;
  WriteFindRecord(dos, *found);
  regs.ax = 0;
}

// --- Files ----------------------------------------------------------------

std::optional<int> DeviceOf(DosKernel& dos, uint16_t handle) {
  return dos.files.handles().Device(handle);
}

void Create(DosKernel& dos, CpuRegs& regs) {
  const auto handle = dos.files.Create(ReadAsciz(dos, DsDx(regs)), Low(regs.cx));
  // AX is written only on success, because on failure Fail has already put the error code there.
  if (Answer(dos, regs, handle)) regs.ax = *handle;
}

void Open(DosKernel& dos, CpuRegs& regs) {
  const auto handle = dos.files.Open(ReadAsciz(dos, DsDx(regs)), regs.al());
  if (Answer(dos, regs, handle)) regs.ax = *handle;
}

// Goes straight to the handle table and so accepts a device handle too. Closing handle 1 frees its
// slot for a later file, one way for a program to redirect its output.
void Close(DosKernel& dos, CpuRegs& regs) { Answer(dos, regs, dos.files.handles().Close(regs.bx)); }

// A read from the console: a line typed and echoed, handed out as the
// program asks for it, CR LF at its end.
uint16_t ReadConsole(DosKernel& dos, FarAddress into, uint16_t count) {
  if (dos.console_line.empty()) {
    // Enter on its own still leaves CR LF in the buffer, so an empty line reads as 2 bytes and not
    // as 0, which would look like the end of the file. The longest line is 126 characters plus
    // these two, 128 bytes in all.
    dos.console_line = ReadLine(dos, 126) + "\r\n";
    Output(dos, '\n');
  }
  // What does not fit stays for the next read. "DIR" read two bytes at a time comes as "DI", then
  // "R" and CR, then LF alone; only after that is a new line typed.
  const uint16_t taken = static_cast<uint16_t>(std::min<size_t>(count, dos.console_line.size()));
  dos.memory.Write(into, dos.console_line.data(), taken);
  dos.console_line.erase(0, taken);
  return taken;
}

void Read(DosKernel& dos, CpuRegs& regs) {
  const FarAddress into = DsDx(regs);
  if (const auto device = DeviceOf(dos, regs.bx)) {
    // The auxiliary and printer devices give 0 bytes, which a program takes as the end of the
    // file.
    regs.ax = *device == kConsoleDevice ? ReadConsole(dos, into, regs.cx) : 0;
    return Succeed(regs);
  }
  std::vector<uint8_t> buffer(regs.cx);
  const auto read = dos.files.Read(regs.bx, buffer);
  if (!Answer(dos, regs, read)) return;
  // Copies only the bytes that were read. With CX = 512 and 100 bytes left in the file, the other
  // 412 bytes of the program's buffer keep their contents.
  dos.memory.Write(into, buffer.data(), *read);
  regs.ax = *read;
}

void Write(DosKernel& dos, CpuRegs& regs) {
  std::vector<uint8_t> data(regs.cx);
  dos.memory.Read(DsDx(regs), data.data(), data.size());
  if (const auto device = DeviceOf(dos, regs.bx)) {
    if (*device == kConsoleDevice)
      for (uint8_t byte : data) Output(dos, byte);
    // Bytes for the auxiliary and printer devices are dropped but counted as written. A count
    // short of CX would look to the program like a full disk.
    regs.ax = regs.cx;
    return Succeed(regs);
  }
  const auto written = dos.files.Write(regs.bx, data);
  if (Answer(dos, regs, written)) regs.ax = *written;
}

// 41h and 56h date from DOS 2, before sharing: with SHARE loaded DOS
// refuses them for a file open anywhere, hands the caller access denied (5,
// among the codes these functions have) and keeps the sharing violation
// (20h) for 59h.
void AnswerByName(DosKernel& dos, CpuRegs& regs, DosError error) {
  Answer(dos, regs, error);
  if (error == DosError::kSharingViolation) {
    // Only AX is changed, and only after Fail has run: carry stays set and last_error still holds
    // 20h.
    regs.ax = static_cast<uint16_t>(DosError::kAccessDenied);
  }
}

void Delete(DosKernel& dos, CpuRegs& regs) {
  AnswerByName(dos, regs, dos.files.Delete(ReadAsciz(dos, DsDx(regs))));
}

void Seek(DosKernel& dos, CpuRegs& regs) {
  // The distance comes in CX:DX with the high half in CX, so CX = 1 and DX = 2 is 10002h. The new
  // position goes back in a different pair, DX:AX.
  const uint32_t offset = uint32_t{regs.cx} << 16 | regs.dx;
  const auto position = dos.files.Seek(regs.bx, offset, regs.al());
  if (!Answer(dos, regs, position)) return;
  regs.dx = static_cast<uint16_t>(*position >> 16);
  regs.ax = static_cast<uint16_t>(*position);
}

void Attributes(DosKernel& dos, CpuRegs& regs) {
  const std::string path = ReadAsciz(dos, DsDx(regs));
  if (regs.al() == 0x00) {
    const auto attributes = dos.files.GetAttributes(path);
    if (Answer(dos, regs, attributes)) regs.cx = *attributes;
  } else if (regs.al() == 0x01) {
    Answer(dos, regs, dos.files.SetAttributes(path, Low(regs.cx)));
  } else {
    Fail(dos, regs, DosError::kInvalidFunction);
  }
}

void DeviceControl(DosKernel& dos, CpuRegs& regs) {
  const std::optional<int> device = DeviceOf(dos, regs.bx);
  // A device slot has no file, so at most one of the two holds. When neither does, the handle is
  // free or past the table, and the handle-based cases below answer error 6.
  const bool file = !device && dos.files.handles().File(regs.bx) != nullptr;
  switch (regs.al()) {
    case 0x00:  // device information
      if (device) {
        regs.dx = *device == kConsoleDevice ? kConsoleInformation
                  : *device == kAuxDevice   ? kAuxInformation
                                            : kPrinterInformation;
      } else if (file) {
        // The drive number leaves bit 7 clear, which is how a program tells a file from a device;
        // the three device words above have it set.
        regs.dx = static_cast<uint16_t>(dos.files.handles().File(regs.bx)->drive);
      } else {
        return Fail(dos, regs, DosError::kInvalidHandle);
      }
      regs.ax = regs.dx;
      return Succeed(regs);
    case 0x01:  // set device information: accepted for devices
      if (!device && !file) return Fail(dos, regs, DosError::kInvalidHandle);
      return Succeed(regs);
    case 0x06:  // input status
      if (!device && !file) return Fail(dos, regs, DosError::kInvalidHandle);
      // Only the console can be "not ready". The tests before CharacterWaiting keep it from being
      // called for other handles, where it would report a keyboard poll to the runtime that never
      // took place.
      regs.set_al(device && *device == kConsoleDevice && !CharacterWaiting(dos) ? 0x00 : 0xFF);
      return Succeed(regs);
    case 0x07:  // output status
      if (!device && !file) return Fail(dos, regs, DosError::kInvalidHandle);
      regs.set_al(0xFF);
      return Succeed(regs);
    case 0x08:  // removable: no, a fixed disk
      regs.ax = 1;
      return Succeed(regs);
    case 0x09:  // remote: no
      regs.dx = 0;
      return Succeed(regs);
    default:
      return Fail(dos, regs, DosError::kInvalidFunction);
  }
}

void Duplicate(DosKernel& dos, CpuRegs& regs) {
  const auto handle = dos.files.handles().Duplicate(regs.bx);
  if (Answer(dos, regs, handle)) regs.ax = *handle;
}

void ForceDuplicate(DosKernel& dos, CpuRegs& regs) {
  // CX is the target and may be a console handle: BX = 5 and CX = 1 makes handle 1 refer to the
  // file open on 5.
  Answer(dos, regs, dos.files.handles().ForceDuplicate(regs.bx, regs.cx));
}

void Rename(DosKernel& dos, CpuRegs& regs) {
  AnswerByName(
      dos, regs,
      dos.files.Rename(ReadAsciz(dos, DsDx(regs)), ReadAsciz(dos, FarAddress{regs.es, regs.di})));
}

void FileTime(DosKernel& dos, CpuRegs& regs) {
  if (regs.al() == 0x00) {
    const auto stamp = dos.files.GetFileTime(regs.bx);
    if (!Answer(dos, regs, stamp)) return;
    regs.cx = stamp->time;
    regs.dx = stamp->date;
  } else if (regs.al() == 0x01) {
    // The fields are filled by position, date first and time second, so DX has to come before CX.
    Answer(dos, regs, dos.files.SetFileTime(regs.bx, DosDateTime{regs.dx, regs.cx}));
  } else {
    Fail(dos, regs, DosError::kInvalidFunction);
  }
}

void CreateUnique(DosKernel& dos, CpuRegs& regs) {
  const FarAddress path = DsDx(regs);
  const std::string directory = ReadAsciz(dos, path);
  // The length of the path as read marks where the name goes, over the path's NUL. With "C:\TMP\"
  // at offset 100h the name starts at 107h, and the caller must have left room for it there.
  const auto made = dos.files.CreateUnique(directory, Low(regs.cx));
  if (!Answer(dos, regs, made)) return;
  // The name goes at the end of the caller's path.
  WriteAsciz(dos, path.Plus(static_cast<uint16_t>(directory.size())), made->name);
  regs.ax = made->handle;
}

void CreateNew(DosKernel& dos, CpuRegs& regs) {
  const auto handle = dos.files.CreateNew(ReadAsciz(dos, DsDx(regs)), Low(regs.cx));
  if (Answer(dos, regs, handle)) regs.ax = *handle;
}

void Commit(DosKernel& dos, CpuRegs& regs) {
  // A device has no data to make durable, so it succeeds without going to the file engine.
  if (DeviceOf(dos, regs.bx)) return Succeed(regs);
  Answer(dos, regs, dos.files.Commit(regs.bx));
}

// 0Dh: DOS writes its buffers out; every write is the host's already, where
// other nodes see it, so this makes it durable.
void DiskReset(DosKernel& dos, CpuRegs&) { dos.files.CommitAll(); }

// 5Ch: AL 00h locks, 01h unlocks the region at CX:DX, SI:DI bytes long.
void LockOrUnlock(DosKernel& dos, CpuRegs& regs) {
  const uint32_t offset = uint32_t{regs.cx} << 16 | regs.dx;
  const uint32_t length = uint32_t{regs.si} << 16 | regs.di;
  switch (regs.al()) {
    case 0x00:
      return Answer(dos, regs, dos.files.Lock(regs.bx, offset, length));
    case 0x01:
      return Answer(dos, regs, dos.files.Unlock(regs.bx, offset, length));
    default:
      return Fail(dos, regs, DosError::kInvalidFunction);
  }
}

// --- Memory -----------------------------------------------------------------

void AnswerArena(DosKernel& dos, CpuRegs& regs, const ArenaAnswer& answer) {
  if (answer.ok()) return Succeed(regs);
  // The arena's error numbers are cast as they are, so ArenaError must keep the same values as the
  // matching DosError codes.
  Fail(dos, regs, static_cast<DosError>(answer.error));
  // BX is replaced only when memory ran out, so that the program can ask again with the largest
  // size there is. After any other error it keeps what the caller put in it.
  if (answer.error == ArenaError::kNotEnoughMemory) regs.bx = answer.largest;
}

void Allocate(DosKernel& dos, CpuRegs& regs) {
  // The block belongs to the current PSP. A program that changes that through 50h also changes the
  // owner of what it allocates afterwards.
  const ArenaAnswer answer = dos.arena.Allocate(regs.bx, dos.psp);
  AnswerArena(dos, regs, answer);
  if (answer.ok()) regs.ax = answer.segment;
}

void FreeBlock(DosKernel& dos, CpuRegs& regs) { AnswerArena(dos, regs, dos.arena.Free(regs.es)); }

void ResizeBlock(DosKernel& dos, CpuRegs& regs) {
  AnswerArena(dos, regs, dos.arena.Resize(regs.es, regs.bx));
}

void Strategy(DosKernel& dos, CpuRegs& regs) {
  if (regs.al() == 0x00) {
    regs.ax = static_cast<uint16_t>(dos.arena.strategy());
    return Succeed(regs);
  }
  // The range check comes before the cast, so only 0, 1 and 2 ever become a FitStrategy. BH is
  // ignored.
  if (regs.al() == 0x01 && Low(regs.bx) <= 2) {
    dos.arena.set_strategy(static_cast<FitStrategy>(Low(regs.bx)));
    return Succeed(regs);
  }
  Fail(dos, regs, DosError::kInvalidFunction);
}

// --- Process and system ---------------------------------------------------

void Exit(DosKernel& dos, CpuRegs& regs) { EndProgram(dos, regs, regs.al(), DosEndKind::kNormal); }

void SetPsp(DosKernel& dos, CpuRegs& regs) { dos.psp = regs.bx; }

void GetPsp(DosKernel& dos, CpuRegs& regs) { regs.bx = dos.psp; }

void BreakFlag(DosKernel& dos, CpuRegs& regs) {
  switch (regs.al()) {
    case 0x00:
      regs.dx = static_cast<uint16_t>((regs.dx & 0xFF00) | dos.break_check);
      return;
    case 0x01:
      dos.break_check = regs.dl() != 0;
      // Any nonzero DL switches the flag on, and reading it back gives 1, not the value that was
      // set.
      return;
    case 0x05:
      // The boot drive counts from 1, so C: is 2 + 1 = 3. DH is kept.
      regs.dx = static_cast<uint16_t>((regs.dx & 0xFF00) | (kDriveC + 1));
      return;  // booted from C:
    case 0x06:
      regs.bx = 0x0005;
      regs.dx = 0;
      return;  // true version 5.0
    default:
      regs.set_al(0xFF);
  }
}

// The interrupt table starts at 0000:0000 with four bytes for each vector, the offset word first
// and the segment word after it. Vector 21h is at 0084h, and the last one, FFh, at 03FCh.
FarAddress VectorAt(uint8_t vector) { return {0, static_cast<uint16_t>(vector * 4)}; }

void SetVector(DosKernel& dos, CpuRegs& regs) {
  dos.memory.WriteWord(VectorAt(regs.al()), regs.dx);
  dos.memory.WriteWord(VectorAt(regs.al()).Plus(2), regs.ds);
}

void GetVector(DosKernel& dos, CpuRegs& regs) {
  regs.bx = dos.memory.ReadWord(VectorAt(regs.al()));
  regs.es = dos.memory.ReadWord(VectorAt(regs.al()).Plus(2));
}

std::tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return local;
}

void GetDate(DosKernel&, CpuRegs& regs) {
  const std::tm now = LocalNow();
  // Both tm_wday and DOS count the weekday from Sunday as 0, so it needs no conversion. The month
  // does, as tm_mon starts at 0: 25 December gives DX = 0C19h.
  regs.set_al(static_cast<uint8_t>(now.tm_wday));
  regs.cx = static_cast<uint16_t>(now.tm_year + 1900);
  regs.dx = static_cast<uint16_t>((now.tm_mon + 1) << 8 | now.tm_mday);
}

void GetTime(DosKernel& dos, CpuRegs& regs) {
  // The time comes from the console's clock, while GetDate asks the host directly. At 13:45:30.50
  // the count is 4953050, or 49530 whole seconds, which gives CX = 0D2Dh and DX = 1E32h.
  const uint32_t hundredths = dos.console.clock->HundredthsSinceMidnight();
  const uint32_t seconds = hundredths / 100;
  regs.cx = static_cast<uint16_t>(seconds / 3600 << 8 | seconds / 60 % 60);
  regs.dx = static_cast<uint16_t>(seconds % 60 << 8 | hundredths % 100);
}

// The host's clock is not the program's to set.
void RefuseClock(DosKernel&, CpuRegs& regs) { regs.set_al(0xFF); }

void Version(DosKernel&, CpuRegs& regs) {
  regs.ax = 0x0005;  // 5.0
  regs.bx = 0xFF00;  // OEM FFh
  regs.cx = 0;
}

// 31h: DX paragraphs stay; INT 27h: up to CS:DX (CS the PSP).
void KeepResident(DosKernel& dos, CpuRegs& regs) {
  EndProgram(dos, regs, regs.al(), DosEndKind::kResident, regs.dx);
}
// Rounds the byte count up to whole 16-byte paragraphs: 16 bytes are 1 and 17 are 2. The sum is
// made in 32 bits because DX near FFFFh would wrap in 16; FFFFh gives 1000h. This way of ending
// has no exit code of its own and passes 0.
void KeepResidentBytes(DosKernel& dos, CpuRegs& regs) {
  EndProgram(dos, regs, 0, DosEndKind::kResident,
             static_cast<uint16_t>((uint32_t{regs.dx} + 15) / 16));
}

void ExtendedError(DosKernel& dos, CpuRegs& regs) {
  // Reading the error does not clear it, and neither does Succeed, so the last failure can still
  // be asked for after calls that worked.
  regs.ax = dos.last_error;
  regs.bx = 0x0101;  // class and action: out of resource, retry
  regs.cx = static_cast<uint16_t>((regs.cx & 0x00FF) | 0x0100);  // locus unknown
}

void CodePage(DosKernel& dos, CpuRegs& regs) {
  if (regs.al() == 0x01) {
    regs.bx = regs.dx = 437;
    return Succeed(regs);
  }
  // Setting a code page is accepted but changes nothing; a later query still answers 437.
  if (regs.al() == 0x02) return Succeed(regs);
  Fail(dos, regs, DosError::kInvalidFunction);
}

// One row of the table below. The name is for people, handed out by DosFunctionName, and plays no
// part in finding or running the function.
struct Function {
  uint8_t number;
  const char* name;
  void (*run)(DosKernel&, CpuRegs&);
};

// Sorted by number.
constexpr Function kFunctions[] = {
    {0x00, "terminate", Terminate},
    {0x01, "read a key with echo", ReadWithEcho},
    {0x02, "write a character", WriteCharacter},
    {0x06, "direct console", DirectConsole},
    {0x07, "read a key, no echo", ReadWithoutEcho},
    {0x08, "read a key, no echo", ReadWithoutEcho},
    {0x09, "write a $-string", WriteString},
    {0x0A, "buffered line input", BufferedInput},
    {0x0B, "input status", InputStatus},
    {0x0C, "flush input, then read", FlushThenRead},
    {0x0D, "disk reset", DiskReset},
    {0x0E, "select drive", SelectDrive},
    {0x19, "current drive", CurrentDrive},
    {0x1A, "set DTA", SetDta},
    {0x25, "set vector", SetVector},
    {0x2A, "get date", GetDate},
    {0x2B, "set date", RefuseClock},
    {0x2C, "get time", GetTime},
    {0x2D, "set time", RefuseClock},
    {0x2F, "get DTA", GetDta},
    {0x30, "version", Version},
    {0x31, "keep resident", KeepResident},
    {0x33, "Ctrl-Break flag", BreakFlag},
    {0x35, "get vector", GetVector},
    {0x36, "free space", FreeSpace},
    {0x39, "make directory", MakeDirectory},
    {0x3A, "remove directory", RemoveDirectory},
    {0x3B, "change directory", ChangeDirectory},
    {0x3C, "create", Create},
    {0x3D, "open", Open},
    {0x3E, "close", Close},
    {0x3F, "read", Read},
    {0x40, "write", Write},
    {0x41, "delete", Delete},
    {0x42, "seek", Seek},
    {0x43, "attributes", Attributes},
    {0x44, "IOCTL", DeviceControl},
    {0x45, "duplicate handle", Duplicate},
    {0x46, "force duplicate handle", ForceDuplicate},
    {0x47, "current directory", GetDirectory},
    {0x48, "allocate memory", Allocate},
    {0x49, "free memory", FreeBlock},
    {0x4A, "resize memory", ResizeBlock},
    {0x4B, "load and execute a program", Exec},
    {0x4C, "exit", Exit},
    {0x4D, "exit code of a child", ChildExitCode},
    {0x4E, "find first", FindFirst},
    {0x4F, "find next", FindNext},
    {0x50, "set PSP", SetPsp},
    {0x51, "get PSP", GetPsp},
    {0x56, "rename", Rename},
    {0x57, "file date and time", FileTime},
    {0x58, "allocation strategy", Strategy},
    {0x59, "extended error", ExtendedError},
    {0x5A, "create unique file", CreateUnique},
    {0x5B, "create new file", CreateNew},
    {0x5C, "lock or unlock a region", LockOrUnlock},
    {0x62, "get PSP", GetPsp},
    {0x66, "code page", CodePage},
    {0x68, "commit file", Commit},
    {0x6A, "commit file", Commit},
};

// A binary search, so a row added out of number order could make itself or others impossible to
// find.
const Function* FunctionOf(uint8_t number) {
  const auto* found = std::lower_bound(std::begin(kFunctions), std::end(kFunctions), number,
                                       [](const Function& f, uint8_t n) { return f.number < n; });
  // The search stops at the first number not below the one asked for. For 03h that is the row of
  // 06h, hence the test for equality; above 6Ah it is the end of the table, which must not be
  // read.
  return found != std::end(kFunctions) && found->number == number ? found : nullptr;
}

void Int21(DosKernel& dos, CpuRegs& regs) {
  const uint8_t number = regs.ah();
  if (const Function* function = FunctionOf(number)) return function->run(dos, regs);
  // The line is made before AL is cleared, so it shows AX as the program passed it. Without a
  // trace callback the call is answered just the same.
  if (dos.trace) {
    char line[96];
    std::snprintf(line, sizeof line,
                  "dos: INT 21h function %02Xh (AX=%04X) is not provided; answered AL=00h", number,
                  regs.ax);
    dos.trace(line);
  }
  regs.set_al(0);
}

void Multiplex(DosKernel&, CpuRegs& regs) {
  switch (regs.ax) {
    case 0x1680:  // release the time slice: the program is waiting
      runtime::NoteIdlePoll();
      regs.set_al(0);
      return;
    case 0x1600:  // no Windows
    case 0x4300:  // no XMS driver
      regs.set_al(0);
      return;
    default:
      // Registers stay as they came, which on this shared interrupt means that nobody answered. AX
      // is compared whole, so other subfunctions of 16h and 43h end here too.
      return;
  }
}

void Mouse(DosKernel&, CpuRegs& regs) {
  if (regs.ax == 0x0000) regs.bx = 0;  // AX = 0: no mouse
}

}  // namespace

// Records the error before the program can overwrite AX. A handler that set carry and AX by itself
// would leave 59h answering with an older failure.
void Fail(DosKernel& dos, machine::CpuRegs& regs, DosError error) {
  dos.last_error = static_cast<uint16_t>(error);
  regs.ax = dos.last_error;
  machine::SetFlag(regs, machine::kCarryFlag, true);
}

std::string ReadAsciz(const DosKernel& dos, machine::FarAddress at) {
  std::string text;
  // The limit keeps a string without a NUL from running on through memory. A longer one comes back
  // as its first 128 characters, with nothing to show that it was cut.
  for (size_t i = 0; i < kMaxPath; ++i) {
    const uint8_t byte = dos.memory.ReadByte(at.Plus(static_cast<uint16_t>(i)));
    if (byte == 0) break;
    text.push_back(static_cast<char>(byte));
  }
  return text;
}

DosKernel::DosKernel(machine::RealModeMemory& memory, console::ConsoleDevices& console,
                     DosArena& arena)
    : memory(memory), console(console), arena(arena), ansi(console.screen) {
  // Fills handles 0-4 before any file is opened, so the lowest free handle at the start is 5.
  files.handles().SetDevice(kStdin, kConsoleDevice);
  files.handles().SetDevice(kStdout, kConsoleDevice);
  files.handles().SetDevice(kStderr, kConsoleDevice);
  files.handles().SetDevice(kStdaux, kAuxDevice);
  files.handles().SetDevice(kStdprn, kPrinterDevice);
}

// Lists the same vectors as the switch in DosService, and the two have to be kept in step.
bool IsDosVector(uint8_t vector) {
  switch (vector) {
    case kTerminateVector:
    case kDosVector:
    case kKeepVector:
    case kIdleVector:
    case kMultiplexVector:
    case kMouseVector:
      return true;
    default:
      return false;
  }
}

bool DosService(uint8_t vector, DosKernel& dos, CpuRegs& regs, cpu::CpuState& cpu) {
  // The CPU is the kernel's only while the service runs, however it ends.
  struct During {
    DosKernel& dos;
    // A destructor does this so that the pointer is also cleared when a service leaves by an
    // exception. It refers to the caller's CpuState, which need not exist after the call.
    ~During() { dos.cpu = nullptr; }
  } during{dos};
  dos.cpu = &cpu;
  bool served = true;
  switch (vector) {
    case kTerminateVector:
      Terminate(dos, regs);
      break;
    case kDosVector:
      Int21(dos, regs);
      break;
    case kKeepVector:
      KeepResidentBytes(dos, regs);
      break;
    case kIdleVector:
      // Programs raise 28h while they wait for input, so each call counts as an idle poll.
      runtime::NoteIdlePoll();
      break;
    case kMultiplexVector:
      Multiplex(dos, regs);
      break;
    case kMouseVector:
      Mouse(dos, regs);
      break;
    default:
      // Tells the caller that the vector is none of these; the registers have not been touched.
      served = false;
  }
  return served;
}

// Null means that 21h does not provide the function. Otherwise the name is a string literal from
// the table, so the caller may keep the pointer and must not free it.
const char* DosFunctionName(uint8_t number) {
  const Function* function = FunctionOf(number);
  return function != nullptr ? function->name : nullptr;
}

}  // namespace fossilkit::dos
