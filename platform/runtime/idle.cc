#include "platform/runtime/idle.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace fossilkit::runtime {

namespace {

// Polls that may run back to back before the poller starts to sleep: a loop
// that is busy for a moment (a burst of bytes, keys typed quickly) never
// sleeps.
constexpr int kFreePolls = 200;
// How long one sleep may last. Every key and every received byte wakes the
// sleeper at once (NoteEvent), so the length matters only for what arrives
// without a wake-up; it is short at first, while an answer is likely, and
// longer once the loop has idled a while (each wake-up costs processor
// time), always short enough that anything is seen well within 5 ms.
constexpr auto kFirstSleep = std::chrono::milliseconds(1);
constexpr int kFirstSleeps = 100;  // about a tenth of a second
constexpr auto kLongSleep = std::chrono::milliseconds(3);

struct IdleState {
  std::mutex mutex;
  std::condition_variable wake;
  std::atomic<bool> sleeping{false};
  uint64_t events = 0;  // guarded by mutex
};

IdleState& State() {
  static IdleState state;
  return state;
}

// Per polling thread: unproductive polls in a row, and sleeps since the last
// productive one.
thread_local int idle_run = 0;
thread_local int sleeps = 0;

}  // namespace

void NoteIdlePoll() {
  if (++idle_run < kFreePolls) return;
  IdleState& s = State();
  std::unique_lock lock(s.mutex);
  const uint64_t seen = s.events;
  s.sleeping.store(true, std::memory_order_seq_cst);
  const auto length = sleeps < kFirstSleeps ? kFirstSleep : kLongSleep;
  if (sleeps < kFirstSleeps) ++sleeps;
  const bool woken = s.wake.wait_for(lock, length, [&] { return s.events != seen; });
  s.sleeping.store(false, std::memory_order_relaxed);
  // Something came: let the loop run free until it has found it, whichever
  // of its polls that takes (a loop may poll the keyboard between two looks
  // at the port).
  if (woken) idle_run = 0;
}

void NoteBusyPoll() {
  idle_run = 0;
  sleeps = 0;
}

void NoteEvent() {
  IdleState& s = State();
  if (!s.sleeping.load(std::memory_order_seq_cst)) return;
  {
    std::lock_guard lock(s.mutex);
    ++s.events;
  }
  s.wake.notify_all();
}

}  // namespace fossilkit::runtime
