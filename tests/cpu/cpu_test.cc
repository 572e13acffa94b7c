// SPDX-License-Identifier: MIT
// The real-mode CPU on the hosted PC's memory: small programs of our own
// (programs/*.asm, and byte strings where one instruction is the case) run
// until they halt, and their registers, memory and port accesses checked.
#include "platform/cpu/cpu.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/cpu/x86emu_cpu.h"

namespace fossilkit::cpu {
namespace {

// Where the programs are loaded, as DOS loads a .COM: PSP:0100h.
constexpr uint16_t kSegment = 0x1000;
constexpr uint16_t kEntry = 0x0100;
// Where they leave their results (test_program.inc).
constexpr uint16_t kResults = 0x8000;
// The host's own exception handlers, as the vector table holds them at start.
constexpr FarAddress kHostDivideError{0xF000, 0x0010};
constexpr FarAddress kHostInvalidOpcode{0xF000, 0x0020};
// Enough for every program here to reach its HLT.
constexpr uint64_t kBudget = 1'000'000;

struct PortAccess {
  enum Kind { kInByte, kInWord, kOutByte, kOutWord } kind;
  uint16_t port;
  uint16_t value;
  friend bool operator==(const PortAccess&, const PortAccess&) = default;
};

void PrintTo(const PortAccess& a, std::ostream* os) {
  static const char* const kNames[] = {"in byte", "in word", "out byte", "out word"};
  *os << kNames[a.kind] << " port " << std::hex << a.port << " value " << a.value;
}

// Records every access; IN answers a value made from the port, so a test
// knows what each read must give. A test may act on an OUT (stop the run,
// answer in the registers) through on_out.
class RecordingPorts : public PortHandler {
 public:
  static uint8_t ByteAt(uint16_t port) { return static_cast<uint8_t>(port ^ 0x5A); }
  static uint16_t WordAt(uint16_t port) { return static_cast<uint16_t>(port ^ 0xA5A5); }

  uint8_t InByte(uint16_t port) override {
    accesses.push_back({PortAccess::kInByte, port, ByteAt(port)});
    return ByteAt(port);
  }
  uint16_t InWord(uint16_t port) override {
    accesses.push_back({PortAccess::kInWord, port, WordAt(port)});
    return WordAt(port);
  }
  void OutByte(uint16_t port, uint8_t value) override {
    accesses.push_back({PortAccess::kOutByte, port, value});
    if (on_out) on_out(port);
  }
  void OutWord(uint16_t port, uint16_t value) override {
    accesses.push_back({PortAccess::kOutWord, port, value});
    if (on_out) on_out(port);
  }

