// SPDX-License-Identifier: MIT
#include "platform/driver/driver.h"

#include <cstdio>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>

#include "platform/console/bios_teletype.h"
#include "platform/driver/driver_trace.h"
#include "platform/driver/port_status.h"
#include "platform/runtime/idle.h"
#include "platform/runtime/runtime_error.h"
#include "platform/runtime/stop_request.h"

namespace fossilkit::driver {
namespace {

using machine::CpuRegs;
using machine::FarAddress;

constexpr size_t kLargestBuffer = fossil_interface::kLargestCount;  // 1Bh's signed words

// The vector as memory holds it. Read directly, not through the machine's
// ReadVector, whose count is the program's own reads.
FarAddress VectorInMemory(const machine::RealModeMemory& memory, uint8_t vector) {
  const FarAddress slot{0, static_cast<uint16_t>(vector * 4)};
  return FarAddress{memory.ReadWord(slot.Plus(2)), memory.ReadWord(slot)};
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
      throw std::invalid_argument(name + ": buffer sizes must be 1 to 32767 bytes");
    }
    ports_.push_back(
        std::make_unique<Port>(p.number, std::move(p.backend), p.input_size, p.output_size));
    Port& port = *ports_.back();
    // 1Bh reports the rate the line is at until 00h sets one.
    const std::optional<LineSettings> line = port.backend->CurrentLine();
    if (line) port.line_control = EncodeLineControl(*line);
    port.rate.store(line ? line->rate : DecodeLineControl(port.line_control).rate, std::memory_order_relaxed);
    port.carrier.store(port.backend->Carrier(), std::memory_order_relaxed);
  }
  std::vector<Port*> lines;
  for (auto& p : ports_) {
    lines.push_back(p.get());
    if (p->number >= port_index_.size()) port_index_.resize(p->number + 1u, nullptr);
    port_index_[p->number] = p.get();
  }
  io_ = std::make_unique<IoThread>(std::move(lines), trace_.get(), epoch_);
  io_->Start();
  stop_waker_ = runtime::AddStopWaker([this] {
    for (auto& p : ports_) p->changed.Notify();
  });

  WriteImage();
  replaced_entry_ = VectorInMemory(pc_.memory(), machine::kSerialVector);
  pc_.PlaceEntry(kDriverEntry, machine::HostEntry::Of<&Driver::Call>(*this));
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
  pc_.PlaceFarJump(kDriverEntry, replaced_entry_);
}

std::vector<PortFacts> Driver::Facts() const {
  std::vector<PortFacts> facts;
  for (const auto& p : ports_) {
    facts.push_back({p->number, p->where, p->carrier.load(std::memory_order_relaxed),
                     p->rate.load(std::memory_order_relaxed), p->received.load(std::memory_order_relaxed),
                     p->sent.load(std::memory_order_relaxed)});
  }
  return facts;
}

void Driver::WriteImage() {
  machine::RealModeMemory& memory = pc_.memory();
  // A short jump over the signature, as a driver's entry begins.
  memory.WriteByte(kDriverEntry, 0xEB);
  memory.WriteByte(kDriverEntry.Plus(1), 0x07);
  memory.WriteWord(kDriverEntry.Plus(6), fossil_interface::kSignature);
  memory.WriteByte(kDriverEntry.Plus(8), kHighestFunction);
  const std::string id = kIdText;
  memory.Write(kDriverIdText, id.c_str(), id.size() + 1);
}

void Driver::Call(CpuRegs& regs) {
  runtime::ThrowIfStopRequested();
  if (trace_) {
    CallTraced(regs);
    return;
  }
  Dispatch(regs);
}

void Driver::CallTraced(CpuRegs& regs) {
  const CpuRegs in = regs;
  try {
    Dispatch(regs);
  } catch (...) {
    trace_->Line(FormatCall(epoch_, ServiceName(in.ah()), in, nullptr));
    throw;
  }
  trace_->Line(FormatCall(epoch_, ServiceName(in.ah()), in, &regs));
}

namespace {
constexpr bool kPort = true;
constexpr bool kLocal = false;
}  // namespace

