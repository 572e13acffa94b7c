// SPDX-License-Identifier: MIT
#include "platform/driver/driver.h"

#include <cstdio>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/driver/driver_trace.h"
#include "platform/runtime/idle.h"
#include "platform/runtime/pending_end.h"
#include "platform/runtime/stop_request.h"

namespace fossilkit::driver {
namespace {

using machine::CpuRegs;
using machine::FarAddress;

constexpr size_t kLargestBuffer = fossil_interface::kLargestCount;  // 1Bh's signed words

}  // namespace

Driver::Driver(machine::Machine& pc, console::ConsoleDevices& console, DriverConfig config)
    : pc_(pc),
      console_(console),
      trace_(std::move(config.trace)),
      epoch_(SteadyClock::now()),
      trace_time_(config.trace_time),
      trace_what_(config.trace_what),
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
    port.rate.store(line ? line->rate : DecodeLineControl(port.line_control).rate,
                    std::memory_order_relaxed);
    port.carrier.store(port.backend->Carrier(), std::memory_order_relaxed);
  }
  std::vector<Port*> lines;
  for (auto& p : ports_) {
    lines.push_back(p.get());
    if (p->number >= port_index_.size()) port_index_.resize(p->number + 1u, nullptr);
    port_index_[p->number] = p.get();
  }
  io_ = std::make_unique<IoThread>(std::move(lines), trace_what_.bytes ? trace_.get() : nullptr,
                                   epoch_, trace_time_);
  io_->Start();
  stop_waker_ = runtime::AddStopWaker([this] {
    for (auto& p : ports_) p->changed.Notify();
  });

  WriteImage();
  replaced_entry_ = pc_.ReadVector(machine::kSerialVector);
  pc_.PlaceEntry(kDriverEntry, machine::HostEntry::Of<&Driver::Call>(*this));
  pc_.WriteVector(machine::kSerialVector, kDriverEntry);
}

Driver::~Driver() {
  if (trace_) {
    std::vector<std::string> lines;
    traced_calls_.Flush(lines);
    for (std::string& line : lines) trace_->Line(std::move(line));
  }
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
                     p->rate.load(std::memory_order_relaxed),
                     p->received.load(std::memory_order_relaxed),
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
  if (runtime::EndIfStopRequested()) return;
  if (trace_ && trace_what_.calls) {
    CallTraced(regs);
    return;
  }
  Dispatch(regs);
}

namespace {

// The program's byte a call hands over or takes, which the port's own trace
// lines show as it crosses the line.
CarriedByte CarriedByteOf(uint8_t function) {
  switch (function) {
    case fossil_interface::kSendWaiting:
    case fossil_interface::kSendNoWait:
    case fossil_interface::kAnsiWrite:
    case fossil_interface::kBiosWrite:
      return CarriedByte::kInAl;
    case fossil_interface::kReceiveWaiting:
    case fossil_interface::kPeek:
      return CarriedByte::kOutAl;
    default:
      return CarriedByte::kNone;
  }
}

}  // namespace

void Driver::CallTraced(CpuRegs& regs) {
  const CpuRegs in = regs;
  const auto trace = [&](const CpuRegs* out) {
    const char* name = ServiceName(in.ah());
    std::vector<std::string> lines;
    traced_calls_.Add(TraceStamp(epoch_, trace_time_),
                      FormatCall(name, in, out, CarriedByteOf(in.ah())), FormatCall(name, in, out),
                      lines);
    for (std::string& line : lines) trace_->Line(std::move(line));
  };
  try {
    Dispatch(regs);
  } catch (...) {
    trace(nullptr);
    throw;
  }
  // A call that ended the program returns nothing to it.
  trace(runtime::ProgramEndPending() ? nullptr : &regs);
}

namespace {
constexpr bool kPort = true;
constexpr bool kLocal = false;
constexpr bool kPoll = true;
constexpr bool kCall = false;
}  // namespace

template <auto body>
constexpr Driver::Body Driver::Serve() {
  using Member = decltype(body);
  if constexpr (std::is_invocable_v<Member, Driver&, Port&, CpuRegs&>) {
    if constexpr (std::is_same_v<std::invoke_result_t<Member, Driver&, Port&, CpuRegs&>, bool>) {
      return {
          [](Driver& d, Port* port, CpuRegs& regs) { runtime::NotePoll((d.*body)(*port, regs)); },
          kPort, kPoll};
    } else {
      return {[](Driver& d, Port* port, CpuRegs& regs) { (d.*body)(*port, regs); }, kPort, kCall};
    }
  } else {
    static_assert(std::is_invocable_v<Member, Driver&, CpuRegs&>,
                  "a service's body takes (Port&, CpuRegs&) or (CpuRegs&)");
    if constexpr (std::is_same_v<std::invoke_result_t<Member, Driver&, CpuRegs&>, bool>) {
      return {[](Driver& d, Port*, CpuRegs& regs) { runtime::NotePoll((d.*body)(regs)); }, kLocal,
              kPoll};
    } else {
      return {[](Driver& d, Port*, CpuRegs& regs) { (d.*body)(regs); }, kLocal, kCall};
    }
  }
}

