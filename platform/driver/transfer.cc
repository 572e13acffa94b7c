// SPDX-License-Identifier: MIT
// Character and block transfer: the services that move the program's bytes
// through a port's buffers (01h to 03h, 08h to 0Ch, 18h, 19h).
#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <span>

#include "platform/driver/driver.h"
#include "platform/driver/port_status.h"
#include "platform/runtime/stop_request.h"

namespace fossilkit::driver {

using machine::CpuRegs;
using machine::FarAddress;

namespace {

// A block at least this long that finds nothing queued is written straight
// to the line, from the program's memory and on its thread, when nothing
// holds output back: no copy, no hand-off to the I/O thread. Shorter blocks
// go through the output buffer, whose bytes the I/O thread gathers into
// fewer writes. Measured on loopback TCP and a pty, blocks of 4 KiB move as
// fast either way; 32 KiB blocks twice as fast or more written straight.
constexpr uint16_t kWriteThroughMinimum = 4096;

// A block write that finds the output full is back-pressure: the line is
// behind, the program is not idle. It may ask again at once this many times;
// then it waits for the I/O thread to make room (never longer than
// kRoomWaitLimit, the bound a poll loop's idle sleep has too), so it neither
// sleeps past the moment there is room nor spins on a slow line.
constexpr int kFullPollsBeforeWait = 200;
constexpr auto kRoomWaitLimit = std::chrono::milliseconds(1);

void WaitForRoom(Port& port) {
  // The I/O thread notifies `changed` whenever it takes output.
  const auto deadline = std::chrono::steady_clock::now() + kRoomWaitLimit;
  const runtime::EventCount::Key key = port.changed.PrepareWait();
  if (port.output.Free() > 0 || runtime::StopRequested()) {
    port.changed.CancelWait(key);
    return;
  }
  if (!port.changed.WaitUntil(key, deadline)) port.changed.CancelWait(key);
}

}  // namespace

template <typename Ready>
bool Driver::WaitFor(Port& port, Ready ready) {
  // Announced before each look, so a change the I/O thread makes after the
  // look wakes this wait (and a stop request notifies `changed` too).
  while (true) {
    const runtime::EventCount::Key key = port.changed.PrepareWait();
    if (ready() || runtime::StopRequested()) {
      port.changed.CancelWait(key);
      break;
    }
    port.changed.Wait(key);
  }
  return !runtime::EndIfStopRequested();
}

void Driver::SendWaiting(Port& port, CpuRegs& regs) {
  const uint8_t byte = regs.al();
  if (!port.output.Put(byte)) {
    io_->WakeNow(port);  // the buffer is full: once per buffer-full, not per character
    if (!WaitFor(port, [&] { return port.output.Free() > 0; })) return;
    port.output.Put(byte);
  }
  io_->Wake(port);
  regs.ax = StatusWord(port, false);
}

void Driver::ReceiveWaiting(Port& port, CpuRegs& regs) {
  if (port.input.Empty() && !WaitFor(port, [&] { return !port.input.Empty(); })) return;
  const uint8_t byte = port.input.Readable()[0];
  port.input.Consume(1);
  TookInput(port);
  regs.ax = byte;
}

bool Driver::Status(Port& port, CpuRegs& regs) {
  // A poll finds something when the word changed since the last one.
  const uint16_t status = StatusWord(port, true);
  const bool changed = status != port.last_status;
  port.last_status = status;
  regs.ax = status;
  return changed;
}

void Driver::TookInput(Port& port) { io_->TookInput(port); }

void Driver::FlushOutput(Port& port, CpuRegs&) {
  // Sent means handed to the operating system, so a hang-up after this
  // loses nothing.
  io_->Wake(port);
  if (Unsent(port) != 0 && !WaitFor(port, [&] { return Unsent(port) == 0; })) return;
}

void Driver::PurgeOutput(Port& port, CpuRegs&) {
  // The I/O thread consumes the output ring, so it is the one to empty it,
  // and what the line itself still holds goes with it.
  io_->Run([&port] {
    port.output.Discard();
    port.backend->DiscardUnsent();
  });
}

void Driver::PurgeInput(Port& port, CpuRegs&) {
  port.input.Discard();
  TookInput(port);
}

bool Driver::SendNoWait(Port& port, CpuRegs& regs) {
  const bool taken = port.output.Put(regs.al());
  if (taken) io_->Wake(port);
  regs.ax = taken ? 1 : 0;
  return taken;
}

bool Driver::Peek(Port& port, CpuRegs& regs) {
  const std::span<const uint8_t> next = port.input.Readable();
  regs.ax = next.empty() ? fossil_interface::kNothingWaiting : next[0];
  return !next.empty();
}

bool Driver::ReadBlock(Port& port, CpuRegs& regs) {
  const FarAddress into{regs.es, regs.di};
  // The count comes back in AX, which a program reads as signed.
  const uint16_t most = std::min(regs.cx, fossil_interface::kLargestCount);
  machine::RealModeMemory& memory = pc_.memory();
  uint16_t stored = 0;
  while (stored < most) {
    const std::span<const uint8_t> ready = port.input.Readable();
    if (ready.empty()) break;
    const size_t count = std::min<size_t>(ready.size(), most - stored);
    memory.Write(into.Plus(stored), ready.data(), count);
    port.input.Consume(count);
    stored = static_cast<uint16_t>(stored + count);
  }
  if (stored != 0) TookInput(port);
  regs.ax = stored;
  return stored != 0;
}

uint16_t Driver::WriteThrough(Port& port, FarAddress from, uint16_t count) {
  if (count < kWriteThroughMinimum || trace_ != nullptr || !port.output.Empty()) return 0;
  const std::span<const uint8_t> bytes = pc_.memory().Contiguous(from, count);
  if (bytes.empty()) return 0;
  const std::unique_lock serving(port.serving, std::try_to_lock);
  if (!serving.owns_lock()) return 0;
  const Port::IoState& io = port.io;
  if (io.failed || io.transmitter_hold || io.held_by_xoff || io.control_byte) return 0;
  const size_t written = port.backend->WriteNow(bytes);
  port.sent.fetch_add(written, std::memory_order_relaxed);
  return static_cast<uint16_t>(written);
}

bool Driver::WriteBlock(Port& port, CpuRegs& regs) {
  const FarAddress from{regs.es, regs.di};
  const uint16_t count = std::min(regs.cx, fossil_interface::kLargestCount);  // as 18h's
  const machine::RealModeMemory& memory = pc_.memory();
  uint16_t taken = WriteThrough(port, from, count);
  if (taken == count && count != 0) {
    port.full_polls = 0;
    regs.ax = taken;
    return true;
  }
  uint8_t chunk[1024];
  while (taken < count) {
    size_t want = std::min(size_t{count} - taken, port.output.Free());
    if (want == 0) break;
    std::span<const uint8_t> piece = memory.Contiguous(from.Plus(taken), want);
    if (piece.empty()) {
      // The block wraps its segment: copied out a piece at a time.
      want = std::min(want, sizeof chunk);
      memory.Read(from.Plus(taken), chunk, want);
      piece = std::span<const uint8_t>(chunk, want);
    }
    port.output.Write(piece);
    taken = static_cast<uint16_t>(taken + want);
  }
  regs.ax = taken;
  if (count == 0) {
    port.full_polls = 0;
    return false;
  }
  if (taken == 0) {
    // Full: back-pressure, a poll that found the line behind, not an idle one.
    io_->WakeNow(port);
    if (++port.full_polls >= kFullPollsBeforeWait) {
      port.full_polls = 0;
      WaitForRoom(port);
    }
    return true;
  }
  port.full_polls = 0;
  if (port.output.Free() == 0) {
    // The program will be back with the rest at once: do not let it wait
    // for the I/O thread's next look.
    io_->WakeNow(port);
  } else {
    io_->Wake(port);
  }
  return true;
}

}  // namespace fossilkit::driver
