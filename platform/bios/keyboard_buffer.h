// SPDX-License-Identifier: MIT
// The BIOS keyboard buffer in the BIOS data area, as the PC keeps it and as
// DOS programs read and change it straight in memory: the head (001Ah) is
// the offset of the oldest key word, the tail (001Ch) of the next free
// slot, both in segment 0040h and within the ring from the start (0080h) up
// to the end (0082h, exclusive); head == tail is empty, so a ring of 16
// words holds at most 15 keys. A program may take a key by moving the head
// itself, or stuff one by writing it at the tail and moving the tail.
//
// Thread contract: the program thread's alone, as the memory it lies in.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/bios/bios_data_area.h"
#include "platform/console/keyboard.h"
#include "platform/machine/real_mode_memory.h"

namespace fossilkit::bios {

// Writes the ring the BIOS sets up at power-on: 16 words at 001Eh
// (kKeyboardRingOffset to kKeyboardRingEnd), empty.
void ResetKeyboardBuffer(machine::RealModeMemory& memory);

class BiosKeyboardBuffer final : public console::KeyBuffer {
 public:
  explicit BiosKeyboardBuffer(machine::RealModeMemory& memory) : memory_(memory) {}

  bool Put(uint16_t key) override;
  std::optional<uint16_t> Front() const override;
  void Drop() override;
  void Clear() override;
  size_t size() const override;

 private:
  // The ring as memory describes it now. A start and end that make no ring
  // of at least two words are taken as the power-on ones; a head or tail
  // off the ring's slots leaves nothing readable, and the next Put starts
  // the ring afresh.
  struct Ring {
    uint16_t start, end, head, tail;
    bool valid;
    uint16_t Next(uint16_t at) const {
      return at + 2 == end ? start : static_cast<uint16_t>(at + 2);
    }
  };
  Ring Load() const;

  machine::RealModeMemory& memory_;
};

// Attaches a BIOS keyboard buffer to a keyboard for as long as it lives, and
// hands the keys still in it back to the keyboard when it goes.
class KeyboardBufferAttachment {
 public:
  KeyboardBufferAttachment(machine::RealModeMemory& memory, console::Keyboard& keyboard)
      : buffer_(memory), keyboard_(keyboard) {
    keyboard_.AttachBuffer(&buffer_);
  }
  ~KeyboardBufferAttachment() { keyboard_.AttachBuffer(nullptr); }
  KeyboardBufferAttachment(const KeyboardBufferAttachment&) = delete;
  KeyboardBufferAttachment& operator=(const KeyboardBufferAttachment&) = delete;

 private:
  BiosKeyboardBuffer buffer_;
  console::Keyboard& keyboard_;
};

}  // namespace fossilkit::bios
