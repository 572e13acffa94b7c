// SPDX-License-Identifier: MIT
#include "platform/runtime/event_count.h"

#include <linux/futex.h>
#include <linux/membarrier.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <climits>
#include <ctime>

#if defined(__SANITIZE_THREAD__)
#define FOSSILKIT_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define FOSSILKIT_THREAD_SANITIZER 1
#endif
#endif

namespace fossilkit::runtime {

namespace {

// Registered once per process image, before the first EventCount exists, so
// every count of the process agrees on it.
bool AsymmetricBarrierAvailable() {
#ifdef FOSSILKIT_THREAD_SANITIZER
  return false;
#else
  static const bool available = [] {
    const long commands = syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
    if (commands < 0 || (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return false;
    if (syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) != 0) return false;
    // A child made by fork has a memory map of its own, not registered.
    pthread_atfork(nullptr, nullptr, [] {
      syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0);
    });
    return true;
  }();
  return available;
#endif
}

long Futex(uint32_t* word, int op, uint32_t value, const timespec* timeout, uint32_t mask) {
  return syscall(SYS_futex, word, op, value, timeout, nullptr, mask);
}

}  // namespace

EventCount::EventCount(Barrier barrier)
    : asymmetric_(barrier == Barrier::kCheapest && AsymmetricBarrierAvailable()) {}

EventCount::Key EventCount::PrepareWait() noexcept {
  // seq_cst: in the fallback this read-modify-write is the waiter's half of
  // the total order on `word_`; with membarrier it is simply the store that
  // the barrier below publishes before the waiter looks at its condition.
  const uint64_t word = word_.fetch_add(1, std::memory_order_seq_cst);
  if (asymmetric_) {
    // Every other thread of the process passes a full barrier before this
    // returns: a notifier whose load ran before it had its change visible
    // first, one whose load runs after it sees the announcement.
    syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
  }
  return static_cast<Key>(word >> 32);
}

void EventCount::CancelWait(Key key) noexcept {
  uint64_t word = word_.load(std::memory_order_relaxed);
  // A notifier that moved the epoch on has counted every waiter out already.
  while (static_cast<Key>(word >> 32) == key && (word & kWaiterMask) != 0) {
    if (word_.compare_exchange_weak(word, word - 1, std::memory_order_relaxed)) return;
  }
}

void EventCount::Wait(Key key) noexcept {
  while (!Notified(key)) {
    // Returns at once (EAGAIN) when the epoch has moved on already.
    Futex(EpochWord(), FUTEX_WAIT_PRIVATE, key, nullptr, 0);
  }
}

bool EventCount::WaitUntil(Key key, std::chrono::steady_clock::time_point deadline) noexcept {
  // steady_clock is CLOCK_MONOTONIC, the clock of an absolute futex wait.
  const auto since_epoch = deadline.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const timespec until{
      static_cast<time_t>(seconds.count()),
      static_cast<long>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count())};
  while (!Notified(key)) {
    const long result =
        Futex(EpochWord(), FUTEX_WAIT_BITSET_PRIVATE, key, &until, FUTEX_BITSET_MATCH_ANY);
    if (result != 0 && errno == ETIMEDOUT) return Notified(key);
  }
  return true;
}

bool EventCount::AdvanceSlow(uint64_t word) noexcept {
  // The next epoch with no waiter left: those announced are woken by this
  // move, and a later notifier finds no one to wake until a waiter comes again.
  while ((word & kWaiterMask) != 0) {
    const uint64_t next = (word & ~kWaiterMask) + kEpochStep;
    // Release: a waiter that sees the new epoch sees the notifier's change.
    if (word_.compare_exchange_weak(word, next, std::memory_order_acq_rel,
                                    std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

void EventCount::WakeSleepers() noexcept {
  Futex(EpochWord(), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, 0);
}

uint32_t* EventCount::EpochWord() noexcept {
  static_assert(std::endian::native == std::endian::little, "the epoch is the high half");
  return reinterpret_cast<uint32_t*>(&word_) + 1;
}

}  // namespace fossilkit::runtime
