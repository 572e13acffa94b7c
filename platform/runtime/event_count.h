// SPDX-License-Identifier: MIT
// The wake-up handshake between a thread that waits for a condition and the
// threads that make it true, without a lock and without a lost wake-up.
//
// Waiter:                              Notifier:
//   key = PrepareWait();                 (make the condition true)
//   if (condition) CancelWait(key);      Notify();
//   else Wait(key);
//
// The waiter announces itself before it looks at the condition, and sleeps
// only until the count has moved on from `key`; the notifier looks for an
// announced waiter after it has made its change. This is Dekker's pattern:
// each side stores, then loads what the other side stores, so at least one
// of the two sees the other (the waiter the change, or the notifier the
// waiter), provided neither side's load can be satisfied before its own store
// is visible to the other. That store-load order is the one order that
// release and acquire do not give; each side needs a full barrier there.
//
// The barriers are asymmetric, because the two sides run at very different
// rates: a notifier runs for every character a program moves, a waiter only
// when a thread is about to sleep. PrepareWait pays for both: after its
// announcement it makes every thread of the process pass a full barrier
// (membarrier), so a notifier needs no more than the compiler kept from
// reordering its store and its load, and Notify with no one waiting is one
// plain load from a cache line written only as waiters come and go. Where membarrier
// cannot be had (an old kernel, a sandbox that filters it, the thread
// sanitizer, which cannot see its effect) the notifier's load becomes a
// read-modify-write of the same word the waiter announced itself in:
// read-modify-writes of one word are totally ordered and each reads the one
// before, so either the notifier's reads the announcement or the waiter's
// announcement reads (and synchronises with) the notifier's, after the change.
//
// Any number of waiters and notifiers. For a waiter that sleeps somewhere
// else than Wait (in poll() on an eventfd), notifiers call Advance in place
// of Notify and, when it says a waiter was there, wake it where it sleeps (an
// eventfd write); such a waiter leaves with CancelWait once awake.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace fossilkit::runtime {

class EventCount {
 public:
  using Key = uint32_t;
  // kCheapest: membarrier where the system has it, else as below.
  // kReadModifyWrite: the notifier's read-modify-write, everywhere.
  enum class Barrier { kCheapest, kReadModifyWrite };

  explicit EventCount(Barrier barrier = Barrier::kCheapest);
  EventCount(const EventCount&) = delete;
  EventCount& operator=(const EventCount&) = delete;

  // Waiter: announces the calling thread; the next Notify moves the count on
  // and counts it out. Look at the condition after this.
  Key PrepareWait() noexcept;
  // Waiter: the condition came true after all (or the wait is over): leaves
  // without sleeping. Safe whether or not a notifier has moved the count on.
  void CancelWait(Key key) noexcept;
  // Waiter: sleeps until a Notify after PrepareWait (at once if there was
  // one already), then leaves.
  void Wait(Key key) noexcept;
  // The same, giving up at `deadline`: true when notified; false when the
  // time is up, the waiter still announced (to wait again, or CancelWait).
  bool WaitUntil(Key key, std::chrono::steady_clock::time_point deadline) noexcept;
  // Whether the count has moved on since PrepareWait returned `key`.
  bool Notified(Key key) const noexcept {
    return static_cast<Key>(word_.load(std::memory_order_acquire) >> 32) != key;
  }

  // Notifier, after making the condition true: wakes every announced waiter.
  // One plain load when no one has announced itself.
  void Notify() noexcept {
    if (Advance()) WakeSleepers();
  }
  // Notifier: moves the count on if a waiter has announced itself, and says
  // so; the caller then wakes a waiter that sleeps outside Wait. Waiters are
  // counted out as the count moves on, so of several notifiers in a row only
  // the first pays.
  bool Advance() noexcept {
    if (!asymmetric_) return AdvanceSlow(word_.fetch_add(0, std::memory_order_seq_cst));
    // Keeps the compiler from moving this load above the caller's change;
    // the processor's side is the waiter's membarrier.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    const uint64_t word = word_.load(std::memory_order_relaxed);
    if ((word & kWaiterMask) == 0) return false;
    return AdvanceSlow(word);
  }

 private:
  static constexpr uint64_t kWaiterMask = 0xFFFFFFFFu;
  static constexpr uint64_t kEpochStep = uint64_t{1} << 32;

  bool AdvanceSlow(uint64_t word) noexcept;
  void WakeSleepers() noexcept;
  // The futex word: the epoch, the high half of `word_`.
  uint32_t* EpochWord() noexcept;

  // Epoch in the high 32 bits, announced waiters in the low 32. Only
  // waiters and notifiers that find a waiter write it.
  alignas(64) std::atomic<uint64_t> word_{0};
  // Whether PrepareWait issues the process-wide barrier (fixed at start).
  const bool asymmetric_;
};

}  // namespace fossilkit::runtime
