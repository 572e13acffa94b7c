#include "platform/driver/driver.h"

#include <cstdio>
#include <set>
#include <stdexcept>
#include <string>

#include "platform/console/bios_teletype.h"
#include "platform/driver/driver_trace.h"
#include "platform/runtime/idle.h"
#include "platform/runtime/runtime_error.h"
#include "platform/runtime/stop_request.h"

namespace fossilkit::driver {
namespace {

using machine::CpuRegs;
using machine::FarAddress;

constexpr size_t kLargestBuffer = 0xFFFF;  // the information record's words

// The vector as memory holds it. Read directly, not through the machine's
// ReadVector, whose count is the program's own reads.
FarAddress VectorInMemory(const machine::RealModeMemory& memory, uint8_t vector) {
  const FarAddress slot{0, static_cast<uint16_t>(vector * 4)};
  return FarAddress{memory.ReadWord(slot.Plus(2)), memory.ReadWord(slot)};
}

bool TakesPort(uint8_t ah) {
  switch (ah) {
    case 0x00: case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: case 0x06:
    case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0F: case 0x10:
    case 0x14: case 0x18: case 0x19: case 0x1A: case 0x1B:
      return true;
    default:
      return false;
  }
}

}  // namespace

Driver::Driver(machine::Machine& pc, console::ConsoleDevices& console, DriverConfig config)
    : pc_(pc), console_(console), trace_(std::move(config.trace)), epoch_(SteadyClock::now()),
      ansi_(console.screen) {
  std::set<uint16_t> numbers;
  for (PortConfig& p : config.ports) {
    const std::string name = "port " + std::to_string(p.number);
    if (!p.backend) throw std::invalid_argument(name + ": no line to connect it to");
    if (!numbers.insert(p.number).second) throw std::invalid_argument(name + ": listed twice");
    if (p.input_size == 0 || p.input_size > kLargestBuffer || p.output_size == 0 ||
        p.output_size > kLargestBuffer) {
      throw std::invalid_argument(name + ": buffer sizes must be 1 to 65535 bytes");
    }
    ports_.push_back(
        std::make_unique<Port>(p.number, std::move(p.backend), p.input_size, p.output_size));
    Port& port = *ports_.back();
    // 1Bh reports the rate the line is at until 00h sets one.
    if (const auto line = port.backend->CurrentLine()) port.line_control = EncodeLineControl(*line);
    port.carrier.store(port.backend->Carrier(), std::memory_order_relaxed);
  }
  std::vector<Port*> lines;
  for (auto& p : ports_) lines.push_back(p.get());
  io_ = std::make_unique<IoThread>(std::move(lines), trace_.get(), epoch_);
  io_->Start();
  stop_waker_ = runtime::AddStopWaker([this] {
    for (auto& p : ports_) p->changed.Notify();
  });

  WriteImage();
  replaced_entry_ = VectorInMemory(pc_.memory(), machine::kSerialVector);
  pc_.PlaceEntry(kDriverEntry, [this](CpuRegs& regs) { Call(regs); });
  pc_.WriteVector(machine::kSerialVector, kDriverEntry);
}

Driver::~Driver() {
  runtime::RemoveStopWaker(stop_waker_);
  io_->Stop([this] {
    for (auto& p : ports_) {
      if (p->shut_down) continue;
      try {
        p->backend->Shutdown();
      } catch (const std::exception& e) {
        // The run is over; say what could not be put back, and go on with
        // the other ports.
        std::fprintf(stderr, "fossilkit: port %u (%s): %s\n", unsigned{p->number},
                     p->backend->Describe().c_str(), e.what());
      }
    }
  });
  pc_.WriteVector(machine::kSerialVector, replaced_entry_);
  // A gate bound to this entry keeps calling it; from now on it reaches the
  // entry the driver replaced, as if the driver had never been there.
  machine::Machine& pc = pc_;
  const FarAddress replaced = replaced_entry_;
  pc_.PlaceEntry(kDriverEntry, [&pc, replaced](CpuRegs& regs) { pc.JumpTo(replaced, regs); });
}

void Driver::WriteImage() {
  machine::RealModeMemory& memory = pc_.memory();
  // A short jump over the signature, as a driver's entry begins.
  memory.WriteByte(kDriverEntry, 0xEB);
  memory.WriteByte(kDriverEntry.Plus(1), 0x07);
  memory.WriteWord(kDriverEntry.Plus(6), kFossilSignature);
  memory.WriteByte(kDriverEntry.Plus(8), kHighestFunction);
  const std::string id = kIdText;
  memory.Write(kDriverIdText, id.c_str(), id.size() + 1);
}

void Driver::Call(CpuRegs& regs) {
  runtime::ThrowIfStopRequested();
  if (!trace_) {
    Dispatch(regs);
    return;
  }
  const CpuRegs in = regs;
  try {
    Dispatch(regs);
  } catch (...) {
    trace_->Line(FormatCall(epoch_, in, nullptr));
    throw;
  }
  trace_->Line(FormatCall(epoch_, in, &regs));
}

Port* Driver::Find(uint16_t number) {
  for (auto& p : ports_) {
    if (p->number == number) return p.get();
  }
  return nullptr;
}

void Driver::Dispatch(CpuRegs& regs) {
  if (!TakesPort(regs.ah())) {
    ServeLocal(regs);
    return;
  }
  Port* port = Find(regs.dx);
  if (port == nullptr) {
    // Not ours: on to the entry we replaced, which answers as it always did.
    pc_.JumpTo(replaced_entry_, regs);
    return;
  }
  ServePort(*port, regs);
}

void Driver::ServePort(Port& port, CpuRegs& regs) {
  const uint8_t al = regs.al();
  switch (regs.ah()) {
    case 0x00:
      SetLine(port, al);
      regs.ax = StatusWord(port, false);
      break;
    case 0x01:
      SendWaiting(port, al);
      regs.ax = StatusWord(port, false);
      break;
    case 0x02:
      regs.ax = ReceiveWaiting(port);
      break;
    case 0x03: {
      const uint16_t status = StatusWord(port, true);
      if (port.last_status == status) {
        runtime::NoteIdlePoll();
      } else {
        runtime::NoteBusyPoll();
      }
      port.last_status = status;
      regs.ax = status;
      break;
    }
    case 0x04:
      Initialise(port, regs);
      break;
    case 0x05:
      Release(port);
      break;
    case 0x06: {
      const bool raise = (al & 1) != 0;
      port.dtr = raise;
      io_->Run([&port, raise] { port.backend->SetDtr(raise); });
      break;
    }
    case 0x08:
      FlushOutput(port);
      break;
    case 0x09:
      // The I/O thread consumes the output ring, so it is the one to empty
      // it, and what the line itself still holds goes with it.
      io_->Run([&port] {
        port.output.Discard();
        port.backend->DiscardUnsent();
      });
      break;
    case 0x0A:
      port.input.Discard();
      TookInput(port);
      break;
    case 0x0B:
      if (port.output.Put(al)) {
        io_->Wake();
        runtime::NoteBusyPoll();
        regs.ax = 1;
      } else {
        runtime::NoteIdlePoll();
        regs.ax = 0;
      }
      break;
    case 0x0C: {
      const std::span<const uint8_t> next = port.input.Readable();
      if (next.empty()) {
        runtime::NoteIdlePoll();
        regs.ax = 0xFFFF;
      } else {
        runtime::NoteBusyPoll();
        regs.ax = next[0];
      }
      break;
    }
    case 0x0F: {
      FlowControl flow;
      flow.xon_xoff_transmit = (al & 0x01) != 0;
      flow.rts_cts = (al & 0x02) != 0;
      flow.xon_xoff_receive = (al & 0x08) != 0;
      io_->Run([&port, flow] {
        Port::IoState& io = port.io;
        if (!flow.xon_xoff_transmit) io.held_by_xoff = false;
        // The far end was told to stop; tell it to go on before forgetting.
        if (!flow.xon_xoff_receive && io.sent_xoff) {
          io.sent_xoff = false;
          io.control_byte = kXon;
        }
        io.flow = flow;
        port.backend->SetFlowControl(flow);
      });
      break;
    }
    case 0x10: {
      const bool check = (al & 0x01) != 0;
      const bool hold = (al & 0x02) != 0;
      io_->Run([&port, check, hold] {
        port.io.ctrl_ck_check = check;
        port.io.transmitter_hold = hold;
      });
      regs.ax = port.ctrl_ck_seen.exchange(false, std::memory_order_acq_rel) ? 1 : 0;
      break;
    }
    case 0x14: {
      const bool on = (al & 1) != 0;
      io_->Run([&port, on] { port.io.watchdog = on; });
      break;
    }
    case 0x18:
      regs.ax = ReadBlock(port, FarAddress{regs.es, regs.di}, regs.cx);
      break;
    case 0x19:
      regs.ax = WriteBlock(port, FarAddress{regs.es, regs.di}, regs.cx);
      break;
    case 0x1A: {
      const bool on = (al & 1) != 0;
      port.break_on = on;
      io_->Run([&port, on] { port.backend->SetBreak(on); });
      break;
    }
    case 0x1B:
      regs.ax = FillInfo(port, FarAddress{regs.es, regs.di}, regs.cx);
      break;
    default:
      break;
  }
}

void Driver::ServeLocal(CpuRegs& regs) {
  console::TextScreen& screen = console_.screen;
  switch (regs.ah()) {
    case 0x0D: {
      const std::optional<uint16_t> key = console_.keyboard.Peek();
      if (key) {
        runtime::NoteBusyPoll();
      } else {
        console_.keyboard.ThrowIfExhausted();
        runtime::NoteIdlePoll();
      }
      regs.ax = key.value_or(0xFFFF);
      break;
    }
    case 0x0E:
      regs.ax = console_.keyboard.WaitTake();
      break;
    case 0x11:
      screen.SetCursor(regs.dh(), regs.dl());
      break;
    case 0x12:
      regs.dx = static_cast<uint16_t>(screen.cursor_row() << 8 | screen.cursor_column());
      break;
    case 0x13:
      ansi_.Write(regs.al());
      break;
    case 0x15:
      console::BiosTeletype(screen, regs.al());
      break;
    case 0x17:
      // The hosted PC has nothing to restart: the run ends with the status
      // that tells the launcher which start the program asked for.
      if (regs.al() == 0x00) {
        runtime::EndProgram(runtime::kExitColdBoot, "Cold boot requested through the FOSSIL driver");
      }
      if (regs.al() == 0x01) {
        runtime::EndProgram(runtime::kExitWarmBoot, "Warm boot requested through the FOSSIL driver");
      }
      break;
    default:
      // Functions this driver does not have return with the registers as
      // they came, as the BIOS does for its unknown functions.
      break;
  }
}

}  // namespace fossilkit::driver
