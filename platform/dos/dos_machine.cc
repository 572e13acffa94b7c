// SPDX-License-Identifier: MIT
#include "platform/dos/dos_machine.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>
#include <variant>

#include "platform/bios/bios_data_area.h"
#include "platform/bios/bios_services.h"
#include "platform/bios/pc_ports.h"
#include "platform/console/console_devices.h"
#include "platform/cpu/cpu.h"
#include "platform/cpu/x86emu_cpu.h"
#include "platform/dos/dos_drive_fd.h"
#include "platform/dos/dos_kernel.h"
#include "platform/dos/dos_memory.h"
#include "platform/dos/dos_program.h"
#include "platform/dos/dos_program_psp.h"
#include "platform/machine/machine.h"
#include "platform/machine/memory_map.h"
#include "platform/runtime/idle.h"
#include "platform/runtime/pending_end.h"
#include "platform/runtime/runtime_error.h"
#include "platform/runtime/stop_request.h"

namespace fossilkit::dos {
namespace {

using machine::CpuRegs;
using machine::FarAddress;
using machine::kDosVector;
using machine::kSerialVector;
using machine::RealModeMemory;

// The ports through which a stub enters the host: a BIOS or DOS service by
// its vector, or host code the machine has placed (the resident driver).
constexpr uint8_t kServicePort = 0xFE;
constexpr uint8_t kHostEntryPort = 0xFD;
// OUT imm8, AL; RETF 2.
constexpr uint8_t kOutImmediate = 0xE6, kFarReturnPop = 0xCA, kIret = 0xCF;

// The BIOS's stubs, one every 8 bytes by vector, in the ROM segment.
constexpr uint16_t kRomSegment = 0xF000;
constexpr uint16_t kStubBase = 0x1000;
constexpr uint16_t kStubSize = 8;
constexpr FarAddress StubOf(uint8_t vector) {
  return {kRomSegment, static_cast<uint16_t>(kStubBase + vector * kStubSize)};
}
// The timer's handler, where the PC BIOS has it, and the reset entry.
constexpr FarAddress kTimerHandler{kRomSegment, 0xFEA5};
constexpr FarAddress kResetEntry{kRomSegment, 0xFFF0};
constexpr FarAddress kModelByte{kRomSegment, 0xFFFE};
constexpr uint8_t kTimerVector = 0x08, kUserTimerVector = 0x1C, kCriticalErrorVector = 0x24;
constexpr uint8_t kDosExec = 0x4B;  // INT 21h AH: load and execute
// INT 08h as the BIOS has it: count the tick (a day turning at 1800B0h sets
// the midnight flag), call INT 1Ch, end the interrupt at the controller.
constexpr uint8_t kTimerCode[] = {
    0x1E,                                // push ds
    0x50,                                // push ax
    0xB8, 0x40, 0x00,                    // mov ax, 0040h
    0x8E, 0xD8,                          // mov ds, ax
    0x83, 0x06, 0x6C, 0x00, 0x01,        // add word [006Ch], 1
    0x83, 0x16, 0x6E, 0x00, 0x00,        // adc word [006Eh], 0
    0x83, 0x3E, 0x6E, 0x00, 0x18,        // cmp word [006Eh], 18h
    0x72, 0x19,                          // jb done
    0x81, 0x3E, 0x6C, 0x00, 0xB0, 0x00,  // cmp word [006Ch], 00B0h
    0x72, 0x11,                          // jb done
    0xC7, 0x06, 0x6C, 0x00, 0x00, 0x00,  // mov word [006Ch], 0
    0xC7, 0x06, 0x6E, 0x00, 0x00, 0x00,  // mov word [006Eh], 0
    0xC6, 0x06, 0x70, 0x00, 0x01,        // mov byte [0070h], 1
    0xCD, 0x1C,                          // done: int 1Ch
    0xB0, 0x20,                          // mov al, 20h
    0xE6, 0x20,                          // out 20h, al
    0x58,                                // pop ax
    0x1F,                                // pop ds
    0xCF,                                // iret
};
// INT 24h's default answers "fail" (AL = 3), as DOS does for a program
// that installed no handler of its own.
constexpr uint8_t kCriticalErrorCode[] = {0xB0, 0x03, 0xCF};

// Conventional memory, from the first memory control block to the video
// memory; below it the vector table, the BIOS data, DOS and the driver.
constexpr uint16_t kFirstMcb = 0x0200;
constexpr uint16_t kMemoryEnd = 0xA000;
static_assert(uint32_t{kFirstMcb} * 16 >= machine::kDriverRegion.end());

// Instructions a run goes before the host looks at the clock and the stop
// request again: a few milliseconds.
constexpr uint64_t kSlice = 200'000;
// A tick is 1/18.2 s; a frame of the colour text mode 1/70 s.
constexpr auto kTickPeriod = std::chrono::microseconds(54'925);
constexpr auto kFramePeriod = std::chrono::microseconds(14'286);
constexpr uint16_t kDisplayStatusPort = 0x3DA;

void WriteStub(RealModeMemory& memory, FarAddress at, uint8_t port) {
  const uint8_t stub[] = {kOutImmediate, port, kFarReturnPop, 0x02, 0x00};
  memory.Write(at, stub, sizeof stub);
}

std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

[[noreturn]] void Refuse(const std::string& program, const std::string& cause) {
  runtime::EndProgram(kExitDosProgramFailed, program + ": " + cause);
}

// The program's file, by plain reads: the C++ file streams would bring
// their locale machinery into every node's resident memory for this one read.
std::vector<uint8_t> ReadProgramFile(const std::string& path, const std::string& name) {
  const HostFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) Refuse(name, std::string("cannot be read: ") + std::strerror(errno));
  std::vector<uint8_t> bytes;
  uint8_t block[16384];
  for (;;) {
    const ssize_t got = ::read(file.get(), block, sizeof block);
    if (got == 0) return bytes;
    if (got < 0) {
      if (errno == EINTR) continue;
      Refuse(name, std::string("cannot be read: ") + std::strerror(errno));
    }
    bytes.insert(bytes.end(), block, block + got);
  }
}

std::string UpperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Guest instructions between two reads of the tick count that make them one
// loop waiting for it to move, not a program looking at the time now and
// then between work.
constexpr uint64_t kTickLoopInstructions = 256;

// The reads watched, as linear addresses; an access starts at most three
// bytes before what it touches.
constexpr uint32_t kKeyboardHead = bios::BiosData(bios::kKeyboardHeadOffset).Linear();
constexpr uint32_t kKeyboardEnd = bios::BiosData(bios::kKeyboardTailOffset).Linear() + 2;
constexpr uint32_t kTicks = bios::BiosData(bios::kTicksOffset).Linear();
constexpr uint32_t kWatchedFrom = kKeyboardHead, kWatchedTo = kTicks + 4;
constexpr uint32_t kWidestRead = 4;
// Reads of the keyboard buffer in a loop that found it empty before the
// program counts as waiting for a key (where no key can come, the run ends):
// more than stuffing the buffer full takes.
constexpr uint32_t kKeyWaitReads = 64;

// The PC a DOS program runs on: its CPU, its ports and the services behind
// the stubs.
class DosPc final : public cpu::PortHandler,
                    public cpu::ReadWatcher,
                    public cpu::SoftwareInterruptHandler {
 public:
  DosPc(machine::Machine& pc, console::ConsoleDevices& console,
        std::function<void(std::string)> trace)
      : pc_(pc),
        memory_(pc.memory()),
        console_(console),
        arena_(memory_, kFirstMcb, kMemoryEnd),
        bios_{memory_, console, 0, 0, std::nullopt},
        dos_(memory_, console, arena_),
        cpu_(cpu::MakeX86emuCpu(memory_, *this,
                                cpu::ExceptionDefaults{StubOf(cpu::kDivideErrorVector),
                                                       StubOf(cpu::kInvalidOpcodeVector)})) {
    dos_.trace = std::move(trace);
    dos_.code_written = [this](uint32_t linear, uint32_t count) {
      cpu_->CodeWritten(linear, count);
    };
  }

  void SetUp(unsigned serial_ports);
  void Load(const DosProgramSpec& spec);
  int Run();

  uint8_t InByte(uint16_t port) override;
  uint16_t InWord(uint16_t port) override {
    return static_cast<uint16_t>(ports_.In(port) | ports_.In(static_cast<uint16_t>(port + 1)) << 8);
  }
  void OutByte(uint16_t port, uint8_t value) override;
  void OutWord(uint16_t port, uint16_t value) override {
    OutByte(port, static_cast<uint8_t>(value));
    OutByte(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
  }

  // A read of the tick count at 0040:006Ch.
  void Read(uint32_t linear) override;
  void KeyboardBufferRead();
  void TickCountRead();

  bool SoftwareInterrupt(uint8_t vector) override;

 private:
  void Serve(uint8_t port);
  void ServeVector(uint8_t vector, CpuRegs& regs, cpu::CpuState& state);
  template <typename Service>
  void Call(cpu::CpuState& state, uint16_t caller_flags, const Service& service);
  void Finish(const cpu::CpuState& state);
  bool TimerHooked() const;
  void CatchUpTicks(std::chrono::steady_clock::time_point now);
  void KeepTime();
  [[noreturn]] void Fault(const cpu::Fault& fault);

  machine::Machine& pc_;
  RealModeMemory& memory_;
  console::ConsoleDevices& console_;
  DosArena arena_;
  bios::BiosPc bios_;
  DosKernel dos_;
  bios::PcPorts ports_;
  std::unique_ptr<cpu::Cpu> cpu_;
  // Stubs entering host code the machine placed, by the linear address of
  // the instruction after their OUT: where the code was placed.
  std::unordered_map<uint32_t, FarAddress> host_entries_;
  // INT 14h's entry: the host code behind it.
  FarAddress serial_entry_;
  // The vectors whose stub enters a BIOS or DOS service.
  std::array<bool, 256> service_stub_{};
  // A service that ended the run (a reboot, a stop during a wait): carried
  // out once the CPU has stopped, never thrown through it.
  std::optional<runtime::ProgramEnd> ended_;
  std::string name_;
  // When the tick count next changes: from the clock for a program that
  // left the timer alone, else when its next interrupt is due.
  std::chrono::steady_clock::time_point next_tick_;
  uint64_t last_tick_read_ = 0;        // the instruction count at the last one
  uint64_t last_keyboard_read_ = 0;    // as for the tick count
  uint32_t empty_keyboard_reads_ = 0;  // in a loop, one after another
};

void DosPc::SetUp(unsigned serial_ports) {
  bios::InitBiosDataArea(memory_, serial_ports);
  for (int v = 0; v < 256; ++v) {
    const auto vector = static_cast<uint8_t>(v);
    const FarAddress stub = StubOf(vector);
    if (bios::IsBiosVector(vector) || IsDosVector(vector) || vector == cpu::kDivideErrorVector ||
        vector == cpu::kInvalidOpcodeVector) {
      WriteStub(memory_, stub, kServicePort);
      service_stub_[vector] = true;
    } else {
      memory_.WriteByte(stub, kIret);
    }
    if (vector != kSerialVector) pc_.WriteVector(vector, stub);
  }
  memory_.Write(kTimerHandler, kTimerCode, sizeof kTimerCode);
  pc_.WriteVector(kTimerVector, kTimerHandler);
  memory_.Write(StubOf(kCriticalErrorVector), kCriticalErrorCode, sizeof kCriticalErrorCode);
  service_stub_[kCriticalErrorVector] = false;
  // The reset entry reboots, as INT 19h does.
  const uint8_t reset[] = {0xCD, 0x19};
  memory_.Write(kResetEntry, reset, sizeof reset);
  memory_.WriteByte(kModelByte, 0xFC);

  // INT 14h reaches the host code behind it (the resident driver, or the
  // BIOS serial service): a stub where that code's bytes run. The driver's
  // image begins with a short jump over its signature; the stub is where it
  // lands.
  const FarAddress serial = pc_.ReadVector(kSerialVector);
  FarAddress stub_at = serial;
  if (memory_.ReadByte(serial) == 0xEB)
    stub_at = serial.Plus(static_cast<uint16_t>(2 + memory_.ReadByte(serial.Plus(1))));
  WriteStub(memory_, stub_at, kHostEntryPort);
  host_entries_[stub_at.Plus(2).Linear()] = serial;
  serial_entry_ = serial;
  arena_.Format();
  cpu_->SetSoftwareInterruptHandler(this);
  // One range from the keyboard buffer's head to the tick count's end: the
  // two things a program waits on by reading memory.
  cpu_->WatchReads(kWatchedFrom, kWatchedTo - kWatchedFrom, this);
}

void DosPc::Load(const DosProgramSpec& spec) {
  name_ = spec.host_path.substr(spec.host_path.rfind('/') + 1);
  const std::vector<uint8_t> file = ReadProgramFile(spec.host_path, name_);
  if (file.empty()) Refuse(name_, "the file is empty");

  std::vector<DosDriveSpec> drives = spec.drives;
  if (drives.empty())
    drives.push_back(DosDriveSpec{'C', DosProgramDirectory(spec.host_path), false});
  for (const DosDriveSpec& drive : drives) {
    DosDriveOpened opened = DosDrive::Open(
        drive.host_directory, drive.read_only ? DriveAccess::kReadOnly : DriveAccess::kReadWrite);
    if (!opened.drive)
      Refuse(name_, std::string("drive ") + drive.letter + ": " + drive.host_directory + ": " +
                        std::strerror(opened.error));
    dos_.files.Mount(std::toupper(static_cast<unsigned char>(drive.letter)) - 'A',
                     std::move(opened.drive));
  }
  dos_.files.SelectDrive(2);

  DosProgramRequest request;
  request.file = file;
  request.dos_path = "C:\\" + UpperCase(name_);
  request.command_tail = CommandTailFromArguments(spec.arguments);
  const auto loaded = LoadDosProgram(memory_, arena_, request);
  if (const auto* error = std::get_if<LoadError>(&loaded)) Refuse(name_, error->message);
  const LoadedProgram& program = std::get<LoadedProgram>(loaded);
  cpu::CpuState state;
  state.cs = program.entry.segment;
  state.ip = program.entry.offset;
  state.ss = program.stack.segment;
  state.sp = program.stack.offset;
  state.ds = state.es = program.psp;
  state.flags = machine::kFlagsAlwaysSet | machine::kInterruptFlag;
  cpu_->SetState(state);
  cpu_->CodeWritten(0, RealModeMemory::kSize);
  dos_.psp = program.psp;
  dos_.dta = FarAddress{program.psp, 0x0080};
}

uint8_t DosPc::InByte(uint16_t port) {
  if (port == kDisplayStatusPort) {
    // A loop on the retrace bit is waiting for the next frame: an idle
    // poll, whose sleep the frame bounds, so a program drawing each frame
    // still draws.
    runtime::NoteIdlePoll();
    runtime::NoteClockRead(std::chrono::steady_clock::now() + kFramePeriod);
  }
  return ports_.In(port);
}

void DosPc::OutByte(uint16_t port, uint8_t value) {
  if (port == kServicePort || port == kHostEntryPort) return Serve(static_cast<uint8_t>(port));
  ports_.Out(port, value);
}

// Runs a service with the registers it was called with and the caller's
// flags (those an INT pushed), and leaves what it answers in `state`.
template <typename Service>
void DosPc::Call(cpu::CpuState& state, uint16_t caller_flags, const Service& service) {
  CpuRegs regs{state.ax, state.bx, state.cx,     state.dx, state.bp,
               state.si, state.di, caller_flags, state.ds, state.es};
  try {
    service(regs);
  } catch (runtime::ProgramEnd& end) {
    ended_ = std::move(end);
  }
  // A service that ended the program (a reboot, a stop met in a wait)
  // returned or threw; either way the end is carried out once the CPU has
  // stopped.
  if (!ended_ && runtime::ProgramEndPending()) ended_ = runtime::TakePendingEnd();
  if (ended_) cpu_->Stop();
  state.ax = regs.ax, state.bx = regs.bx, state.cx = regs.cx, state.dx = regs.dx;
  state.bp = regs.bp, state.si = regs.si, state.di = regs.di;
  state.ds = regs.ds, state.es = regs.es;
  state.flags = regs.flags;
}

void DosPc::ServeVector(uint8_t vector, CpuRegs& regs, cpu::CpuState& state) {
  if (!bios::BiosService(vector, bios_, regs)) DosService(vector, dos_, regs, state);
}

void DosPc::Finish(const cpu::CpuState& state) {
  cpu_->SetState(state);
  if (bios_.end || dos_.end) cpu_->Stop();
}

// Entered from a stub's OUT, inside the handler an INT reached through the
// vector table: the caller's flags are the word the INT pushed, and the
// flags the service leaves stay, since the stub returns with RETF 2.
void DosPc::Serve(uint8_t port) {
  cpu::CpuState state = cpu_->State();
  const uint16_t caller_flags =
      memory_.ReadWord(FarAddress{state.ss, static_cast<uint16_t>(state.sp + 4)});
  if (port == kHostEntryPort) {
    const auto entry = host_entries_.find(FarAddress{state.cs, state.ip}.Linear());
    if (entry == host_entries_.end()) return;  // a stray OUT: nothing there
    const FarAddress target = entry->second;
    Call(state, caller_flags, [&](CpuRegs& regs) { pc_.JumpTo(target, regs); });
  } else {
    const uint16_t offset = static_cast<uint16_t>(state.ip - 2 - kStubBase);
    if (state.cs != kRomSegment || offset % kStubSize != 0 || offset / kStubSize > 0xFF) return;
    const auto vector = static_cast<uint8_t>(offset / kStubSize);
    Call(state, caller_flags, [&](CpuRegs& regs) { ServeVector(vector, regs, state); });
  }
  Finish(state);
}

// The fast path: an INT whose vector still holds the entry the machine put
// there (nobody hooked it) is served here, with the registers and flags it
// would have reached the service with through the stub and the same answer,
// without running the INT's frame, the stub's OUT and its RETF 2.
bool DosPc::SoftwareInterrupt(uint8_t vector) {
  const FarAddress handler = pc_.ReadVector(vector);
  cpu::CpuState state;
  if (vector == kSerialVector) {
    if (handler != serial_entry_) return false;
    state = cpu_->State();
    Call(state, state.flags, [&](CpuRegs& regs) { pc_.JumpTo(serial_entry_, regs); });
  } else {
    if (!service_stub_[vector] || handler != StubOf(vector)) return false;
    state = cpu_->State();
    // EXEC keeps the caller's return from the INT's frame on the stack as the
    // child's INT 22h, and a child's end returns through it: that frame is
    // the stub's to make.
    if (vector == kDosVector && state.ax >> 8 == kDosExec) return false;
    Call(state, state.flags, [&](CpuRegs& regs) { ServeVector(vector, regs, state); });
  }
  Finish(state);
  return true;
}

bool DosPc::TimerHooked() const {
  return pc_.ReadVector(kTimerVector) != kTimerHandler ||
         pc_.ReadVector(kUserTimerVector) != StubOf(kUserTimerVector);
}

// Brings the tick count up from the clock and notes when it next changes:
// at the first hundredth of the clock that is in the next tick (late by
// under a hundredth, since where the clock stands within its hundredth is
// not known).
void DosPc::CatchUpTicks(std::chrono::steady_clock::time_point now) {
  const uint32_t hundredths = console_.clock->HundredthsSinceMidnight();
  bios::CatchUpTicks(bios_);
  const uint64_t next = uint64_t{bios::TicksAt(hundredths)} + 1;
  const uint64_t change =
      (next * console::kHundredthsPerDay + bios::kTicksPerDay - 1) / bios::kTicksPerDay;
  next_tick_ = now + std::chrono::milliseconds(10) * (change - hundredths);
}

// The clock as the program sees it: the tick count caught up from the
// clock, and for a program that hooked the timer one interrupt a tick due.
void DosPc::KeepTime() {
  const auto now = std::chrono::steady_clock::now();
  if (!TimerHooked()) {
    // Read the clock once a tick, not at every slice: each reading bounds
    // an idle sleep by the clock's next hundredth.
    if (now >= next_tick_) CatchUpTicks(now);
    return;
  }
  if (now >= next_tick_ && cpu_->DeliverHardwareInterrupt(kTimerVector)) {
    // After a long sleep the count is caught up, not replayed tick by tick.
    next_tick_ = std::max(next_tick_ + kTickPeriod, now);
  }
  runtime::NoteClockRead(next_tick_);
}

void DosPc::Read(uint32_t linear) {
  // The BIOS's own timer handler counting the tick is no poll.
  if (cpu_->State().cs == kRomSegment) return;
  if (linear + kWidestRead > kTicks) return TickCountRead();
  if (linear < kKeyboardEnd) return KeyboardBufferRead();
}

// The keyboard buffer's head and tail, compared in a loop, are a program
// waiting for a key: the key is brought into the buffer first, and an empty
// one is an idle poll as INT 16h 01h is.
void DosPc::KeyboardBufferRead() {
  const uint64_t count = cpu_->InstructionCount();
  const bool in_a_loop = count - last_keyboard_read_ <= kTickLoopInstructions;
  last_keyboard_read_ = count;
  const bool waiting = in_a_loop && empty_keyboard_reads_ >= kKeyWaitReads;
  const bool key = bios::KeyboardBufferRead(bios_, waiting);
  empty_keyboard_reads_ = !key && in_a_loop ? empty_keyboard_reads_ + 1 : 0;
  if (!ended_ && runtime::ProgramEndPending()) {
    ended_ = runtime::TakePendingEnd();
    cpu_->Stop();
  }
}

// Read again and again in a loop, the tick count is being waited on: an
// idle poll, whose sleep ends when the count next changes; the read then
// finds it brought up to date (or, for a program that hooked the timer,
// ends the run so the interrupt that counts it comes first).
void DosPc::TickCountRead() {
  const uint64_t count = cpu_->InstructionCount();
  const bool waiting = count - last_tick_read_ <= kTickLoopInstructions;
  last_tick_read_ = count;
  if (waiting) {
    runtime::NoteClockRead(next_tick_);
    runtime::NoteIdlePoll();
  }
  const auto now = std::chrono::steady_clock::now();
  if (now < next_tick_) return;
  if (TimerHooked()) {
    cpu_->Stop();
    return;
  }
  CatchUpTicks(now);
  // What the loop waits on has moved: the clock reading above is no part
  // of the next wait, which ends at the next change.
  if (waiting) runtime::NoteBusyPoll();
}

void DosPc::Fault(const cpu::Fault& fault) {
  std::string bytes;
  for (uint8_t b : fault.bytes) bytes += (bytes.empty() ? "" : " ") + Hex(b, 2);
  const char* what = fault.vector == cpu::kDivideErrorVector     ? "divide error"
                     : fault.vector == cpu::kInvalidOpcodeVector ? "invalid opcode"
                                                                 : "processor exception";
  Refuse(name_, std::string(what) + " at " + Hex(fault.at.segment, 4) + ":" +
                    Hex(fault.at.offset, 4) + " (bytes " + bytes + ")");
}

int DosPc::Run() {
  next_tick_ = std::chrono::steady_clock::now();
  if (TimerHooked()) next_tick_ += kTickPeriod;
  for (;;) {
    runtime::ThrowIfStopRequested();
    KeepTime();
    // What the program stored straight into video memory reaches the screen.
    console_.screen.PublishIfChanged();
    // Keys typed meanwhile reach the BIOS keyboard buffer, as the keyboard
    // interrupt puts them there, for a program that reads it itself.
    console_.keyboard.Deliver();
    const cpu::RunResult result = cpu_->Run(kSlice);
    if (ended_) throw std::move(*ended_);
    if (bios_.end) return *bios_.end;
    if (dos_.end) return *dos_.end;
    switch (result.reason) {
      case cpu::StopReason::kHalt:
        // Waiting for an interrupt: the next tick, as on the PC (a delay
        // loop of HLT and the tick count goes on), or something the
        // program polls for.
        runtime::NoteIdlePoll();
        runtime::NoteClockRead(next_tick_);
        break;
      case cpu::StopReason::kFault:
        Fault(result.fault);
      case cpu::StopReason::kBudget:
      case cpu::StopReason::kStopRequested:
        break;
    }
  }
}

}  // namespace

// By hand rather than with std::filesystem, whose code would otherwise be
// resident in every node for this one use.
std::string DosProgramDirectory(const std::string& host_path) {
  const size_t slash = host_path.rfind('/');
  std::string directory = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : host_path.substr(0, slash);
  if (directory.front() == '/') return directory;
  char here[4096];
  if (::getcwd(here, sizeof here) == nullptr) return directory;
  return std::string(here) + "/" + directory;
}

int RunDosProgram(machine::Machine& pc, console::ConsoleDevices& console,
                  const DosProgramSpec& spec, std::function<void(std::string)> trace) {
  DosPc dos_pc(pc, console, std::move(trace));
  dos_pc.SetUp(spec.serial_ports);
  dos_pc.Load(spec);
  // What start-up freed (the launcher's work, the engine's unused tables)
  // goes back to the system rather than staying resident for the whole run.
  ::malloc_trim(0);
  return dos_pc.Run();
}

}  // namespace fossilkit::dos
