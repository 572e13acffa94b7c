// SPDX-License-Identifier: MIT
// One port of the resident driver: its line, its two rings and its state.
//
// Who owns what:
// - program thread (the services): `line_control`, `last_status`, `dtr`,
//   `break_on`, `shut_down`; it produces into `output` and consumes `input`;
// - I/O thread: the backend itself and `io` (flow and hold state, the
//   control byte waiting to go out); it produces into `input` and consumes
//   `output`;
// - shared: the atomics below, each saying who publishes it.
// Control changes reach the I/O thread's side only through its command
// queue. The one exception is `serving`: the I/O thread holds it whenever it
// works on the port's line, and a program thread that takes it while it is
// free may read `io` and write straight to the line (Backend::WriteNow).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/driver/backend.h"
#include "platform/driver/ring_buffer.h"
#include "platform/runtime/event_count.h"

namespace fossilkit::driver {

inline constexpr uint8_t kXon = 0x11;
inline constexpr uint8_t kXoff = 0x13;
inline constexpr uint8_t kCtrlC = 0x03;
inline constexpr uint8_t kCtrlK = 0x0B;

// The line-control byte a port starts with when its line has no settings of
// its own (Backend::CurrentLine): 19200 bit/s, 8N1, which is also what such a
// backend assumes until service 00h sets it.
inline constexpr uint8_t kInitialLineControl = 0x03;

struct Port {
  Port(uint16_t port_number, std::unique_ptr<Backend> line, size_t input_size, size_t output_size)
      : number(port_number),
        backend(std::move(line)),
        backend_unsent(backend->UnsentCount()),
        where(backend->Describe()),
        input(input_size),
        output(output_size) {}

  const uint16_t number;
  const std::unique_ptr<Backend> backend;
  // The backend's published count of bytes it still holds (Backend::
  // UnsentCount), or nullptr: the status word reads it on every poll.
  const std::atomic<size_t>* const backend_unsent;
  // The line as Describe told it when the port was made (it never changes).
  const std::string where;
  RingBuffer input;   // I/O thread produces, program consumes
  RingBuffer output;  // program produces, I/O thread consumes

  // Program thread only.
  uint8_t line_control = kInitialLineControl;
  std::optional<uint16_t> last_status;  // what the previous 03h returned
  bool dtr = false;
  bool break_on = false;
  bool shut_down = false;  // by 05h, and not opened again since
  int full_polls = 0;      // 19h calls in a row that found the output full

  // I/O thread only.
  struct IoState {
    FlowControl flow;
    bool ctrl_ck_check = false;
    bool transmitter_hold = false;        // 10h bit 1
    bool held_by_xoff = false;            // a received XOFF, waiting for XON
    bool sent_xoff = false;               // our XOFF is out; XON once input drains
    std::optional<uint8_t> control_byte;  // XON or XOFF to send before data
    bool watchdog = false;
    bool failed = false;  // the line threw; it is no longer served
  } io;

  // Held by the I/O thread while it serves the line (a turn's service, a
  // control command), so nothing about the line changes while a program
  // thread that took it free writes to the line directly. The program only
  // ever tries it: it never waits for the I/O thread here.
  std::mutex serving;

  // Published by the I/O thread, read by the program.
  std::atomic<bool> carrier{false};
  std::atomic<bool> overrun{false};       // set by the I/O thread, cleared by 03h
  std::atomic<bool> ctrl_ck_seen{false};  // set by the I/O thread, cleared by 10h
  // Counted for the person watching (ResidentPortFacts), never read by the
  // services: bytes received, by the I/O thread; bytes handed to the line,
  // by the I/O thread and by the program thread's write-through.
  std::atomic<uint64_t> received{0};
  std::atomic<uint64_t> sent{0};
  // Published by the I/O thread: it follows the port's queued output and the
  // line takes more only at a time of its own (a paced line's next
  // character, Backend::SendWaitsForItsTime), so a full buffer is no reason
  // to wake the thread sooner. A stale read costs nothing: the thread comes
  // by then regardless, and could move none of it before.
  std::atomic<bool> output_paced{false};
  // Published by the program thread: the rate of `line_control`.
  std::atomic<int32_t> rate{0};
  // The I/O thread waits on this while it sleeps needing the program to take
  // input (it stopped receiving into a full buffer, or has an XON to send
  // once the buffer drains); the program notifies it after taking input.
  runtime::EventCount consumed;
  // The I/O thread waits on this while it sleeps with no output of the
  // port's to follow; the program notifies it after queuing output (the
  // eventfd is where the thread sleeps, so notifiers Advance and signal it).
  runtime::EventCount queued;
  // Program waiters (01h, 02h, 08h) wait on this for what the I/O thread
  // moves or changes; the I/O thread notifies it after each such turn, and a
  // stop request notifies it too.
  runtime::EventCount changed;
};

}  // namespace fossilkit::driver
