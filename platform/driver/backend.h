// SPDX-License-Identifier: MIT
// What a port of the resident driver is connected to.
//
// Thread contract: a backend is created on the program thread (while the
// driver loads) and from then on called only by the driver's I/O thread, the
// stand-in for the UART interrupt; Unsent alone may be called from any
// thread, and WriteNow from the program thread while it holds the port's
// `serving` lock (port.h), which the I/O thread holds whenever it calls the
// backend to change anything. Every call returns at once: descriptors are
// non-blocking and the I/O thread waits for them with poll().
//
// A backend is a small core (Backend: what it is, bytes both ways, carrier)
// and groups of what a line can do, each with defaults for a line that
// cannot (nothing to poll, nothing held back, no DTR, no break, no line
// settings): the driver calls them all, and the defaults do nothing.
#pragma once

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace fossilkit::driver {

using SteadyClock = std::chrono::steady_clock;
using TimePoint = SteadyClock::time_point;

// Line format as service 00h sets it.
struct LineSettings {
  int32_t rate = 19200;
  int data_bits = 8;
  char parity = 'N';  // 'N', 'O', 'E'
  int stop_bits = 1;
  friend bool operator==(const LineSettings&, const LineSettings&) = default;
};

// Decodes a FOSSIL line-control byte (rate code in bits 7-5, parity in 4-3,
// stop bits in 2, word length in 1-0).
LineSettings DecodeLineControl(uint8_t line_control);
// The line-control byte for line settings; a rate outside the byte's eight
// gets the code of the nearest of them.
uint8_t EncodeLineControl(const LineSettings& settings);

// Flow control as service 0Fh sets it; the driver itself does XON/XOFF, a
// backend is told about RTS/CTS for lines that have it.
struct FlowControl {
  bool xon_xoff_transmit = false;  // bit 0: hold our output on a received XOFF
  bool rts_cts = false;            // bit 1
  bool xon_xoff_receive = false;   // bit 3: send XOFF / XON as our input fills / drains
};

// What the I/O thread wants of a backend in one turn of its loop.
struct PollWants {
  bool send = false;     // output is queued
  bool receive = false;  // the input buffer has room
};

// A line with descriptors to wait for, or a time by which it must be looked
// at. The defaults: nothing to poll, no deadline, nothing to do.
class PolledLine {
 public:
  // Appends the descriptors to poll in this turn, with the events wanted.
  // Returns the latest time by which Service must run even without an event
  // (a paced line's next byte time), or TimePoint::max().
  virtual TimePoint AddPollFds(std::vector<pollfd>& /*fds*/, const PollWants& /*wants*/,
                               TimePoint /*now*/) {
    return TimePoint::max();
  }

  // After poll: the entries this backend appended, with revents filled (an
  // empty span on a turn woken by a deadline or by the program). Accept a
  // caller, notice a hang-up, move bytes between descriptors and the
  // backend's own small buffers.
  virtual void Service(std::span<const pollfd> /*polled*/, TimePoint /*now*/) {}

  // Whether queued output waits for a time of the line's own (a paced
  // line's next character), which the deadline AddPollFds gave includes:
  // until then nothing the program does lets more go.
  virtual bool SendWaitsForItsTime(TimePoint /*now*/) const { return false; }

 protected:
  ~PolledLine() = default;
};

// Output a line writes on the program's behalf or keeps for a while. The
// defaults: a line that never writes on the program thread and never holds
// bytes back.
class HeldOutput {
 public:
  // Writes bytes straight to the line's descriptor, on the program thread,
  // as far as the system takes them at once; returns how many it took. A
  // line can when it hands bytes to the system as they are (no protocol, no
  // pacing), is connected and holds nothing of its own to send first; any
  // other line, and one the system refuses or has failed, takes 0, and the
  // bytes go the usual way, through the output buffer and Send. Changes
  // nothing of the backend's: a failure is the I/O thread's to find.
  virtual size_t WriteNow(std::span<const uint8_t> /*bytes*/) const { return 0; }

  // How many of the bytes Send took are still held by the backend itself,
  // not yet handed to the operating system (a protocol's encoding that the
  // system has not taken whole). Until they are, the port's output is not
  // sent: 08h waits for them, and the status word and 1Bh count them. Any
  // thread: the count is published by the I/O thread, and it has grown
  // before Send returns, so before the driver releases the bytes from its
  // output buffer.
  size_t Unsent() const {
    const std::atomic<size_t>* count = UnsentCount();
    return count != nullptr ? count->load(std::memory_order_acquire) : 0;
  }
  // Where that count is published, so a port can read it with one load on
  // every status poll instead of a call: asked once when the port is made,
  // it stays valid as long as the backend. nullptr for a backend that never
  // holds bytes back.
  virtual const std::atomic<size_t>* UnsentCount() const { return nullptr; }
  // Drops those bytes (service 09h), as far as the line stays well-formed.
  virtual void DiscardUnsent() {}

 protected:
  ~HeldOutput() = default;
};

// What the program's services set on the line: its opening and release, its
// settings and its control signals. The defaults: a line without any (a
// socket, the loopback plug), which the services leave as it is.
class LineControl {
 public:
  // Port opened (service 04h) and released (05h).
  virtual void Activate() {}
  virtual void Shutdown() {}

  // The line's settings as they stand (a device's as termios had them when
  // it was opened, until SetLine); nullopt for a line that has none of its
  // own, which then starts at the driver's default.
  virtual std::optional<LineSettings> CurrentLine() const { return std::nullopt; }
  virtual void SetLine(const LineSettings& /*settings*/) {}
  virtual void SetDtr(bool /*raised*/) {}
  virtual void SetBreak(bool /*on*/) {}
  virtual void SetFlowControl(const FlowControl& /*flow*/) {}

 protected:
  ~LineControl() = default;
};

class Backend : public PolledLine, public HeldOutput, public LineControl {
 public:
  virtual ~Backend() = default;

  // A short description for messages and the trace ("loopback", "pty /dev/pts/3").
  virtual std::string Describe() const = 0;

  // Offers bytes to the line; returns how many it took now (0: line busy).
  virtual size_t Send(std::span<const uint8_t> bytes, TimePoint now) = 0;
  // Hands over bytes that have arrived, at most into.size(); 0 when none.
  virtual size_t Receive(std::span<uint8_t> into, TimePoint now) = 0;

  // Carrier detect, as the status word's 0080h bit shows it.
  virtual bool Carrier() const = 0;
  // Whether the line has a far end only while carrier is up (a caller, a
  // peer on a pty), so that what is sent without carrier goes nowhere: when
  // carrier rises, the driver drops what the program queued before it could
  // see it. A line whose far end is there without carrier (a modem taking
  // its commands) keeps it.
  virtual bool OutputNeedsCarrier() const { return false; }
  // Whether the far end can be held back: when the input buffer is full the
  // driver stops calling Receive and bytes wait at the far end. A line that
  // cannot (a UART without flow control) keeps delivering, and a byte that
  // finds the input buffer full is an overrun.
  virtual bool CanHoldBack() const { return true; }

  // What the line's protocol noted since the last call (a far end's telnet
  // warnings), one line each, moved to the end of `notes` for the trace.
  virtual void TakeNotes(std::vector<std::string>& /*notes*/) {}
};

// The two built-in lines.
// Every byte sent comes back to the same port after its line time at the
// port's rate (10 bits a character); `paced` false moves bytes at once.
std::unique_ptr<Backend> MakeLoopbackBackend(bool paced = true);
// Bytes sent vanish; nothing arrives; no carrier.
std::unique_ptr<Backend> MakeNullBackend();

}  // namespace fossilkit::driver
