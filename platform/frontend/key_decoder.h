// SPDX-License-Identifier: MIT
// Terminal input bytes in, PC key words out. An engine: no I/O and no clock.
//
// The caller feeds every byte as it arrives and, while `pending()` is true,
// reports with TimeOut() that no byte arrived within its escape time-out
// (40 ms, so ESC alone arrives within 50 ms). Only then is a lone ESC the ESC key; an escape
// sequence is never split into ESC and letters, however its bytes are cut across reads. Unknown but
// well-formed sequences are dropped whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fossilkit::frontend {

class KeyDecoder {
 public:
  struct Options {
    // Scripted input: a line feed (and a CR LF pair) is the Enter key.
    bool line_feed_is_enter = false;
  };

  KeyDecoder() = default;
  explicit KeyDecoder(Options options) : options_(options) {}

  // Appends the keys that `byte` completes to `keys`.
  void Feed(uint8_t byte, std::vector<uint16_t>& keys);
  // No further byte came within the time-out: a lone ESC is the ESC key,
  // ESC [ and ESC O are Alt+[ and Alt+O.
  void TimeOut(std::vector<uint16_t>& keys);
  // Input has ended: as a time-out, and an unfinished sequence is dropped.
  void Finish(std::vector<uint16_t>& keys);

  // True while a time-out would decide something (the caller then arms its
  // timer); a sequence with parameters waits for its final byte instead.
  bool pending() const;

 private:
  enum class State { kGround, kEscape, kCsi, kSs3 };
  static constexpr size_t kLongestSequence = 32;

  void Ground(uint8_t byte, std::vector<uint16_t>& keys);
  void Utf8(uint8_t byte, std::vector<uint16_t>& keys);
  void Complete(std::vector<uint16_t>& keys);

  Options options_;
  State state_ = State::kGround;
  std::string sequence_;  // ESC and what followed it so far
  bool after_cr_ = false;
  char32_t utf8_code_ = 0;
  int utf8_left_ = 0;
};

}  // namespace fossilkit::frontend
