// SPDX-License-Identifier: MIT
// The one table from what a terminal sends to the PC key words a program
// reads (scan code in the high byte, character code in the low byte; an
// extended key has character code 00h).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace fossilkit::frontend {

inline constexpr uint16_t kKeyEscape = 0x011B;
inline constexpr uint16_t kKeyEnter = 0x1C0D;
inline constexpr uint16_t kKeyBackspace = 0x0E08;

// The key word of a single byte a terminal sends for a key: printable ASCII
// with its US-layout scan code, Enter, Tab, Backspace (7Fh and 08h), ESC,
// Ctrl+letters and the other control bytes. 0 when no key sends it.
uint16_t KeyWordForByte(uint8_t byte);

// The key word of Alt held with the key that sends `byte`, which a terminal
// sends as ESC followed by that byte. 0 when the PC has no such key word.
uint16_t AltKeyWordForByte(uint8_t byte);

struct KeySequence {
  std::string bytes;  // ESC included
  uint16_t key;
};

// Every escape sequence of xterm, the Linux console and tmux that names a
// key, with its key word (extended keys, with Shift, Alt and Ctrl).
std::span<const KeySequence> EscapeSequences();

// The key word of a complete escape sequence; 0 when it names no PC key.
uint16_t KeyWordForSequence(const std::string& bytes);

}  // namespace fossilkit::frontend
