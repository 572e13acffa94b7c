// SPDX-License-Identifier: MIT
// The BIOS keyboard buffer in the BIOS data area, as INT 16h keeps it and as
// a DOS program reads and changes it in memory, with the keyboard's queue
// behind it.
#include "platform/bios/keyboard_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "platform/bios/bios_data_area.h"
#include "platform/bios/bios_services.h"
#include "platform/console/console_devices.h"
#include "platform/machine/cpu_regs.h"
#include "platform/runtime/pending_end.h"

namespace fossilkit::bios {
namespace {

constexpr uint8_t kKeyboardVector = 0x16;

uint16_t Key(int n) { return static_cast<uint16_t>(0x1E00 + n); }

// The BIOS of a DOS program's PC over a fresh BIOS data area, with the
// program's side of memory at hand.
class KeyboardBufferTest : public ::testing::Test {
 protected:
  KeyboardBufferTest() { InitBiosDataArea(memory_, 0); }

  console::Keyboard& keyboard() { return console_.keyboard; }
  uint16_t Word(uint16_t offset) { return memory_.ReadWord(BiosData(offset)); }
  void SetWord(uint16_t offset, uint16_t value) { memory_.WriteWord(BiosData(offset), value); }
  uint16_t Next(uint16_t at) {
    return at + 2 == Word(kKeyboardEndOffset) ? Word(kKeyboardStartOffset) : at + 2;
  }
  // What a program does to take the oldest key itself.
  uint16_t ProgramTakes() {
    const uint16_t head = Word(kKeyboardHeadOffset);
    EXPECT_NE(head, Word(kKeyboardTailOffset)) << "nothing to take";
    SetWord(kKeyboardHeadOffset, Next(head));
    return Word(head);
  }
  // What a program does to stuff a key.
  void ProgramStuffs(uint16_t key) {
    const uint16_t tail = Word(kKeyboardTailOffset);
    SetWord(tail, key);
    SetWord(kKeyboardTailOffset, Next(tail));
  }
  machine::CpuRegs Int16(uint16_t ax, uint16_t cx = 0) {
    machine::CpuRegs regs{};
    regs.ax = ax;
    regs.cx = cx;
    EXPECT_TRUE(BiosService(kKeyboardVector, pc_, regs));
    return regs;
  }

