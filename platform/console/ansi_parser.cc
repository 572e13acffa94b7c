// SPDX-License-Identifier: MIT
#include "platform/console/ansi_parser.h"

namespace fossilkit::console {
namespace {

constexpr uint8_t kEsc = 0x1B;

bool IsFinal(uint8_t byte) { return byte >= 0x40 && byte <= 0x7E; }
bool IsIntermediate(uint8_t byte) { return byte >= 0x20 && byte <= 0x2F; }
// ':' and the private markers '<' '=' '>' '?' belong to sequences that a
// DOS console either lacks or that only set modes; such sequences are read
// to their end and dropped.
bool IsOtherParameterByte(uint8_t byte) { return byte >= 0x3A && byte <= 0x3F && byte != ';'; }

}  // namespace

AnsiEvent AnsiParser::Feed(uint8_t byte) {
  switch (state_) {
    case State::kGround:
      return Ordinary(byte);
    case State::kEscape:
      if (byte == '[') {
        state_ = State::kParameters;
        ++length_;
        return AnsiEvent::kNone;
      }
      // ESC without '[': the ESC is dropped, the byte stands on its own
      // (a second ESC starts a sequence of its own).
      state_ = State::kGround;
      return Ordinary(byte);
    case State::kParameters:
      return Parameter(byte);
  }
  return AnsiEvent::kNone;
}

AnsiEvent AnsiParser::Ordinary(uint8_t byte) {
  if (byte == kEsc) {
    StartSequence();
    return AnsiEvent::kNone;
  }
  byte_ = byte;
  return AnsiEvent::kByte;
}

void AnsiParser::StartSequence() {
  state_ = State::kEscape;
  length_ = 1;
  unsupported_ = false;
  sequence_ = ControlSequence{};
}

AnsiEvent AnsiParser::Parameter(uint8_t byte) {
  if (++length_ > kMaxSequenceBytes) {
    state_ = State::kGround;
    return Ordinary(byte);
  }
  if (byte >= '0' && byte <= '9') {
    if (unsupported_) return AnsiEvent::kNone;
    if (sequence_.count == 0) sequence_.count = 1;
    int& value = sequence_.parameters[sequence_.count - 1];
    value = value * 10 + (byte - '0');
    if (value > kMaxParameterValue) {
      value = kMaxParameterValue;  // keeps the sum in range; the sequence is dropped
      unsupported_ = true;
    }
    return AnsiEvent::kNone;
  }
  if (byte == ';') {
    // "ESC [ ; 5 H" holds two parameters, the first one empty.
    if (unsupported_) return AnsiEvent::kNone;
    const int wanted = (sequence_.count == 0 ? 1 : sequence_.count) + 1;
    if (wanted > kMaxParameters) {
      unsupported_ = true;
      return AnsiEvent::kNone;
    }
    sequence_.count = wanted;
    return AnsiEvent::kNone;
  }
  if (IsOtherParameterByte(byte) || IsIntermediate(byte)) {
    unsupported_ = true;
    return AnsiEvent::kNone;
  }
  if (IsFinal(byte)) {
    state_ = State::kGround;
    if (unsupported_) return AnsiEvent::kNone;
    sequence_.final_byte = byte;
    return AnsiEvent::kSequence;
  }
  // A control code, DEL or a byte of 80h and up cannot be part of a
  // sequence: the sequence is abandoned and the byte written.
  state_ = State::kGround;
  return Ordinary(byte);
}

}  // namespace fossilkit::console