// The table names a service; its body is a member of Driver in the file of
// its group, the groups the library's functions have: port setup and line
// control (port_setup.cc), character and block transfer (transfer.cc),
// driver information (driver_info.cc), and the local keyboard, screen and
// reboot services (local_services.cc).
//
// A poll is a property of its row: its body answers whether it found
// something, and the entry Serve makes for it, the one place that judges,
// tells the idle processor (no body calls it), so a program that polls in a
// loop sleeps while its polls keep finding nothing. The entry judges, not
// Dispatch after the call: Dispatch ends in a jump to the entry, which a
// status poll measurably needs.
//
// Functions this driver does not have (07h, 16h) have no body: they return
// with the registers as they came, as the BIOS does for its unknown functions.
constexpr Driver::Service Driver::kServices[kHighestFunction + 1] = {
    {fossil_interface::kSetLine, "set line", kPort, kCall, Serve<&Driver::SetLine>()},
    {fossil_interface::kSendWaiting, "send wait", kPort, kCall, Serve<&Driver::SendWaiting>()},
    {fossil_interface::kReceiveWaiting, "receive wait", kPort, kCall,
     Serve<&Driver::ReceiveWaiting>()},
    {fossil_interface::kStatus, "status", kPort, kPoll, Serve<&Driver::Status>()},
    {fossil_interface::kInitialise, "init", kPort, kCall, Serve<&Driver::Initialise>()},
    {fossil_interface::kDeinitialise, "deinit", kPort, kCall, Serve<&Driver::Deinitialise>()},
    {fossil_interface::kDtr, "dtr", kPort, kCall, Serve<&Driver::SetDtr>()},
    {0x07, nullptr, kLocal, kCall, {}},
    {fossil_interface::kFlushOutput, "flush", kPort, kCall, Serve<&Driver::FlushOutput>()},
    {fossil_interface::kPurgeOutput, "purge output", kPort, kCall, Serve<&Driver::PurgeOutput>()},
    {fossil_interface::kPurgeInput, "purge input", kPort, kCall, Serve<&Driver::PurgeInput>()},
    {fossil_interface::kSendNoWait, "send", kPort, kPoll, Serve<&Driver::SendNoWait>()},
    {fossil_interface::kPeek, "peek", kPort, kPoll, Serve<&Driver::Peek>()},
    {fossil_interface::kKeyPeek, "key peek", kLocal, kPoll, Serve<&Driver::KeyPeek>()},
    {fossil_interface::kKeyWait, "key wait", kLocal, kCall, Serve<&Driver::KeyWait>()},
    {fossil_interface::kFlowControl, "flow", kPort, kCall, Serve<&Driver::SetFlowControl>()},
    {fossil_interface::kCtrlCK, "ctrl-c/k", kPort, kCall, Serve<&Driver::CtrlCK>()},
    {fossil_interface::kSetCursor, "set cursor", kLocal, kCall, Serve<&Driver::SetCursor>()},
    {fossil_interface::kReadCursor, "read cursor", kLocal, kCall, Serve<&Driver::ReadCursor>()},
    {fossil_interface::kAnsiWrite, "ansi write", kLocal, kCall, Serve<&Driver::AnsiWrite>()},
    {fossil_interface::kWatchdog, "watchdog", kPort, kCall, Serve<&Driver::SetWatchdog>()},
    {fossil_interface::kBiosWrite, "bios write", kLocal, kCall, Serve<&Driver::BiosWrite>()},
    {0x16, nullptr, kLocal, kCall, {}},
    {fossil_interface::kReboot, "reboot", kLocal, kCall, Serve<&Driver::Reboot>()},
    {fossil_interface::kReadBlock, "read block", kPort, kPoll, Serve<&Driver::ReadBlock>()},
    {fossil_interface::kWriteBlock, "write block", kPort, kPoll, Serve<&Driver::WriteBlock>()},
    {fossil_interface::kBreak, "break", kPort, kCall, Serve<&Driver::SetBreak>()},
    {fossil_interface::kDriverInfo, "info", kPort, kCall, Serve<&Driver::DriverInfo>()},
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
  static_assert(
      [] {
        for (const Service& service : kServices) {
          const Body& body = service.body;
          if (body.takes_port != service.takes_port || body.poll != service.poll) return false;
        }
        return true;
      }(),
      "a row says what its body is: over a port or not, a poll or not");
  const uint8_t ah = regs.ah();
  if (ah > kHighestFunction) return;
  const Service& service = kServices[ah];
  if (service.body.serve == nullptr) return;
  Port* port = nullptr;
  if (service.takes_port) {
    port = Find(regs.dx);
    if (port == nullptr) {
      // Not ours: on to the entry we replaced, which answers as it always did.
      pc_.JumpTo(replaced_entry_, regs);
      return;
    }
  }
  service.body.serve(*this, port, regs);
}

}  // namespace fossilkit::driver