  machine::RealModeMemory memory_;
  console::ConsoleDevices console_;
  BiosPc pc_{memory_, console_, 0, 0, std::nullopt};
};

TEST_F(KeyboardBufferTest, DeliveredKeysLieInTheRingAsThePcBiosKeepsThem) {
  EXPECT_EQ(Word(kKeyboardStartOffset), 0x1E);
  EXPECT_EQ(Word(kKeyboardEndOffset), 0x3E);
  EXPECT_EQ(Word(kKeyboardHeadOffset), Word(kKeyboardTailOffset));  // empty
  for (int i = 0; i < 3; ++i) keyboard().Push(Key(i));
  EXPECT_EQ(Word(kKeyboardTailOffset), 0x1E) << "delivered only by the program's thread";
  keyboard().Deliver();
  EXPECT_EQ(Word(kKeyboardHeadOffset), 0x1E);
  EXPECT_EQ(Word(kKeyboardTailOffset), 0x24);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Word(0x1E + 2 * i), Key(i));
  EXPECT_EQ(Int16(0x0100).ax, Key(0));  // 01h leaves it
  EXPECT_EQ(Int16(0x0000).ax, Key(0));  // 00h takes it
  EXPECT_EQ(Word(kKeyboardHeadOffset), 0x20);
}

// Fifteen keys fill the ring; the rest wait in the queue and follow in
// order as the program makes room, however it takes them, across the wrap.
TEST_F(KeyboardBufferTest, FifteenFillTheRingAndTheRestFollowInOrder) {
  constexpr int kKeys = 40;
  for (int i = 0; i < kKeys; ++i) ASSERT_TRUE(keyboard().Push(Key(i)));
  keyboard().Deliver();
  EXPECT_EQ(Next(Word(kKeyboardTailOffset)), Word(kKeyboardHeadOffset)) << "full";
  EXPECT_EQ(keyboard().size(), size_t{kKeys});
  for (int i = 0; i < kKeys; ++i) {
    uint16_t key;
    switch (i % 3) {
      case 0:
        key = ProgramTakes();
        keyboard().Deliver();  // between two slices of the program's run
        break;
      case 1:
        key = Int16(0x1000).ax;
        break;
      default:
        key = keyboard().Take().value_or(0);
        break;
    }
    EXPECT_EQ(key, Key(i)) << "key " << i;
  }
  EXPECT_FALSE(keyboard().Peek());
  EXPECT_EQ(Word(kKeyboardHeadOffset), Word(kKeyboardTailOffset));
}

TEST_F(KeyboardBufferTest, AKeyTheProgramTookIsGoneForEveryReader) {
  keyboard().Push(Key(1));
  keyboard().Push(Key(2));
  keyboard().Deliver();
  EXPECT_EQ(ProgramTakes(), Key(1));
  EXPECT_EQ(keyboard().size(), 1u);
  EXPECT_EQ(Int16(0x0100).ax, Key(2));
  EXPECT_EQ(keyboard().Take(), Key(2));
  machine::CpuRegs regs = Int16(0x0100);
  EXPECT_TRUE(regs.flags & machine::kZeroFlag) << "nothing left";
}

// Stuffed keys come back from INT 16h in order, wherever in the ring the
// program found its head, the wrap included.
TEST_F(KeyboardBufferTest, KeysTheProgramStuffsComeBackFromInt16) {
  for (const uint16_t at : {0x1E, 0x2C, 0x3A, 0x3C}) {
    SCOPED_TRACE(at);
    SetWord(kKeyboardHeadOffset, at);
    SetWord(kKeyboardTailOffset, at);
    keyboard().Push(Key(9));  // typed before the stuffing, so first
    keyboard().Deliver();
    for (int i = 0; i < 3; ++i) ProgramStuffs(Key(i));
    EXPECT_EQ(Int16(0x0000).ax, Key(9));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Int16(0x0000).ax, Key(i));
    EXPECT_FALSE(keyboard().Peek());
  }
}

TEST_F(KeyboardBufferTest, StoringAKeyFillsTheRingAndSaysWhenItIsFull) {
  for (int i = 0; i < 15; ++i) EXPECT_EQ(Int16(0x0500, Key(i)).al(), 0) << i;
  EXPECT_EQ(Int16(0x0500, Key(15)).al(), 1) << "full";
  for (int i = 0; i < 15; ++i) EXPECT_EQ(Int16(0x0000).ax, Key(i));
  // Keys typed and not yet delivered come before a stored one.
  for (int i = 0; i < 3; ++i) keyboard().Push(Key(i));
  EXPECT_EQ(Int16(0x0500, Key(99)).al(), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Int16(0x0000).ax, Key(i));
  EXPECT_EQ(Int16(0x0000).ax, Key(99));
}

