// SPDX-License-Identifier: MIT
// Splits a byte stream into ordinary bytes and ANSI X3.64 control sequences
// (ESC [ parameters final). Bytes in, at most one event per byte out; the
// parser keeps its place across calls, so a sequence may arrive in pieces.
//
// What it refuses, so that no input can stall the output: a sequence with a
// private marker or intermediate byte, more than kMaxParameters parameters or
// a parameter above kMaxParameterValue is read to its final byte and dropped
// whole. A sequence longer than kMaxSequenceBytes is abandoned: its bytes so
// far are dropped and the byte that broke it is handled as ordinary output,
// as is a byte that cannot stand inside a sequence (a control code, DEL, 80h
// and up); ESC starts a new sequence. ESC followed by anything but '[' is
// dropped and the byte after it is ordinary.
#pragma once

#include <array>
#include <cstdint>

namespace fossilkit::console {

inline constexpr int kMaxSequenceBytes = 32;  // ESC, '[' and the final byte included
inline constexpr int kMaxParameters = 16;
inline constexpr int kMaxParameterValue = 9999;

// A complete control sequence with decimal parameters only. An empty
// parameter is 0; "ESC [ m" has no parameters at all.
struct ControlSequence {
  uint8_t final_byte = 0;
  int count = 0;
  std::array<int, kMaxParameters> parameters{};

  // Parameter `index`, or `fallback` when it is absent or 0.
  int ParameterOr(int index, int fallback) const {
    if (index >= count || parameters[index] == 0) return fallback;
    return parameters[index];
  }
};

enum class AnsiEvent {
  kNone,      // the byte was taken into a sequence, or dropped
  kByte,      // an ordinary byte (control code or glyph) to write
  kSequence,  // sequence() holds a complete control sequence
};

class AnsiParser {
 public:
  AnsiEvent Feed(uint8_t byte);

  // The byte of the last kByte event.
  uint8_t byte() const { return byte_; }
  // The sequence of the last kSequence event; valid until the next Feed.
  const ControlSequence& sequence() const { return sequence_; }
  // True while a sequence is incomplete.
  bool in_sequence() const { return state_ != State::kGround; }

 private:
  enum class State { kGround, kEscape, kParameters };

  AnsiEvent Ordinary(uint8_t byte);
  AnsiEvent Parameter(uint8_t byte);
  void StartSequence();

  State state_ = State::kGround;
  uint8_t byte_ = 0;
  int length_ = 0;            // bytes of the sequence so far, ESC included
  bool unsupported_ = false;  // to be dropped at its final byte
  ControlSequence sequence_;
};

}  // namespace fossilkit::console
