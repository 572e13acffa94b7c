// SPDX-License-Identifier: MIT
// The one file that knows libx86emu.
//
// Memory and ports both go through one memio handler of ours: memory is read
// and written straight in RealModeMemory (masked to 1 MiB), ports go to the
// host's PortHandler, so the library's own handler, which performs real port
// I/O on the host once given any I/O permission, never runs; the engine is
// created with no permission at all besides. x86emu_set_page over the same
// bytes with the library's handler measured slower, 20-25 against 26-35 M
// instructions/s on a loop writing memory and 23-31 against 38-43 on
// registers alone: that handler checks and records access attributes on
// every byte, in a 4 KiB attribute array per page besides.
//
// What x86emu does that this file relies on (x86emu 3.5, checked by the
// tests): in real mode an interrupt its intr handler does not claim goes
// through the vector table at linear 0, INT n included, and INT n comes to
// it after the instruction with IP past it and nothing pushed, so one it
// claims is simply done; an exception comes
// to the intr handler with INTR_MODE_RESTART set and saved_cs:saved_eip at
// the faulting instruction, and is pushed with that address when not
// claimed; the ESC opcodes D8h-DFh raise an invalid opcode (it has no FPU)
// and WAIT is a no-op; HLT and x86emu_stop() both end x86emu_run() after the
// instruction in progress with _MODE_HALTED set, and the next x86emu_run()
// goes on from there; with X86EMU_RUN_MAX_INSTR
// it stops before an instruction once the instruction count R_TSC reaches
// max_instr.
#include "platform/cpu/x86emu_cpu.h"

#include <x86emu.h>

#include <cstdlib>
#include <limits>
#include <new>
#include <optional>
#include <utility>

#include "platform/cpu/no_coprocessor.h"

namespace fossilkit::cpu {
namespace {

class X86emuCpu final : public Cpu {
 public:
  X86emuCpu(RealModeMemory& memory, PortHandler& ports, const ExceptionDefaults& defaults)
      : Cpu(memory), ports_(ports), defaults_(defaults), emu_(x86emu_new(0, 0)) {
    if (!emu_) throw std::bad_alloc();
    DropPortTables();
    emu_->_private = this;
    x86emu_set_memio_handler(emu_, &X86emuCpu::MemIo);
    x86emu_set_intr_handler(emu_, &X86emuCpu::Intr);
    SetState(CpuState{});
  }
  ~X86emuCpu() override { x86emu_done(emu_); }

  CpuState State() const override {
    const x86emu_regs_t& r = emu_->x86;
    return CpuState{.ax = r.R_AX,
                    .bx = r.R_BX,
                    .cx = r.R_CX,
                    .dx = r.R_DX,
                    .si = r.R_SI,
                    .di = r.R_DI,
                    .bp = r.R_BP,
                    .sp = r.R_SP,
                    .cs = r.R_CS,
                    .ds = r.R_DS,
                    .es = r.R_ES,
                    .ss = r.R_SS,
                    .ip = r.R_IP,
                    .flags = static_cast<uint16_t>(r.R_FLG)};
  }

  void SetState(const CpuState& s) override {
    x86emu_regs_t& r = emu_->x86;
    r.R_AX = s.ax, r.R_BX = s.bx, r.R_CX = s.cx, r.R_DX = s.dx;
    r.R_SI = s.si, r.R_DI = s.di, r.R_BP = s.bp, r.R_SP = s.sp;
    // Decoding goes by EIP: a 16-bit program's upper half is always zero.
    r.R_EIP = s.ip;
    r.R_FLG = (r.R_FLG & 0xFFFF0000u) | s.flags | 0x0002u;
    // Through the library, so that each segment's base follows its selector.
    x86emu_set_seg_register(emu_, r.R_CS_SEL, s.cs);
    x86emu_set_seg_register(emu_, r.R_DS_SEL, s.ds);
    x86emu_set_seg_register(emu_, r.R_ES_SEL, s.es);
    x86emu_set_seg_register(emu_, r.R_SS_SEL, s.ss);
  }

