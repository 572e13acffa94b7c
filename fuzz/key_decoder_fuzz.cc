// SPDX-License-Identifier: MIT
// Random terminal bytes with time-outs between them through the key decoder.
// Every key word must be one that a key or a typed character gives; a lone
// ESC timed out is the ESC key; a time-out with nothing pending decides
// nothing; and the keys do not depend on how the bytes are cut into reads,
// nor on the decoder being copied between reads.
//
// Input: a byte of options (bit 0: line feed is Enter), then pairs of a
// flags byte and a terminal byte. Flags bit 0: a time-out after the byte;
// bit 1: a read ends after the byte.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/frontend/key_decoder.h"
#include "platform/frontend/key_table.h"

namespace {

using fossilkit::frontend::AltKeyWordForByte;
using fossilkit::frontend::EscapeSequences;
using fossilkit::frontend::KeyDecoder;
using fossilkit::frontend::KeySequence;
using fossilkit::frontend::KeyWordForByte;
using fossilkit::frontend::kKeyEscape;

constexpr uint8_t kEsc = 0x1B;

void Fail(const char* what) {
  std::fprintf(stderr, "key decoder fault: %s\n", what);
  std::abort();
}

// Every word the decoder may give: a key of a single byte or of Alt and a
// byte, a key of an escape sequence, or a typed character's code-page byte
// with no scan code.
std::vector<bool> PlausibleKeys() {
  std::vector<bool> plausible(0x10000, false);
  for (int b = 0; b < 0x100; ++b) {
    plausible[KeyWordForByte(static_cast<uint8_t>(b))] = true;
    plausible[AltKeyWordForByte(static_cast<uint8_t>(b))] = true;
    plausible[b] = true;
  }
  for (const KeySequence& s : EscapeSequences()) plausible[s.key] = true;
  plausible[0] = false;  // what the lookups give for "no key"
  return plausible;
}

void CheckPlausible(const std::vector<uint16_t>& keys, size_t from) {
  static const std::vector<bool> plausible = PlausibleKeys();
  for (size_t i = from; i < keys.size(); ++i) {
    if (!plausible[keys[i]]) Fail("a key word no key gives");
  }
}

// Checks a time-out against what was pending before it.
void TimeOutChecked(KeyDecoder& decoder, uint8_t last_byte, std::vector<uint16_t>& keys) {
  const bool was_pending = decoder.pending();
  const size_t before = keys.size();
  decoder.TimeOut(keys);
  CheckPlausible(keys, before);
  if (decoder.pending()) Fail("still pending after a time-out");
  if (!was_pending && keys.size() != before) Fail("a time-out with nothing pending gave keys");
  if (last_byte == kEsc && (keys.size() != before + 1 || keys.back() != kKeyEscape)) {
    Fail("a lone ESC timed out is not the ESC key");
  }
  if (keys.size() > before + 1) Fail("a time-out gave more than one key");
}

// Feeds one read to the decoder copy by copy: all of its state must travel
// with the value.
void FeedRead(KeyDecoder& decoder, const std::vector<uint8_t>& read, std::vector<uint16_t>& keys) {
  std::vector<uint16_t> read_keys;
  for (uint8_t byte : read) decoder.Feed(byte, read_keys);
  keys.insert(keys.end(), read_keys.begin(), read_keys.end());
  const KeyDecoder saved = decoder;
  decoder = KeyDecoder();
  decoder = saved;
}

// After any input: a lone ESC, then a known sequence, each read at once.
void CheckRecovers(KeyDecoder& decoder, size_t pick) {
  std::vector<uint16_t> keys;
  decoder.Feed(kEsc, keys);
  decoder.TimeOut(keys);
  if (keys != std::vector<uint16_t>{kKeyEscape}) Fail("ESC after the input is not the ESC key");
  const auto sequences = EscapeSequences();
  const KeySequence& s = sequences[pick % sequences.size()];
  keys.clear();
  for (char c : s.bytes) decoder.Feed(static_cast<uint8_t>(c), keys);
  if (decoder.pending() || keys != std::vector<uint16_t>{s.key}) {
    Fail("a known sequence after the input is not its key");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const KeyDecoder::Options options{.line_feed_is_enter = (data[0] & 1) != 0};
  KeyDecoder bytewise(options);  // checked after every byte
  std::vector<uint16_t> bytewise_keys;
  KeyDecoder readwise(options);  // fed whole reads
  std::vector<uint16_t> readwise_keys;
  std::vector<uint8_t> read;
  for (size_t i = 1; i + 1 < size; i += 2) {
    const uint8_t flags = data[i];
    const uint8_t byte = data[i + 1];
    const size_t before = bytewise_keys.size();
    bytewise.Feed(byte, bytewise_keys);
    CheckPlausible(bytewise_keys, before);
    if (bytewise_keys.size() > before + 2) Fail("one byte gave more than two keys");
    if (byte == kEsc && !bytewise.pending()) Fail("ESC leaves nothing pending");
    read.push_back(byte);
    const bool time_out = (flags & 1) != 0;
    if (time_out || (flags & 2) != 0) {
      FeedRead(readwise, read, readwise_keys);
      read.clear();
    }
    if (time_out) {
      TimeOutChecked(bytewise, byte, bytewise_keys);
      TimeOutChecked(readwise, byte, readwise_keys);
    }
  }
  FeedRead(readwise, read, readwise_keys);
  for (KeyDecoder* decoder : {&bytewise, &readwise}) {
    std::vector<uint16_t>& keys = decoder == &bytewise ? bytewise_keys : readwise_keys;
    const size_t before = keys.size();
    decoder->Finish(keys);
    CheckPlausible(keys, before);
    if (decoder->pending()) Fail("still pending after the end of input");
  }
  if (bytewise_keys != readwise_keys) Fail("the keys depend on how the bytes were read");
  CheckRecovers(bytewise, size);
  return 0;
}
