// SPDX-License-Identifier: MIT
// The trace's lines: formatted only when a trace is being written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/driver/backend.h"
#include "platform/driver/driver_config.h"
#include "platform/machine/cpu_regs.h"

namespace fossilkit::driver {

// The names fossil-run and the environment give them: "load" or "wall";
// "calls", "bytes" or "all". Nothing for another name.
std::optional<TraceTime> ParseTraceTime(std::string_view name);
std::optional<TraceWhat> ParseTraceWhat(std::string_view name);

// Now, as the trace tells it: "+12.345678" (since `epoch`), or
// "2026-01-31 13:45:12.345678" (local wall clock).
std::string TraceStamp(TimePoint epoch, TraceTime time = TraceTime::kSinceLoad);

// What happened on one port at `stamp`: "+12.345678 port 1 carrier up".
std::string FormatPortEvent(const std::string& stamp, uint16_t port, std::string_view what);

// "5: 48 65 6C 6C 0D |Hell.|": the count, the bytes in hex, and the
// printable ones as themselves.
std::string FormatBytes(std::span<const uint8_t> bytes);

// Which register byte a call carries the program's data in, if any.
enum class CarriedByte { kNone, kInAl, kOutAl };

// One driver call of the service named `service`, without its stamp: the
// registers it came with and those it returned, or a note that it did not
// return (the program ended inside it). With `blank`, the byte it carries
// shows as "__", for comparing calls that differ only in their data.
std::string FormatCall(const char* service, const machine::CpuRegs& in, const machine::CpuRegs* out,
                       CarriedByte blank = CarriedByte::kNone);

// Folds the trace's calls so that a poll loop reads as a few lines: a call
// like the one before (the same function, registers in and out) adds to a
// count, and a cycle of up to kLongestCycle calls seen over again (a status
// poll, the status that finds a byte, the read that takes it) adds to a
// count of its own. A call's `key` is what it is compared by: its text with
// the byte it carries blanked, as that byte is in the port's own lines.
// Program thread only, like the calls it is given.
class CallFolder {
 public:
  static constexpr size_t kLongestCycle = 4;

  // One call at `stamp`; appends the lines to write now (none while a run
  // or a cycle goes on).
  void Add(const std::string& stamp, const std::string& key, const std::string& text,
           std::vector<std::string>& lines);
  // The end of the trace: the line that closes a run or a cycle, if any.
  void Flush(std::vector<std::string>& lines);

 private:
  void EndRun(std::vector<std::string>& lines);

  std::string last_key_;
  std::string last_text_;           // of the run's first call
  std::string last_stamp_;          // of the run's latest call; empty: no call yet
  uint64_t more_ = 0;               // calls like the last one, after it
  bool other_bytes_ = false;        // some of them carried other bytes
  std::deque<std::string> recent_;  // keys of the last runs shown
  size_t cycle_ = 0;                // the cycle's length; 0: none
  size_t position_ = 0;             // where in the cycle the last call was
  uint64_t cycled_ = 0;             // calls folded into the cycle
};

// Gathers the bytes that cross one port in one direction into lines of
// kBytesPerLine, each stamped with its first byte's time.
class ByteLines {
 public:
  static constexpr size_t kBytesPerLine = 16;

  // Appends the lines that filled up: "+1.000000 port 0 out 16: ...".
  void Add(const std::string& stamp, std::string_view prefix, std::span<const uint8_t> bytes,
           std::vector<std::string>& lines);
  // The bytes not yet on a line, on one.
  void Flush(std::vector<std::string>& lines);
  bool empty() const { return pending_.empty(); }

 private:
  std::string stamp_;   // of pending_'s first byte
  std::string prefix_;  // "port 0 out"
  std::vector<uint8_t> pending_;
};

}  // namespace fossilkit::driver
