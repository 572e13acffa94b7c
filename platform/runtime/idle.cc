#include "platform/runtime/idle.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace fossilkit::runtime {

namespace {

// Polls that may run back to back before the poller starts to sleep, and how
// long one sleep may last. Short enough that an event is seen well within
// 5 ms even if its wake-up were missed.
constexpr int kFreePolls = 200;
constexpr auto kIdleSleep = std::chrono::milliseconds(1);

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

thread_local int idle_run = 0;

}  // namespace

void NoteIdlePoll() {
  if (++idle_run < kFreePolls) return;
  IdleState& s = State();
  std::unique_lock lock(s.mutex);
  const uint64_t seen = s.events;
  s.sleeping.store(true, std::memory_order_seq_cst);
  s.wake.wait_for(lock, kIdleSleep, [&] { return s.events != seen; });
  s.sleeping.store(false, std::memory_order_relaxed);
}

void NoteBusyPoll() { idle_run = 0; }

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
