// SPDX-License-Identifier: MIT
#include "platform/bios/keyboard_buffer.h"

namespace fossilkit::bios {

// Works the key ring straight in BIOS memory and keeps no copy of it: each call reads the words it
// needs afresh, so a head or tail the program moved itself counts at once. Put alone writes key
// words and moves the tail; Drop and Clear move just the head, leaving the old words in their
// slots.
void ResetKeyboardBuffer(machine::RealModeMemory& memory) {
  memory.WriteWord(BiosData(kKeyboardStartOffset), kKeyboardRingOffset);
  memory.WriteWord(BiosData(kKeyboardEndOffset), kKeyboardRingEnd);
  memory.WriteWord(BiosData(kKeyboardHeadOffset), kKeyboardRingOffset);
  memory.WriteWord(BiosData(kKeyboardTailOffset), kKeyboardRingOffset);
}

BiosKeyboardBuffer::Ring BiosKeyboardBuffer::Load() const {
  Ring ring{memory_.ReadWord(BiosData(kKeyboardStartOffset)),
            memory_.ReadWord(BiosData(kKeyboardEndOffset)),
            memory_.ReadWord(BiosData(kKeyboardHeadOffset)),
            memory_.ReadWord(BiosData(kKeyboardTailOffset)), true};
  // One slot stays free to tell full from empty, so a ring needs two words to hold a key.
  if (ring.end < ring.start + 4 || (ring.end - ring.start) % 2 != 0) {
    ring.start = kKeyboardRingOffset;
    ring.end = kKeyboardRingEnd;
  }
  const auto on_ring = [&](uint16_t at) {
    return at >= ring.start && at < ring.end && (at - ring.start) % 2 == 0;
  };
  ring.valid = on_ring(ring.head) && on_ring(ring.tail);
  return ring;
}

bool BiosKeyboardBuffer::Put(uint16_t key) {
  Ring ring = Load();
  // Starting afresh forgets any unread keys; the head is written back below for this case.
  if (!ring.valid) ring.head = ring.tail = ring.start;
  const uint16_t next = ring.Next(ring.tail);
  // Full: with the power-on ring, head 1Eh and tail 3Ch, the next slot wraps to 1Eh.
  if (next == ring.head) return false;
  memory_.WriteWord(BiosData(ring.tail), key);
  memory_.WriteWord(BiosData(kKeyboardHeadOffset), ring.head);
  memory_.WriteWord(BiosData(kKeyboardTailOffset), next);
  return true;
}

std::optional<uint16_t> BiosKeyboardBuffer::Front() const {
  const Ring ring = Load();
  if (!ring.valid || ring.head == ring.tail) return std::nullopt;
  return memory_.ReadWord(BiosData(ring.head));
}

void BiosKeyboardBuffer::Drop() {
  const Ring ring = Load();
  if (!ring.valid || ring.head == ring.tail) return;
  memory_.WriteWord(BiosData(kKeyboardHeadOffset), ring.Next(ring.head));
}

void BiosKeyboardBuffer::Clear() {
  memory_.WriteWord(BiosData(kKeyboardHeadOffset), memory_.ReadWord(BiosData(kKeyboardTailOffset)));
}

size_t BiosKeyboardBuffer::size() const {
  const Ring ring = Load();
  if (!ring.valid) return 0;
  const int bytes = ring.tail - ring.head;
  // A wrapped ring gives a negative distance: head 3Ch, tail 20h is -28 bytes, plus 32 is 4, so 2
  // keys.
  return static_cast<size_t>((bytes < 0 ? bytes + (ring.end - ring.start) : bytes) / 2);
}

}  // namespace fossilkit::bios