  RunResult Run(uint64_t budget) override {
    stop_requested_ = false;
    fault_.reset();
    in_run_ = true;
    const uint64_t start = emu_->x86.R_TSC;
    emu_->max_instr = budget > std::numeric_limits<uint64_t>::max() - start
                          ? std::numeric_limits<uint64_t>::max()
                          : start + budget;
    x86emu_run(emu_, X86EMU_RUN_MAX_INSTR);
    in_run_ = false;

    RunResult result;
    result.instructions = emu_->x86.R_TSC - start;
    if (fault_) {
      result.reason = StopReason::kFault;
      result.fault = *fault_;
    } else if (stop_requested_) {
      result.reason = StopReason::kStopRequested;
    } else if (emu_->x86.mode & _MODE_HALTED) {
      result.reason = StopReason::kHalt;
    } else {
      result.reason = StopReason::kBudget;
    }
    return result;
  }

  void Stop() override {
    if (!in_run_) return;
    stop_requested_ = true;
    x86emu_stop(emu_);
  }

  // x86emu decodes every instruction from memory as it runs it.
  void CodeWritten(uint32_t, uint32_t) override {}

  void WatchReads(uint32_t linear, uint32_t count, ReadWatcher* watcher) override {
    watcher_ = count ? watcher : nullptr;
    // An access of up to 4 bytes touches the range when it starts at most 3
    // bytes before it: one unsigned compare covers both ends.
    watch_from_ = linear - 3;
    watch_span_ = watcher_ ? count + 3 : 0;
  }

  void SetSoftwareInterruptHandler(SoftwareInterruptHandler* handler) override {
    interrupts_ = handler;
  }

  uint64_t InstructionCount() const override { return emu_->x86.R_TSC; }

 private:
  // The port permission map (64 KiB, zeroed, so resident) and the two port
  // statistics tables (256 KiB each) serve only the library's own memio
  // handler, which never runs here (MemIo replaces it), and its dump and
  // clone, never called. x86emu_done frees them, and free(nullptr) is
  // nothing.
  void DropPortTables() {
    std::free(std::exchange(emu_->io.map, nullptr));
    std::free(std::exchange(emu_->io.stats_i, nullptr));
    std::free(std::exchange(emu_->io.stats_o, nullptr));
  }

  static X86emuCpu& Of(x86emu_t* emu) { return *static_cast<X86emuCpu*>(emu->_private); }

  static unsigned MemIo(x86emu_t* emu, u32 addr, u32* val, unsigned type) {
    X86emuCpu& cpu = Of(emu);
    const unsigned width = type & 0xFF;
    switch (type & ~0xFFu) {
      case X86EMU_MEMIO_R:
        if ((addr & (RealModeMemory::kSize - 1)) - cpu.watch_from_ < cpu.watch_span_) [[unlikely]]
          cpu.Watched(addr, width);
        *val = cpu.Load(addr, width);
        return 0;
      case X86EMU_MEMIO_X:
        *val = cpu.Load(addr, width);
        return 0;
      case X86EMU_MEMIO_W:
        cpu.Store(addr, *val, width);
        return 0;
      case X86EMU_MEMIO_I:
        *val = cpu.In(static_cast<uint16_t>(addr), width);
        return 0;
      case X86EMU_MEMIO_O:
        cpu.Out(static_cast<uint16_t>(addr), *val, width);
        return 0;
    }
    return 0;
  }

  // Past the coarse compare: whether the access really reaches the range.
  void Watched(u32 addr, unsigned width) {
    const u32 linear = addr & (RealModeMemory::kSize - 1);
    const u32 from = watch_from_ + 3;
    if (linear + Bytes(width) > from && linear < from + (watch_span_ - 3)) watcher_->Read(linear);
  }

  static unsigned Bytes(unsigned width) {
    switch (width) {
      case X86EMU_MEMIO_16:
        return 2;
      case X86EMU_MEMIO_32:
        return 4;
      default:
        return 1;
    }
  }

  // Linear addresses wrap at 1 MiB, each byte on its own (A20 off).
  static FarAddress At(u32 linear) {
    linear &= RealModeMemory::kSize - 1;
    return FarAddress{static_cast<uint16_t>(linear >> 4), static_cast<uint16_t>(linear & 0xF)};
  }

  u32 Load(u32 addr, unsigned width) const {
    u32 value = 0;
    for (unsigned i = 0, n = Bytes(width); i < n; ++i) {
      value |= u32{memory().ReadByte(At(addr + i))} << (8 * i);
    }
    return value;
  }

