// SPDX-License-Identifier: MIT
#include "platform/frontend/key_table.h"

#include <algorithm>
#include <array>
#include <vector>

namespace fossilkit::frontend {

namespace {

// Scan codes of the US PC keyboard for the printable ASCII bytes 20h-7Eh; a
// shifted character has its key's scan code.
constexpr std::array<uint8_t, 95> kPrintableScan = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28,  //  !"#$%&'
    0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // ()*+,-./
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // 01234567
    0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 89:;<=>?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // @ABCDEFG
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // HIJKLMNO
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // PQRSTUVW
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // XYZ[\]^_
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // `abcdefg
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // hijklmno
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // pqrstuvw
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        // xyz{|}~
};

uint8_t ScanOfPrintable(uint8_t byte) { return kPrintableScan[byte - 0x20]; }

// An extended key's scan codes alone and with Shift, Alt and Ctrl.
struct ExtendedKey {
  uint8_t plain, shift, alt, ctrl;
};

constexpr ExtendedKey kF[12] = {
    {0x3B, 0x54, 0x68, 0x5E}, {0x3C, 0x55, 0x69, 0x5F}, {0x3D, 0x56, 0x6A, 0x60},
    {0x3E, 0x57, 0x6B, 0x61}, {0x3F, 0x58, 0x6C, 0x62}, {0x40, 0x59, 0x6D, 0x63},
    {0x41, 0x5A, 0x6E, 0x64}, {0x42, 0x5B, 0x6F, 0x65}, {0x43, 0x5C, 0x70, 0x66},
    {0x44, 0x5D, 0x71, 0x67}, {0x85, 0x87, 0x8B, 0x89}, {0x86, 0x88, 0x8C, 0x8A},
};
// The grey cursor and editing keys report the same scan code with Shift.
constexpr ExtendedKey kUp{0x48, 0x48, 0x98, 0x8D};
constexpr ExtendedKey kDown{0x50, 0x50, 0xA0, 0x91};
constexpr ExtendedKey kRight{0x4D, 0x4D, 0x9D, 0x74};
constexpr ExtendedKey kLeft{0x4B, 0x4B, 0x9B, 0x73};
constexpr ExtendedKey kHome{0x47, 0x47, 0x97, 0x77};
constexpr ExtendedKey kEnd{0x4F, 0x4F, 0x9F, 0x75};
constexpr ExtendedKey kInsert{0x52, 0x52, 0xA2, 0x92};
constexpr ExtendedKey kDelete{0x53, 0x53, 0xA3, 0x93};
constexpr ExtendedKey kPageUp{0x49, 0x49, 0x99, 0x84};
constexpr ExtendedKey kPageDown{0x51, 0x51, 0xA1, 0x76};

uint16_t Extended(uint8_t scan) { return static_cast<uint16_t>(scan << 8); }

// The scan code for an xterm modifier parameter (1 + Shift 1 + Alt 2 +
// Ctrl 4). Combinations the PC cannot tell apart fold to the strongest
// modifier, Ctrl before Alt before Shift, as the BIOS reports them.
uint8_t Modified(const ExtendedKey& k, int modifier) {
  const int bits = modifier - 1;
  if (bits & 4) return k.ctrl;
  if (bits & 2) return k.alt;
  if (bits & 1) return k.shift;
  return k.plain;
}

constexpr const char kEsc[] = "\x1b";

// A key with a final letter: CSI x, SS3 x, and CSI 1;m x with modifiers.
void AddLetterKey(std::vector<KeySequence>& t, char final, const ExtendedKey& k) {
  const std::string f(1, final);
  t.push_back({kEsc + std::string("[") + f, Extended(k.plain)});
  t.push_back({kEsc + std::string("O") + f, Extended(k.plain)});
  for (int m = 2; m <= 8; ++m) {
    t.push_back({kEsc + std::string("[1;") + std::to_string(m) + f, Extended(Modified(k, m))});
    // Some terminals put the modifier into the SS3 form.
    t.push_back({kEsc + std::string("O") + std::to_string(m) + f, Extended(Modified(k, m))});
  }
}

// A key with a number: CSI n ~, and CSI n;m ~ with modifiers.
void AddTildeKey(std::vector<KeySequence>& t, int number, const ExtendedKey& k) {
  const std::string n = std::to_string(number);
  t.push_back({kEsc + std::string("[") + n + "~", Extended(k.plain)});
  for (int m = 2; m <= 8; ++m) {
    t.push_back(
        {kEsc + std::string("[") + n + ";" + std::to_string(m) + "~", Extended(Modified(k, m))});
  }
}

std::vector<KeySequence> BuildTable() {
  std::vector<KeySequence> t;
  // Cursor keys, Home and End (xterm normal and application modes, tmux).
  AddLetterKey(t, 'A', kUp);
  AddLetterKey(t, 'B', kDown);
  AddLetterKey(t, 'C', kRight);
  AddLetterKey(t, 'D', kLeft);
  AddLetterKey(t, 'H', kHome);
  AddLetterKey(t, 'F', kEnd);
  // F1-F4 (xterm, tmux: SS3 P-S; modified CSI 1;m P-S).
  AddLetterKey(t, 'P', kF[0]);
  AddLetterKey(t, 'Q', kF[1]);
  AddLetterKey(t, 'R', kF[2]);
  AddLetterKey(t, 'S', kF[3]);
  // Editing keys: VT220 numbers; 1/4 are Home/End on the Linux console and
  // tmux, 7/8 on rxvt.
  AddTildeKey(t, 1, kHome);
  AddTildeKey(t, 2, kInsert);
  AddTildeKey(t, 3, kDelete);
  AddTildeKey(t, 4, kEnd);
  AddTildeKey(t, 5, kPageUp);
  AddTildeKey(t, 6, kPageDown);
  AddTildeKey(t, 7, kHome);
  AddTildeKey(t, 8, kEnd);
  // F1-F4 as VT220 numbers (rxvt, some tmux settings), F5-F12.
  constexpr int kFunctionNumbers[12] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 23, 24};
  for (int i = 0; i < 12; ++i) AddTildeKey(t, kFunctionNumbers[i], kF[i]);
  // The Linux console's F1-F5.
  for (int i = 0; i < 5; ++i) {
    t.push_back({kEsc + std::string("[[") + static_cast<char>('A' + i), Extended(kF[i].plain)});
  }
  // Shift+Tab.
  t.push_back({kEsc + std::string("[Z"), 0x0F00});
  // The keypad's centre key (5) on xterm and the Linux console: no PC key
  // word without Num Lock, so it is left out and swallowed as unknown.
  std::sort(t.begin(), t.end(),
            [](const KeySequence& a, const KeySequence& b) { return a.bytes < b.bytes; });
  return t;
}