// Functions this driver does not have (07h, 16h) have no `serve`: they return
// with the registers as they came, as the BIOS does for its unknown functions.
constexpr Driver::Service Driver::kServices[kHighestFunction + 1] = {
    {fossil_interface::kSetLine, "set line", kPort,
     [](Driver& d, Port* port, CpuRegs& regs) {
       d.SetLine(*port, regs.al());
       regs.ax = StatusWord(*port, false);
     }},
    {fossil_interface::kSendWaiting, "send wait", kPort,
     [](Driver& d, Port* port, CpuRegs& regs) {
       d.SendWaiting(*port, regs.al());
       regs.ax = StatusWord(*port, false);
     }},
    {fossil_interface::kReceiveWaiting, "receive wait", kPort,
     [](Driver& d, Port* port, CpuRegs& regs) { regs.ax = d.ReceiveWaiting(*port); }},
    {fossil_interface::kStatus, "status", kPort,
     [](Driver&, Port* port, CpuRegs& regs) {
       const uint16_t status = StatusWord(*port, true);
       if (port->last_status == status) {
         runtime::NoteIdlePoll();
       } else {
         runtime::NoteBusyPoll();
       }
       port->last_status = status;
       regs.ax = status;
     }},
    {fossil_interface::kInitialise, "init", kPort, [](Driver& d, Port* port, CpuRegs& regs) { d.Initialise(*port, regs); }},
    {fossil_interface::kDeinitialise, "deinit", kPort, [](Driver& d, Port* port, CpuRegs&) { d.Release(*port); }},
    {fossil_interface::kDtr, "dtr", kPort,
     [](Driver& d, Port* port, CpuRegs& regs) {
       const bool raise = (regs.al() & 1) != 0;
       port->dtr = raise;
       d.io_->Run([port, raise] { port->backend->SetDtr(raise); });
     }},
    {0x07, nullptr, kLocal, nullptr},
    {fossil_interface::kFlushOutput, "flush", kPort, [](Driver& d, Port* port, CpuRegs&) { d.FlushOutput(*port); }},
    {fossil_interface::kPurgeOutput, "purge output", kPort,
     [](Driver& d, Port* port, CpuRegs&) {
       // The I/O thread consumes the output ring, so it is the one to empty
       // it, and what the line itself still holds goes with it.
       d.io_->Run([port] {
         port->output.Discard();
         port->backend->DiscardUnsent();
       });
     }},
    {fossil_interface::kPurgeInput, "purge input", kPort,
     [](Driver& d, Port* port, CpuRegs&) {
       port->input.Discard();
       d.TookInput(*port);
     }},
    {fossil_interface::kSendNoWait, "send", kPort,
     [](Driver& d, Port* port, CpuRegs& regs) {
       if (port->output.Put(regs.al())) {
         d.io_->Wake();
         runtime::NoteBusyPoll();
         regs.ax = 1;
       } else {
         runtime::NoteIdlePoll();
         regs.ax = 0;
       }
     }},
    {fossil_interface::kPeek, "peek", kPort,
     [](Driver&, Port* port, CpuRegs& regs) {
       const std::span<const uint8_t> next = port->input.Readable();
       if (next.empty()) {
         runtime::NoteIdlePoll();
         regs.ax = fossil_interface::kNothingWaiting;
       } else {
         runtime::NoteBusyPoll();
         regs.ax = next[0];
       }
     }},
    {fossil_interface::kKeyPeek, "key peek", kLocal,
     [](Driver& d, Port*, CpuRegs& regs) {
       const std::optional<uint16_t> key = d.console_.keyboard.Peek();
       if (key) {
         runtime::NoteBusyPoll();
       } else {
         d.console_.keyboard.ThrowIfExhausted();
         runtime::NoteIdlePoll();
       }
       regs.ax = key.value_or(fossil_interface::kNothingWaiting);
     }},
    {fossil_interface::kKeyWait, "key wait", kLocal,
     [](Driver& d, Port*, CpuRegs& regs) { regs.ax = d.console_.keyboard.WaitTake(); }},
    {fossil_interface::kFlowControl, "flow", kPort,
     [](Driver& d, Port* port, CpuRegs& regs) {
       const uint8_t al = regs.al();
       FlowControl flow;
       flow.xon_xoff_transmit = (al & fossil_interface::kFlowXonXoffTransmit) != 0;
       flow.rts_cts = (al & fossil_interface::kFlowRtsCts) != 0;
       flow.xon_xoff_receive = (al & fossil_interface::kFlowXonXoffReceive) != 0;
       d.io_->Run([port, flow] {
         Port::IoState& io = port->io;
         if (!flow.xon_xoff_transmit) io.held_by_xoff = false;
         // The far end was told to stop; tell it to go on before forgetting.
         if (!flow.xon_xoff_receive && io.sent_xoff) {
           io.sent_xoff = false;
           io.control_byte = kXon;
         }
         io.flow = flow;
         port->backend->SetFlowControl(flow);
       });
     }},
    {fossil_interface::kCtrlCK, "ctrl-c/k", kPort,
     [](Driver& d, Port* port, CpuRegs& regs) {
       const bool check = (regs.al() & fossil_interface::kCtrlCKCheck) != 0;
       const bool hold = (regs.al() & fossil_interface::kTransmitterHold) != 0;
       d.io_->Run([port, check, hold] {
         port->io.ctrl_ck_check = check;
         port->io.transmitter_hold = hold;
       });
       regs.ax = port->ctrl_ck_seen.exchange(false, std::memory_order_acq_rel) ? 1 : 0;
     }},
    {fossil_interface::kSetCursor, "set cursor", kLocal,
     [](Driver& d, Port*, CpuRegs& regs) { d.console_.screen.SetCursor(regs.dh(), regs.dl()); }},
    {fossil_interface::kReadCursor, "read cursor", kLocal,
     [](Driver& d, Port*, CpuRegs& regs) {
       const console::TextScreen& screen = d.console_.screen;
       regs.dx = static_cast<uint16_t>(screen.cursor_row() << 8 | screen.cursor_column());
     }},
    {fossil_interface::kAnsiWrite, "ansi write", kLocal, [](Driver& d, Port*, CpuRegs& regs) { d.ansi_.Write(regs.al()); }},
    {fossil_interface::kWatchdog, "watchdog", kPort,
     [](Driver& d, Port* port, CpuRegs& regs) {
       const bool on = (regs.al() & 1) != 0;
       d.io_->Run([port, on] { port->io.watchdog = on; });
     }},
    {fossil_interface::kBiosWrite, "bios write", kLocal,
     [](Driver& d, Port*, CpuRegs& regs) { console::BiosTeletype(d.console_.screen, regs.al()); }},
    {0x16, nullptr, kLocal, nullptr},
    {fossil_interface::kReboot, "reboot", kLocal,
     [](Driver&, Port*, CpuRegs& regs) {
       // The hosted PC has nothing to restart: the run ends with the status
       // that tells the launcher which start the program asked for.
       if (regs.al() == fossil_interface::kColdBoot) {
         runtime::EndProgram(runtime::kExitColdBoot, "Cold boot requested through the FOSSIL driver");
       }
       if (regs.al() == fossil_interface::kWarmBoot) {
         runtime::EndProgram(runtime::kExitWarmBoot, "Warm boot requested through the FOSSIL driver");
       }
     }},
    {fossil_interface::kReadBlock, "read block", kPort,
     [](Driver& d, Port* port, CpuRegs& regs) {
       regs.ax = d.ReadBlock(*port, FarAddress{regs.es, regs.di}, regs.cx);
     }},
    {fossil_interface::kWriteBlock, "write block", kPort,
     [](Driver& d, Port* port, CpuRegs& regs) {
       regs.ax = d.WriteBlock(*port, FarAddress{regs.es, regs.di}, regs.cx);
     }},
    {fossil_interface::kBreak, "break", kPort,
     [](Driver& d, Port* port, CpuRegs& regs) {
       const bool on = (regs.al() & 1) != 0;
       port->break_on = on;
       d.io_->Run([port, on] { port->backend->SetBreak(on); });
     }},
    {fossil_interface::kDriverInfo, "info", kPort,
     [](Driver& d, Port* port, CpuRegs& regs) {
       regs.ax = d.FillInfo(*port, FarAddress{regs.es, regs.di}, regs.cx);
     }},
};

const char* Driver::ServiceName(uint8_t ah) {
  if (ah <= kHighestFunction && kServices[ah].name != nullptr) return kServices[ah].name;
  return "unknown";
}

void Driver::Dispatch(CpuRegs& regs) {
  static_assert(
      [] {
        for (size_t i = 0; i < std::size(kServices); ++i) {
          if (kServices[i].function != i) return false;
        }
        return true;
      }(),
      "each service row sits at its own function number");
  const uint8_t ah = regs.ah();
  if (ah > kHighestFunction) return;
  const Service& service = kServices[ah];
  if (service.serve == nullptr) return;
  Port* port = nullptr;
  if (service.takes_port) {
    port = Find(regs.dx);
    if (port == nullptr) {
      // Not ours: on to the entry we replaced, which answers as it always did.
      pc_.JumpTo(replaced_entry_, regs);
      return;
    }
  }
  service.serve(*this, port, regs);
}

}  // namespace fossilkit::driver
