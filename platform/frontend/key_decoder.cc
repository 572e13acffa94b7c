// SPDX-License-Identifier: MIT
#include "platform/frontend/key_decoder.h"

#include "platform/frontend/cp437.h"
#include "platform/frontend/key_table.h"

namespace fossilkit::frontend {

namespace {

constexpr uint8_t kEscByte = 0x1B;

bool IsParameter(uint8_t b) { return b >= 0x30 && b <= 0x3F; }
bool IsIntermediate(uint8_t b) { return b >= 0x20 && b <= 0x2F; }
bool IsFinal(uint8_t b) { return b >= 0x40 && b <= 0x7E; }

// Alt+key from a terminal whose meta key sets the eighth bit of the key's
// byte, sent on as that Latin-1 character in UTF-8 (xterm without
// meta-sends-escape: Alt+X is U+00F8). Only a letter or digit, and only
// where the character has no code-page-437 byte: é, which Alt+I would also
// send, is typed on keyboards that have it, and reaches the program as 82h.
uint16_t EightBitMetaKey(char32_t code) {
  if (code < 0x80 || code > 0xFF) return 0;
  const auto byte = static_cast<uint8_t>(code & 0x7F);
  const bool letter_or_digit =
      (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
  return letter_or_digit ? AltKeyWordForByte(byte) : 0;
}

}  // namespace

void KeyDecoder::Feed(uint8_t byte, std::vector<uint16_t>& keys) {
  switch (state_) {
    case State::kGround:
      Ground(byte, keys);
      return;
    case State::kEscape:
      if (byte == '[') {
        sequence_ += '[';
        state_ = State::kCsi;
      } else if (byte == 'O') {
        sequence_ += 'O';
        state_ = State::kSs3;
      } else if (byte == kEscByte) {
        // ESC pressed twice: the first is a key of its own.
        keys.push_back(kKeyEscape);
      } else if (const uint16_t alt = AltKeyWordForByte(byte); alt != 0) {
        keys.push_back(alt);
        state_ = State::kGround;
        sequence_.clear();
      } else {
        keys.push_back(kKeyEscape);
        state_ = State::kGround;
        sequence_.clear();
        Ground(byte, keys);
      }
      return;
    case State::kCsi:
    case State::kSs3: {
      const bool linux_function_key = state_ == State::kCsi && sequence_ == "\x1b[" && byte == '[';
      if (IsFinal(byte)) {
        if (linux_function_key) {
          sequence_ += '[';
          return;
        }
        sequence_ += static_cast<char>(byte);
        Complete(keys);
      } else if (IsParameter(byte) || IsIntermediate(byte)) {
        sequence_ += static_cast<char>(byte);
        if (sequence_.size() > kLongestSequence) {
          // Not a key any terminal sends: dropped whole, never shown as text.
          state_ = State::kGround;
          sequence_.clear();
        }
      } else {
        // A control byte breaks the sequence off; what came so far names no
        // key and is dropped.
        state_ = State::kGround;
        sequence_.clear();
        Ground(byte, keys);
      }
      return;
    }
  }
}

void KeyDecoder::Complete(std::vector<uint16_t>& keys) {
  if (const uint16_t key = KeyWordForSequence(sequence_); key != 0) keys.push_back(key);
  state_ = State::kGround;
  sequence_.clear();
}

void KeyDecoder::TimeOut(std::vector<uint16_t>& keys) {
  if (!pending()) return;
  if (state_ == State::kEscape) {
    keys.push_back(kKeyEscape);
  } else if (sequence_.size() == 2) {
    // ESC [ or ESC O with nothing after it in time was Alt+[ or Alt+O.
    keys.push_back(AltKeyWordForByte(static_cast<uint8_t>(sequence_[1])));
  }
  state_ = State::kGround;
  sequence_.clear();
}

void KeyDecoder::Finish(std::vector<uint16_t>& keys) {
  TimeOut(keys);
  // A sequence cut off by the end of input names no key.
  state_ = State::kGround;
  sequence_.clear();
  utf8_left_ = 0;
}

bool KeyDecoder::pending() const {
  // Once a sequence has a parameter it is plainly a sequence and waits for
  // its final byte, however slowly that comes.
  return state_ == State::kEscape ||
         ((state_ == State::kCsi || state_ == State::kSs3) && sequence_.size() == 2);
}

void KeyDecoder::Ground(uint8_t byte, std::vector<uint16_t>& keys) {
  const bool was_after_cr = after_cr_;
  after_cr_ = false;
  if (utf8_left_ > 0 || byte >= 0x80) {
    Utf8(byte, keys);
    return;
  }
  if (byte == kEscByte) {
    state_ = State::kEscape;
    sequence_.assign(1, static_cast<char>(kEscByte));
    return;
  }
  if (options_.line_feed_is_enter) {
    if (byte == '\n') {
      if (!was_after_cr) keys.push_back(kKeyEnter);
      return;
    }
    if (byte == '\r') after_cr_ = true;
  }
  if (const uint16_t key = KeyWordForByte(byte); key != 0) keys.push_back(key);
}

void KeyDecoder::Utf8(uint8_t byte, std::vector<uint16_t>& keys) {
  if (utf8_left_ > 0) {
    if ((byte & 0xC0) != 0x80) {
      // A broken character: forget it and read the byte afresh.
      utf8_left_ = 0;
      Ground(byte, keys);
      return;
    }
    utf8_code_ = (utf8_code_ << 6) | (byte & 0x3F);
    if (--utf8_left_ == 0) {
      // A character typed on a UTF-8 terminal reaches the program as its
      // code-page-437 byte with no scan code, as Alt+keypad digits give it.
      if (auto b = UnicodeToCp437(utf8_code_)) {
        keys.push_back(*b);
      } else if (const uint16_t alt = EightBitMetaKey(utf8_code_); alt != 0) {
        keys.push_back(alt);
      }
    }
    return;
  }
  if ((byte & 0xE0) == 0xC0) {
    utf8_code_ = byte & 0x1F;
    utf8_left_ = 1;
  } else if ((byte & 0xF0) == 0xE0) {
    utf8_code_ = byte & 0x0F;
    utf8_left_ = 2;
  } else if ((byte & 0xF8) == 0xF0) {
    utf8_code_ = byte & 0x07;
    utf8_left_ = 3;
  }
  // Stray continuation bytes and other invalid leads name no key.
}

}  // namespace fossilkit::frontend