  void Store(u32 addr, u32 value, unsigned width) {
    for (unsigned i = 0, n = Bytes(width); i < n; ++i) {
      memory().WriteByte(At(addr + i), static_cast<uint8_t>(value >> (8 * i)));
    }
  }

  u32 In(uint16_t port, unsigned width) {
    switch (width) {
      case X86EMU_MEMIO_16:
        return ports_.InWord(port);
      case X86EMU_MEMIO_32:
        return ports_.InWord(port) | (u32{ports_.InWord(static_cast<uint16_t>(port + 2))} << 16);
      default:
        return ports_.InByte(port);
    }
  }

  void Out(uint16_t port, u32 value, unsigned width) {
    switch (width) {
      case X86EMU_MEMIO_16:
        ports_.OutWord(port, static_cast<uint16_t>(value));
        return;
      case X86EMU_MEMIO_32:
        ports_.OutWord(port, static_cast<uint16_t>(value));
        ports_.OutWord(static_cast<uint16_t>(port + 2), static_cast<uint16_t>(value >> 16));
        return;
      default:
        ports_.OutByte(port, static_cast<uint8_t>(value));
    }
  }

  // Returns nonzero where this file has dealt with the interrupt; zero lets
  // x86emu push the frame and enter the vector.
  static int Intr(x86emu_t* emu, u8 vector, unsigned type) {
    X86emuCpu& cpu = Of(emu);
    // INT n, INT 3, INTO: the host's, or through the vector table as on the
    // PC.
    if (!(type & INTR_MODE_RESTART))
      return cpu.interrupts_ != nullptr && cpu.interrupts_->SoftwareInterrupt(vector);
    const FarAddress at{emu->x86.saved_cs, static_cast<uint16_t>(emu->x86.saved_eip)};
    if (vector == kInvalidOpcodeVector) {
      if (uint16_t length = CoprocessorInstructionLength(cpu.memory(), at)) {
        cpu.Resume(at.segment, static_cast<uint16_t>(at.offset + length));
        return 1;
      }
    }
    if (cpu.ProgramHandles(vector)) return 0;
    Fault fault{.vector = vector, .at = at};
    for (uint16_t i = 0; i < fault.bytes.size(); ++i) {
      fault.bytes[i] = cpu.memory().ReadByte(at.Plus(i));
    }
    cpu.fault_ = fault;
    cpu.Resume(at.segment, at.offset);
    x86emu_stop(emu);
    return 1;
  }

  // Whether the program's own handler takes this exception: a divide error
  // or an invalid opcode whose vector it changed. Never another exception:
  // an 8088 raises none, and on the PC their vectors are hardware
  // interrupts', whose handlers would return into the fault for ever.
  bool ProgramHandles(uint8_t vector) const {
    FarAddress host_default;
    if (vector == kDivideErrorVector) {
      host_default = defaults_.divide_error;
    } else if (vector == kInvalidOpcodeVector) {
      host_default = defaults_.invalid_opcode;
    } else {
      return false;
    }
    const uint16_t entry = static_cast<uint16_t>(vector * 4);
    const FarAddress handler{memory().ReadWord({0, static_cast<uint16_t>(entry + 2)}),
                             memory().ReadWord({0, entry})};
    return handler != host_default;
  }

  void Resume(uint16_t cs, uint16_t ip) {
    emu_->x86.R_EIP = ip;
    if (emu_->x86.R_CS != cs) x86emu_set_seg_register(emu_, emu_->x86.R_CS_SEL, cs);
  }

  PortHandler& ports_;
  const ExceptionDefaults defaults_;
  x86emu_t* const emu_;
  SoftwareInterruptHandler* interrupts_ = nullptr;
  ReadWatcher* watcher_ = nullptr;
  u32 watch_from_ = 0;
  u32 watch_span_ = 0;  // 0: no range watched
  bool in_run_ = false;
  bool stop_requested_ = false;
  std::optional<Fault> fault_;
};

}  // namespace

std::unique_ptr<Cpu> MakeX86emuCpu(RealModeMemory& memory, PortHandler& ports,
                                   const ExceptionDefaults& defaults) {
  return std::make_unique<X86emuCpu>(memory, ports, defaults);
}

}  // namespace fossilkit::cpu
