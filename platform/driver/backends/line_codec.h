// SPDX-License-Identifier: MIT
// What a byte stream carries on the wire: the program's bytes as they are,
// or wrapped in a protocol (telnet). Bytes in, bytes out; no descriptors.
//
// A codec whose stream can no longer be decoded throws std::runtime_error
// from the call that found it, naming why: the line has failed. What the far
// end did wrong but the codec recovered from becomes a note for the trace.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace fossilkit::driver {

class LineCodec {
 public:
  virtual ~LineCodec() = default;

  // A fresh connection: forget the last one, append what opens this one.
  virtual void Start(std::vector<uint8_t>& /*wire*/) {}
  // Wire bytes in: the program's bytes are appended to `data`, answers for
  // the far end to `wire`. State survives input split anywhere.
  virtual void Decode(std::span<const uint8_t> in, std::vector<uint8_t>& data,
                      std::vector<uint8_t>& wire) = 0;
  // The program's bytes out, as they go on the wire (never fewer).
  virtual void Encode(std::span<const uint8_t> data, std::vector<uint8_t>& wire) = 0;
  // A break, where the protocol can carry one.
  virtual void Break(std::vector<uint8_t>& /*wire*/) {}
  // Moves the notes made since the last call to the end of `notes`, one
  // line each ("telnet: ..."). A codec holds only a few between calls.
  virtual void TakeNotes(std::vector<std::string>& /*notes*/) {}
  // True when the wire carries the program's bytes as they are and the
  // codec itself never writes anything: they need no encoding on the way.
  virtual bool Transparent() const { return false; }
};

std::unique_ptr<LineCodec> MakeRawCodec();

}  // namespace fossilkit::driver
