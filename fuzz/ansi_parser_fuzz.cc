// SPDX-License-Identifier: MIT
// Random bytes through the ANSI parser. Each event must be one the parser
// promises: an ordinary byte is the byte fed, a sequence holds at most its
// parameters within range, a dropped sequence ends at a final byte, a byte
// that cannot stand in a sequence always comes out, and no sequence runs
// longer than the limit. The events must not depend on how the bytes are cut
// into pieces, with the parser copied between pieces; and after any input an
// ESC starts a sequence that parses whole.
//
// Input: the first byte seeds the cuts; the rest is the byte stream.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "platform/console/ansi_parser.h"

namespace {

using fossilkit::console::AnsiEvent;
using fossilkit::console::AnsiParser;
using fossilkit::console::ControlSequence;
using fossilkit::console::kMaxParameters;
using fossilkit::console::kMaxParameterValue;
using fossilkit::console::kMaxSequenceBytes;

constexpr uint8_t kEsc = 0x1B;

void Fail(const char* what) {
  std::fprintf(stderr, "ANSI parser fault: %s\n", what);
  std::abort();
}

bool IsFinal(uint8_t byte) { return byte >= 0x40 && byte <= 0x7E; }
bool CannotStandInSequence(uint8_t byte) { return (byte < 0x20 && byte != kEsc) || byte >= 0x7F; }

// What one byte gave, for comparing two runs.
struct Event {
  AnsiEvent kind;
  uint8_t byte;
  ControlSequence sequence;
  bool operator==(const Event& other) const {
    return kind == other.kind && byte == other.byte &&
           sequence.final_byte == other.sequence.final_byte &&
           sequence.count == other.sequence.count &&
           sequence.parameters == other.sequence.parameters;
  }
};

Event Take(AnsiParser& parser, uint8_t byte) {
  Event event{parser.Feed(byte), 0, {}};
  if (event.kind == AnsiEvent::kByte) event.byte = parser.byte();
  if (event.kind == AnsiEvent::kSequence) event.sequence = parser.sequence();
  return event;
}

void CheckEvent(const AnsiParser& parser, uint8_t fed, const Event& event) {
  if (CannotStandInSequence(fed) && (event.kind != AnsiEvent::kByte || event.byte != fed)) {
    Fail("a control code, DEL or high byte did not come out");
  }
  switch (event.kind) {
    case AnsiEvent::kByte:
      if (event.byte != fed || fed == kEsc) Fail("an ordinary byte is not the byte fed");
      break;
    case AnsiEvent::kSequence: {
      const ControlSequence& s = event.sequence;
      if (s.final_byte != fed || !IsFinal(fed)) Fail("a sequence without its final byte");
      if (s.count < 0 || s.count > kMaxParameters) Fail("parameter count out of range");
      for (int i = 0; i < kMaxParameters; ++i) {
        const int p = s.parameters[i];
        if (p < 0 || p > kMaxParameterValue || (i >= s.count && p != 0)) {
          Fail("a parameter out of range");
        }
      }
      break;
    }
    case AnsiEvent::kNone:
      if (!parser.in_sequence() && !IsFinal(fed)) Fail("a sequence dropped before its final byte");
      break;
  }
  if (event.kind != AnsiEvent::kNone && parser.in_sequence()) Fail("an event inside a sequence");
}

// After any input, ESC [ 1 ; 2 H is that sequence.
void CheckRecovers(AnsiParser& parser) {
  static const uint8_t kHome[] = {kEsc, '[', '1', ';', '2', 'H'};
  for (size_t i = 0; i + 1 < sizeof(kHome); ++i) {
    if (parser.Feed(kHome[i]) != AnsiEvent::kNone) Fail("a new sequence gave an event early");
  }
  const ControlSequence& s = parser.sequence();
  if (parser.Feed('H') != AnsiEvent::kSequence || s.final_byte != 'H' || s.count != 2 ||
      s.parameters[0] != 1 || s.parameters[1] != 2) {
    Fail("a sequence after the input does not parse");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::minstd_rand cuts(data[0] + 1);
  AnsiParser whole;   // checked after every byte
  AnsiParser pieces;  // copied at the end of every piece
  std::vector<Event> whole_events;
  std::vector<Event> piece_events;
  int run = 0;  // bytes of the current sequence so far
  size_t piece_ends = 1 + cuts() % 8;
  for (size_t i = 1; i < size; ++i) {
    const uint8_t byte = data[i];
    const Event event = Take(whole, byte);
    CheckEvent(whole, byte, event);
    whole_events.push_back(event);
    run = !whole.in_sequence() ? 0 : byte == kEsc ? 1 : run + 1;
    if (run > kMaxSequenceBytes) Fail("a sequence longer than the limit");
    piece_events.push_back(Take(pieces, byte));
    if (i == piece_ends) {
      const AnsiParser saved = pieces;
      pieces = AnsiParser();
      pieces = saved;
      piece_ends = i + 1 + cuts() % 8;
    }
  }
  if (whole_events != piece_events) Fail("the events depend on how the bytes were cut");
  CheckRecovers(whole);
  return 0;
}