const std::vector<KeySequence>& Table() {
  static const std::vector<KeySequence> table = BuildTable();
  return table;
}

}  // namespace

uint16_t KeyWordForByte(uint8_t byte) {
  switch (byte) {
    case 0x00:
      return 0x0300;  // Ctrl+2 / Ctrl+Space
    case 0x08:
      return kKeyBackspace;  // many terminals' Backspace; Ctrl+H reads the same
    case 0x09:
      return 0x0F09;
    case 0x0D:
      return kKeyEnter;
    case 0x0A:
      return 0x240A;  // Ctrl+J
    case 0x1B:
      return kKeyEscape;
    case 0x1C:
      return 0x2B1C;  // Ctrl+Backslash
    case 0x1D:
      return 0x1B1D;  // Ctrl+]
    case 0x1E:
      return 0x071E;  // Ctrl+6
    case 0x1F:
      return 0x0C1F;  // Ctrl+Minus
    case 0x7F:
      return kKeyBackspace;
    default:
      break;
  }
  if (byte >= 0x01 && byte <= 0x1A) {
    return static_cast<uint16_t>(ScanOfPrintable(static_cast<uint8_t>('a' + byte - 1)) << 8 | byte);
  }
  if (byte >= 0x20 && byte <= 0x7E) return static_cast<uint16_t>(ScanOfPrintable(byte) << 8 | byte);
  return 0;
}

uint16_t AltKeyWordForByte(uint8_t byte) {
  if (byte >= 'a' && byte <= 'z') return Extended(ScanOfPrintable(byte));
  if (byte >= 'A' && byte <= 'Z') return Extended(ScanOfPrintable(byte));
  if (byte >= '1' && byte <= '9') return Extended(static_cast<uint8_t>(0x78 + byte - '1'));
  switch (byte) {
    case '0':
      return 0x8100;
    case '-':
      return 0x8200;
    case '=':
      return 0x8300;
    case '[':
    case ']':
    case ';':
    case '\'':
    case '`':
    case '\\':
    case ',':
    case '.':
    case '/':
      return Extended(ScanOfPrintable(byte));
    case 0x0D:
      return 0x1C00;  // Alt+Enter
    case 0x09:
      return 0xA500;  // Alt+Tab
    case 0x08:
    case 0x7F:
      return 0x0E00;  // Alt+Backspace
    default:
      return 0;
  }
}

std::span<const KeySequence> EscapeSequences() { return Table(); }

uint16_t KeyWordForSequence(const std::string& bytes) {
  const auto& t = Table();
  auto it =
      std::lower_bound(t.begin(), t.end(), bytes,
                       [](const KeySequence& e, const std::string& b) { return e.bytes < b; });
  if (it == t.end() || it->bytes != bytes) return 0;
  return it->key;
}

}  // namespace fossilkit::frontend
