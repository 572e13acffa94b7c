// SPDX-License-Identifier: MIT
// The services of one port, on the program thread.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <span>

#include "platform/driver/driver.h"
#include "platform/driver/port_status.h"
#include "platform/runtime/idle.h"
#include "platform/runtime/stop_request.h"

namespace fossilkit::driver {

using machine::CpuRegs;
using machine::FarAddress;

namespace {

using fossil_interface::kInfoRecordSize;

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
void Driver::WaitFor(Port& port, Ready ready) {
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
  runtime::ThrowIfStopRequested();
}

void Driver::SetLine(Port& port, uint8_t line_control) {
  port.line_control = line_control;
  const LineSettings settings = DecodeLineControl(line_control);
  port.rate.store(settings.rate, std::memory_order_relaxed);
  io_->Run([&port, settings] { port.backend->SetLine(settings); });
}

void Driver::SendWaiting(Port& port, uint8_t byte) {
  if (!port.output.Put(byte)) {
    io_->WakeNow();  // the buffer is full: once per buffer-full, not per character
    WaitFor(port, [&] { return port.output.Free() > 0; });
    port.output.Put(byte);
  }
  io_->Wake();
}

uint8_t Driver::ReceiveWaiting(Port& port) {
  if (port.input.Empty()) WaitFor(port, [&] { return !port.input.Empty(); });
  const uint8_t byte = port.input.Readable()[0];
  port.input.Consume(1);
  TookInput(port);
  return byte;
}

void Driver::TookInput(Port& port) { io_->TookInput(port); }

void Driver::Initialise(Port& port, CpuRegs& regs) {
  const bool end_break = port.break_on;
  io_->Run([&port, end_break] {
    port.backend->Activate();
    port.backend->SetDtr(true);
    if (end_break) port.backend->SetBreak(false);
  });
  port.dtr = true;
  port.break_on = false;
  port.shut_down = false;
  regs.ax = fossil_interface::kSignature;
  regs.set_bh(fossil_interface::kRevision);
  regs.set_bl(kHighestFunction);
}

void Driver::Release(Port& port) {
  const bool end_break = port.break_on;
  // DTR stays as it is: a program handing the line to the next one must
  // not hang up the caller.
  io_->Run([&port, end_break] {
    if (end_break) port.backend->SetBreak(false);
    port.backend->Shutdown();
  });
  port.break_on = false;
  port.shut_down = true;
}

void Driver::FlushOutput(Port& port) {
  // Sent means handed to the operating system, so a hang-up after this
  // loses nothing.
  io_->Wake();
  if (Unsent(port) != 0) WaitFor(port, [&] { return Unsent(port) == 0; });
}

uint16_t Driver::ReadBlock(Port& port, FarAddress into, uint16_t most) {
  // The count comes back in AX, which a program reads as signed.
  most = std::min(most, fossil_interface::kLargestCount);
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
  if (stored == 0) {
    runtime::NoteIdlePoll();
  } else {
    runtime::NoteBusyPoll();
    TookInput(port);
  }
  return stored;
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

uint16_t Driver::WriteBlock(Port& port, FarAddress from, uint16_t count) {
  count = std::min(count, fossil_interface::kLargestCount);  // as 18h's
  const machine::RealModeMemory& memory = pc_.memory();
  uint16_t taken = WriteThrough(port, from, count);
  if (taken == count && count != 0) {
    port.full_polls = 0;
    runtime::NoteBusyPoll();
    return taken;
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
  if (taken == 0 && count != 0) {
    runtime::NoteBusyPoll();
    io_->WakeNow();
    if (++port.full_polls >= kFullPollsBeforeWait) {
      port.full_polls = 0;
      WaitForRoom(port);
    }
    return 0;
  }
  port.full_polls = 0;
  if (taken == 0) {
    runtime::NoteIdlePoll();
  } else if (port.output.Free() == 0) {
    // The program will be back with the rest at once: do not let it wait
    // for the I/O thread's next look.
    runtime::NoteBusyPoll();
    io_->WakeNow();
  } else {
    runtime::NoteBusyPoll();
    io_->Wake();
  }
  return taken;
}

uint16_t Driver::FillInfo(Port& port, FarAddress into, uint16_t most) {
  uint8_t record[kInfoRecordSize];
  auto put_word = [&record](size_t at, size_t value) {
    const auto word = static_cast<uint16_t>(value);
    record[at] = static_cast<uint8_t>(word);
    record[at + 1] = static_cast<uint8_t>(word >> 8);
  };
  put_word(0, kInfoRecordSize);
  record[2] = fossil_interface::kRevision;
  record[3] = kDriverVersion;
  put_word(4, kDriverIdText.offset);
  put_word(6, kDriverIdText.segment);
  put_word(8, port.input.capacity());
  put_word(10, port.input.Free());
  put_word(12, port.output.capacity());
  put_word(14, port.output.capacity() - std::min(Unsent(port), port.output.capacity()));
  record[16] = console::kScreenColumns;
  record[17] = console::kScreenRows;
  record[18] = port.line_control;
  const uint16_t count = std::min(most, kInfoRecordSize);
  pc_.memory().Write(into, record, count);
  return count;
}

}  // namespace fossilkit::driver