  std::vector<PortAccess> accesses;
  std::function<void(uint16_t port)> on_out;
};

std::vector<uint8_t> ReadProgram(const std::string& name) {
  std::ifstream in(std::string(FOSSILKIT_CPU_PROGRAMS) + "/" + name + ".com", std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A PC with the host's exception handlers in the vector table and a program
// at kSegment:kEntry, CS = DS = ES = SS, as a .COM starts.
class Pc {
 public:
  explicit Pc(const std::vector<uint8_t>& image, uint16_t flags = 0x0002)
      : cpu_(MakeX86emuCpu(memory, ports, {kHostDivideError, kHostInvalidOpcode})) {
    SetVector(kDivideErrorVector, kHostDivideError);
    SetVector(kInvalidOpcodeVector, kHostInvalidOpcode);
    memory.Write({kSegment, kEntry}, image.data(), image.size());
    cpu_->SetState(CpuState{.sp = 0xFFFE,
                            .cs = kSegment,
                            .ds = kSegment,
                            .es = kSegment,
                            .ss = kSegment,
                            .ip = kEntry,
                            .flags = flags});
  }
  explicit Pc(const std::string& program, uint16_t flags = 0x0002)
      : Pc(ReadProgram(program), flags) {}

  Cpu& cpu() { return *cpu_; }
  CpuState state() const { return cpu_->State(); }
  RunResult Run(uint64_t budget = kBudget) { return cpu_->Run(budget); }

  void SetVector(uint8_t vector, FarAddress to) {
    memory.WriteWord({0, static_cast<uint16_t>(vector * 4)}, to.offset);
    memory.WriteWord({0, static_cast<uint16_t>(vector * 4 + 2)}, to.segment);
  }
  uint16_t Result(int index) const {
    return memory.ReadWord({kSegment, static_cast<uint16_t>(kResults + 2 * index)});
  }

  RealModeMemory memory;
  RecordingPorts ports;

 private:
  std::unique_ptr<Cpu> cpu_;
};

// Runs a program to its HLT, failing the test if it stops for anything else.
void RunToHalt(Pc& pc) {
  const RunResult result = pc.Run();
  ASSERT_EQ(result.reason, StopReason::kHalt)
      << "stopped at " << std::hex << pc.state().cs << ":" << pc.state().ip;
}

TEST(Cpu, ArithmeticGivesTheValuesAndFlagsOfThePc) {
  struct Case {
    const char* what;
    uint16_t value;
    uint16_t flags;  // expected, of those in `defined`
    uint16_t defined = kArithmeticFlags;
  };
  constexpr uint16_t CF = kCarryFlag, PF = kParityFlag, AF = kAuxCarryFlag, ZF = kZeroFlag,
                     SF = kSignFlag, OF = kOverflowFlag;
  // In the order of arithmetic.asm's results.
  const Case kCases[] = {
      {"FFFFh + 1", 0x0000, CF | PF | AF | ZF},
      {"7FFFh + 1", 0x8000, PF | AF | SF | OF},
      {"5 - 7", 0xFFFE, CF | AF | SF},
      {"0001FFFFh + 1, high word by ADC", 0x0002, 0},
      {"INC of FFFFh keeps CF", 0x0000, CF | PF | AF | ZF},
      {"1234h * 100h, high word", 0x0012, CF | OF, CF | OF},
      {"-3 * 4 signed", 0xFFF4, 0, CF | OF},
      {"1000 / 7, quotient", 142, 0, 0},
      {"1000 / 7, remainder", 6, 0, 0},
      {"SHL 81h", 0x0002, CF | OF, CF | OF},
      {"RCL 8001h", 0x0002, CF, CF},
      {"DAA after 19h + 28h", 0x0047, AF | PF, CF | AF | ZF | SF | PF},
      {"NEG 0", 0x0000, ZF | PF, CF | ZF | PF},
      {"CWD of CBW of 80h", 0xFFFF, 0, 0},
  };
  Pc pc("arithmetic");
  RunToHalt(pc);
  for (int i = 0; i < static_cast<int>(std::size(kCases)); ++i) {
    const Case& c = kCases[i];
    const uint16_t value = pc.Result(2 * i);
    const uint16_t flags = pc.Result(2 * i + 1);
    EXPECT_EQ(value, c.value) << c.what;
    EXPECT_EQ(flags & c.defined, c.flags) << c.what << ": flags " << std::hex << flags;
  }
}

TEST(Cpu, LoopsAndStringInstructionsWriteMemory) {
  Pc pc("memory_loop");
  RunToHalt(pc);
  for (uint16_t i = 0; i < 1000; ++i) {
    ASSERT_EQ(pc.memory.ReadWord({0x2000, static_cast<uint16_t>(2 * i)}), 3 * i) << i;
    ASSERT_EQ(pc.memory.ReadWord({0x3000, static_cast<uint16_t>(2 * i)}), 3 * i) << i;
  }
  for (uint16_t i = 2000; i < 2016; ++i) EXPECT_EQ(pc.memory.ReadByte({0x3000, i}), 0xEE) << i;
  EXPECT_EQ(pc.memory.ReadByte({0x3000, 2016}), 0);
  EXPECT_EQ(pc.state().cx, 0);
}

TEST(Cpu, EveryInAndOutReachesThePortHandler) {
  Pc pc("ports");
  RunToHalt(pc);
  using A = PortAccess;
  const std::vector<PortAccess> expected = {
      {A::kOutByte, 0x40, 0x12},
      {A::kOutWord, 0x3D4, 0x0A0E},
      {A::kOutByte, 0x3DA, 0x34},
      {A::kInByte, 0x61, RecordingPorts::ByteAt(0x61)},
      {A::kInWord, 0x3D5, RecordingPorts::WordAt(0x3D5)},
      {A::kInByte, 0x3D5, RecordingPorts::ByteAt(0x3D5)},
      {A::kOutWord, 0x300, 0x4321},
      {A::kOutWord, 0x302, 0x8765},
  };
  EXPECT_EQ(pc.ports.accesses, expected);
  EXPECT_EQ(pc.Result(0) & 0xFF, RecordingPorts::ByteAt(0x61));
  EXPECT_EQ(pc.Result(2), RecordingPorts::WordAt(0x3D5));
  EXPECT_EQ(pc.Result(4) & 0xFF, RecordingPorts::ByteAt(0x3D5));
}

// The DOS machine's way into the host: OUT to a reserved port in a stub.
constexpr uint16_t kHostPort = 0xE0;

TEST(Cpu, APortHandlerAnswersInTheRegistersBeforeTheNextInstruction) {
  Pc pc("host_call");
  pc.ports.on_out = [&](uint16_t port) {
    ASSERT_EQ(port, kHostPort);
    CpuState s = pc.cpu().State();
    s.bx = static_cast<uint16_t>(s.ax * 2);
    pc.cpu().SetState(s);
  };
  RunToHalt(pc);
  EXPECT_EQ(pc.Result(0), 42);
}

TEST(Cpu, APortHandlerStopsTheRunAfterItsInstructionAndTheNextRunGoesOn) {
  Pc pc("host_call");
  FarAddress stopped_in;
  pc.ports.on_out = [&](uint16_t) {
    stopped_in = {pc.cpu().State().cs, pc.cpu().State().ip};
    pc.cpu().Stop();
  };
  const RunResult stop = pc.Run();
  EXPECT_EQ(stop.reason, StopReason::kStopRequested);
  // Stopped with the OUT done and the stub's IRET next.
  EXPECT_EQ(pc.state().cs, stopped_in.segment);
  EXPECT_EQ(pc.state().ip, stopped_in.offset);
  EXPECT_EQ(pc.memory.ReadByte({pc.state().cs, pc.state().ip}), 0xCF);  // IRET

  pc.ports.on_out = nullptr;
  pc.cpu().Stop();  // outside a run: nothing
  RunToHalt(pc);
  EXPECT_EQ(pc.ports.accesses.size(), 1u);
}

TEST(Cpu, IntGoesThroughTheVectorTable) {
  Pc pc("interrupt", kCarryFlag | 0x0002);
  RunToHalt(pc);
  EXPECT_EQ(pc.Result(0) & (kInterruptFlag | kTrapFlag), 0) << "the handler's flags";
  EXPECT_EQ(pc.Result(1), pc.Result(2)) << "the return address pushed";
  EXPECT_EQ(pc.Result(3), 0x1234);
  EXPECT_EQ(pc.Result(4) & (kInterruptFlag | kCarryFlag), kInterruptFlag | kCarryFlag)
      << "the caller's flags after IRET";
  EXPECT_EQ(pc.state().sp, 0xFFFE);
}

// Takes the INTs of one vector itself: sees the registers as the INT found
// them and answers in AX and the carry flag.
class TakingInterrupts : public SoftwareInterruptHandler {
 public:
  TakingInterrupts(Cpu& cpu, uint8_t vector) : cpu_(cpu), vector_(vector) {}
  bool SoftwareInterrupt(uint8_t vector) override {
    seen.push_back(vector);
    if (vector != vector_) return false;
    CpuState state = cpu_.State();
    entered = state;
    state.ax = 0x4321;
    state.flags |= kCarryFlag;
    cpu_.SetState(state);
    return true;
  }
  std::vector<uint8_t> seen;
  CpuState entered;

 private:
  Cpu& cpu_;
  uint8_t vector_;
};

TEST(Cpu, AnIntTheHostTakesIsDoneWithoutTheVectorTable) {
  // INT 60h; INT 61h; HLT. Either vector leads to an HLT of its own, so an
  // INT that went through the table halts there.
  Pc pc(std::vector<uint8_t>{0xCD, 0x60, 0xCD, 0x61, 0xF4}, kInterruptFlag | 0x0002);
  constexpr FarAddress kHandler{kSegment, 0x0200};
  pc.memory.WriteByte(kHandler, 0xF4);
  pc.SetVector(0x60, kHandler);
  pc.SetVector(0x61, kHandler);
  TakingInterrupts host(pc.cpu(), 0x60);
  pc.cpu().SetSoftwareInterruptHandler(&host);
  RunToHalt(pc);
  EXPECT_EQ(host.seen, (std::vector<uint8_t>{0x60, 0x61}));
  EXPECT_EQ(host.entered.ip, kEntry + 2) << "IP past the INT";
  EXPECT_EQ(host.entered.sp, 0xFFFE) << "nothing pushed";
  EXPECT_EQ(host.entered.flags & kInterruptFlag, kInterruptFlag) << "the caller's flags";
  const CpuState after = pc.state();
  EXPECT_EQ(after.ax, 0x4321);
  EXPECT_EQ(after.ip, kHandler.offset + 1) << "INT 61h, not taken, went through its vector";
  EXPECT_EQ(after.sp, 0xFFFE - 6);
  EXPECT_EQ(pc.memory.ReadWord({after.ss, static_cast<uint16_t>(after.sp + 4)}) & kCarryFlag,
            kCarryFlag)
      << "the flags the host answered in, pushed by the next INT";
}

TEST(Cpu, HookedExceptionsEnterTheProgramsHandlersWithTheFaultingAddress) {
  Pc pc("exceptions");
  RunToHalt(pc);
  EXPECT_EQ(pc.Result(0), pc.Result(1)) << "divide error";
  EXPECT_EQ(pc.Result(2), pc.Result(3)) << "invalid opcode";
  EXPECT_EQ(pc.Result(4), 1);
  EXPECT_EQ(pc.Result(5), 1);
}

TEST(Cpu, AnExceptionTheProgramCannotHandleStopsTheRunAtTheInstruction) {
  struct Case {
    const char* what;
    std::vector<uint8_t> code;  // at kEntry, all registers 0 but the segments and SP
    uint8_t vector;
  };
  const Case kCases[] = {
      {"DIV BX with BX = 0", {0xF7, 0xF3, 0xF4}, kDivideErrorVector},
      {"UD2", {0x0F, 0x0B, 0xF4}, kInvalidOpcodeVector},
      {"FF /7", {0xFF, 0xFF, 0xF4}, kInvalidOpcodeVector},
      {"ES: UD2, prefix included", {0x26, 0x0F, 0x0B}, kInvalidOpcodeVector},
      // A 286's general protection fault, never an 8088's: its vector is IRQ 5.
      {"MOV AX, [FFFFh]", {0xA1, 0xFF, 0xFF, 0xF4}, 0x0D},
  };
  for (const Case& c : kCases) {
    Pc pc(c.code);
    const CpuState before = pc.state();
    const RunResult result = pc.Run();
    ASSERT_EQ(result.reason, StopReason::kFault) << c.what;
    EXPECT_EQ(result.fault.vector, c.vector) << c.what;
    EXPECT_EQ(result.fault.at, (FarAddress{kSegment, kEntry})) << c.what;
    for (size_t i = 0; i < result.fault.bytes.size(); ++i) {
      EXPECT_EQ(result.fault.bytes[i], i < c.code.size() ? c.code[i] : 0) << c.what << " " << i;
    }
    EXPECT_EQ(pc.state(), before) << c.what << ": nothing pushed, CS:IP at the instruction";
  }
}

TEST(Cpu, CoprocessorInstructionsChangeNothing) {
  Pc pc("no_coprocessor");
  RunToHalt(pc);
  EXPECT_EQ(pc.Result(0), 0x5A5A) << "FNSTSW stored a status: an FPU was found";
  EXPECT_EQ(pc.Result(1), 0x5A5A) << "FNSTCW";
  EXPECT_EQ(pc.state().ax, 0x1234) << "FNSTSW AX";
  EXPECT_EQ(pc.state().cx, 0xBEEF) << "an instruction's length was wrong";
}

TEST(Cpu, HltEndsTheRunAfterItAndTheNextRunGoesOn) {
  Pc pc(std::vector<uint8_t>{0x90, 0xF4, 0x40, 0xF4});  // NOP; HLT; INC AX; HLT
  RunResult result = pc.Run();
  EXPECT_EQ(result.reason, StopReason::kHalt);
  EXPECT_EQ(result.instructions, 2u);
  EXPECT_EQ(pc.state().ip, kEntry + 2);
  result = pc.Run();
  EXPECT_EQ(result.reason, StopReason::kHalt);
  EXPECT_EQ(pc.state().ax, 1);
  EXPECT_EQ(pc.state().ip, kEntry + 4);
}

TEST(Cpu, AddressesWrapAtOneMegabyte) {
  Pc pc("wrap");
  pc.memory.WriteByte({0x0000, 0x0001}, 0x77);
  RunToHalt(pc);
  EXPECT_EQ(pc.memory.ReadByte({0x0000, 0x0000}), 0xBB);
  EXPECT_EQ(pc.memory.ReadByte({0xF000, 0xFFFF}), 0xAA);
  EXPECT_EQ(pc.Result(0) & 0xFF, 0x77) << "FFFF:0011 is linear 1";
}

TEST(Cpu, ARunCutByItsBudgetResumesExactly) {
  constexpr uint64_t kTotal = 1001;
  Pc whole("spin");
  const RunResult one = whole.Run(kTotal);
  ASSERT_EQ(one.reason, StopReason::kBudget);
  ASSERT_EQ(one.instructions, kTotal);

  const std::vector<std::vector<uint64_t>> kSplits = {
      {1, 1000}, {333, 668}, {500, 0, 501}, {7, 7, 7, 980}};
  for (const auto& split : kSplits) {
    Pc cut("spin");
    for (uint64_t budget : split) {
      const RunResult part = cut.Run(budget);
      EXPECT_EQ(part.reason, StopReason::kBudget);
      EXPECT_EQ(part.instructions, budget);
    }
    EXPECT_EQ(cut.state(), whole.state()) << split[0];
    for (int i = 0; i < 128; ++i) ASSERT_EQ(cut.Result(i), whole.Result(i)) << split[0];
  }
}

TEST(Cpu, CodeTheHostWritesBetweenRunsIsWhatRuns) {
  Pc pc(std::vector<uint8_t>{0xF4, 0x40, 0xF4});  // HLT; INC AX; HLT
  RunToHalt(pc);
  const uint8_t replacement[] = {0xB8, 0x34, 0x12, 0xF4};  // MOV AX, 1234h; HLT
  pc.memory.Write({kSegment, kEntry + 1}, replacement, sizeof replacement);
  pc.cpu().CodeWritten(FarAddress{kSegment, kEntry + 1}.Linear(), sizeof replacement);
  RunToHalt(pc);
  EXPECT_EQ(pc.state().ax, 0x1234);
}

// Counts the reads it sees, and answers each with the byte the host puts
// there first.
class CountingWatcher : public ReadWatcher {
 public:
  CountingWatcher(RealModeMemory& memory, uint32_t linear) : memory_(memory), linear_(linear) {}
  void Read(uint32_t) override {
    ++reads;
    memory_.WriteByte({static_cast<uint16_t>(linear_ >> 4), static_cast<uint16_t>(linear_ & 15)},
                      0x42);
    if (stop) stop();
  }
  int reads = 0;
  std::function<void()> stop;

 private:
  RealModeMemory& memory_;
  uint32_t linear_;
};

TEST(Cpu, DataReadsThatTouchAWatchedRangeReachTheWatcherFirst) {
  // The range is DS:2000h-2003h.
  constexpr uint32_t kWatched = uint32_t{kSegment} * 16 + 0x2000;
  struct Case {
    const char* what;
    std::vector<uint8_t> code;  // then HLT
    int reads;
  };
  const Case kCases[] = {
      {"byte before", {0xA0, 0xFF, 0x1F}, 0},  // MOV AL, [1FFFh]
      {"word across the start", {0xA1, 0xFF, 0x1F}, 1},
      {"byte at the start", {0xA0, 0x00, 0x20}, 1},
      {"word at the end", {0xA1, 0x02, 0x20}, 1},
      {"byte after", {0xA0, 0x04, 0x20}, 0},
      {"write", {0xA2, 0x00, 0x20}, 0},                 // MOV [2000h], AL
      {"read and write", {0xFE, 0x06, 0x01, 0x20}, 1},  // INC BYTE [2001h]
      {"string read", {0xBE, 0x00, 0x20, 0xAC}, 1},     // MOV SI, 2000h; LODSB
  };
  for (const Case& c : kCases) {
    std::vector<uint8_t> code = c.code;
    code.push_back(0xF4);
    Pc pc(code);
    CountingWatcher watcher(pc.memory, kWatched);
    pc.cpu().WatchReads(kWatched, 4, &watcher);
    RunToHalt(pc);
    EXPECT_EQ(watcher.reads, c.reads) << c.what;
  }
}

TEST(Cpu, AWatcherUpdatesWhatIsReadAndMayStopTheRun) {
  constexpr uint32_t kWatched = uint32_t{kSegment} * 16 + 0x2000;
  // MOV AL, [2000h]; INC AX; HLT
  Pc pc(std::vector<uint8_t>{0xA0, 0x00, 0x20, 0x40, 0xF4});
  CountingWatcher watcher(pc.memory, kWatched);
  watcher.stop = [&] { pc.cpu().Stop(); };
  pc.cpu().WatchReads(kWatched, 4, &watcher);
  const RunResult result = pc.Run();
  EXPECT_EQ(result.reason, StopReason::kStopRequested);
  EXPECT_EQ(result.instructions, 1u);
  EXPECT_EQ(pc.state().ax & 0xFF, 0x42);
  const uint64_t before = pc.cpu().InstructionCount();
  pc.cpu().WatchReads(0, 0, nullptr);
  RunToHalt(pc);
  EXPECT_EQ(pc.cpu().InstructionCount() - before, 2u);
  EXPECT_EQ(pc.state().ax & 0xFF, 0x43);
}

TEST(Cpu, TheHostDeliversAHardwareInterruptOnlyWithIfSet) {
  constexpr uint8_t kTimer = 0x08;
  for (bool enabled : {true, false}) {
    Pc pc("hardware_interrupt", enabled ? kInterruptFlag | 0x0002 : 0x0002);
    RunToHalt(pc);
    const CpuState halted = pc.state();
    ASSERT_EQ(pc.cpu().DeliverHardwareInterrupt(kTimer), enabled);
    if (!enabled) {
      EXPECT_EQ(pc.state(), halted);
      continue;
    }
    const CpuState entered = pc.state();
    EXPECT_EQ(entered.cs, pc.memory.ReadWord({0, kTimer * 4 + 2}));
    EXPECT_EQ(entered.ip, pc.memory.ReadWord({0, kTimer * 4}));
    EXPECT_EQ(entered.flags & (kInterruptFlag | kTrapFlag), 0);
    EXPECT_EQ(entered.sp, halted.sp - 6);
    EXPECT_EQ(pc.memory.ReadWord({entered.ss, entered.sp}), halted.ip);
    EXPECT_EQ(pc.memory.ReadWord({entered.ss, static_cast<uint16_t>(entered.sp + 2)}), halted.cs);
    EXPECT_EQ(pc.memory.ReadWord({entered.ss, static_cast<uint16_t>(entered.sp + 4)}),
              halted.flags);
    // The handler runs, IRET goes back after the HLT, and the program halts again.
    RunToHalt(pc);
    EXPECT_EQ(pc.Result(0), 1);
    EXPECT_EQ(pc.state(), halted);
  }
}

}  // namespace
}  // namespace fossilkit::cpu