// A program may move the ring (an enlarged buffer elsewhere in segment 40h);
// one it broke is read as empty and starts again from its start, without
// taking the queue's keys with it.
TEST_F(KeyboardBufferTest, TheRingIsWhereStartAndEndSayOrTheStandardOne) {
  struct Case {
    const char* what;
    uint16_t start, end, head, tail;
    uint16_t first_slot;  // where the first delivered key lands
    int room;             // keys the ring takes
  };
  const Case cases[] = {
      {"an enlarged buffer", 0x100, 0x140, 0x100, 0x100, 0x100, 31},
      {"the smallest ring", 0x100, 0x104, 0x102, 0x102, 0x102, 1},
      {"end before start: the standard ring", 0x140, 0x100, 0x2A, 0x2A, 0x2A, 15},
      {"an odd length: the standard ring", 0x100, 0x131, 0x1E, 0x1E, 0x1E, 15},
      {"a head off the ring", 0x1E, 0x3E, 0x50, 0x20, 0x1E, 15},
      {"a tail between two slots", 0x1E, 0x3E, 0x20, 0x23, 0x1E, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    keyboard().Clear();
    SetWord(kKeyboardStartOffset, c.start);
    SetWord(kKeyboardEndOffset, c.end);
    SetWord(kKeyboardHeadOffset, c.head);
    SetWord(kKeyboardTailOffset, c.tail);
    for (int i = 0; i < c.room + 1; ++i) keyboard().Push(Key(i));
    keyboard().Deliver();
    EXPECT_EQ(Word(c.first_slot), Key(0));
    EXPECT_EQ(keyboard().size(), size_t(c.room + 1));
    for (int i = 0; i < c.room + 1; ++i) EXPECT_EQ(keyboard().Take(), Key(i));
  }
}

// The keyboard hands the ring's keys back when the DOS program's BIOS goes,
// ahead of those still queued, so a later reader loses none.
TEST(KeyboardBuffer, DetachingHandsEveryKeyBackInOrder) {
  machine::RealModeMemory memory;
  InitBiosDataArea(memory, 0);
  console::Keyboard keyboard;
  {
    KeyboardBufferAttachment attached(memory, keyboard);
    for (int i = 0; i < 20; ++i) keyboard.Push(Key(i));
    EXPECT_EQ(keyboard.Take(), Key(0));
  }
  for (int i = 1; i < 20; ++i) EXPECT_EQ(keyboard.Take(), Key(i));
  EXPECT_FALSE(keyboard.Peek());
}

TEST_F(KeyboardBufferTest, ClearFromAnotherThreadEmptiesTheRingAtTheNextRead) {
  for (int i = 0; i < 20; ++i) keyboard().Push(Key(i));
  keyboard().Deliver();
  std::thread([&] { keyboard().Clear(); }).join();
  EXPECT_FALSE(keyboard().Peek());
  EXPECT_EQ(Word(kKeyboardHeadOffset), Word(kKeyboardTailOffset));
  keyboard().Push(Key(7));
  EXPECT_EQ(Int16(0x0000).ax, Key(7));
}

// The front end types on its own thread, waiting for room, while the
// program takes keys every way it can: none lost, none twice, in order.
TEST_F(KeyboardBufferTest, KeysTypedOnAnotherThreadArriveInOrder) {
  constexpr int kKeys = 3000;
  std::thread typist([&] {
    for (int i = 0; i < kKeys; ++i) ASSERT_TRUE(keyboard().PushWaiting(Key(i)));
    keyboard().CloseInput();
  });
  for (int i = 0; i < kKeys; ++i) {
    uint16_t key = 0;
    if (i % 2 == 0) {
      key = Int16(0x0000).ax;  // waits
    } else {
      while (Word(kKeyboardHeadOffset) == Word(kKeyboardTailOffset)) keyboard().Deliver();
      key = ProgramTakes();
    }
    ASSERT_EQ(key, Key(i));
  }
  typist.join();
  EXPECT_FALSE(runtime::ProgramEndPending());
  EXPECT_FALSE(keyboard().WaitTakeOrEnd()) << "input closed and nothing left";
  EXPECT_TRUE(runtime::ProgramEndPending());
  runtime::TakePendingEnd();
}

// A program's own read of the head or tail, as the CPU's memory hook
// reports it: the keys typed meanwhile are in the ring for that read, and
// with input closed and nothing left the run's end is recorded once the
// program waits, not for a read now and then.
TEST_F(KeyboardBufferTest, AReadOfHeadOrTailSeesTypedKeysOrEndsAtTheEndOfInput) {
  keyboard().Push(Key(1));
  EXPECT_TRUE(KeyboardBufferRead(pc_, true));
  EXPECT_NE(Word(kKeyboardHeadOffset), Word(kKeyboardTailOffset));
  EXPECT_EQ(ProgramTakes(), Key(1));
  EXPECT_FALSE(KeyboardBufferRead(pc_, true));
  EXPECT_FALSE(runtime::ProgramEndPending()) << "input still open";
  keyboard().CloseInput();
  EXPECT_FALSE(KeyboardBufferRead(pc_, false));
  EXPECT_FALSE(runtime::ProgramEndPending()) << "a read now and then";
  EXPECT_FALSE(KeyboardBufferRead(pc_, true));
  EXPECT_TRUE(runtime::ProgramEndPending());
  runtime::TakePendingEnd();
}

}  // namespace
}  // namespace fossilkit::bios
