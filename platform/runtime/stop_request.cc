// SPDX-License-Identifier: MIT
#include "platform/runtime/stop_request.h"

#include <atomic>
#include <map>
#include <mutex>

#include "platform/runtime/pending_end.h"

namespace fossilkit::runtime {

namespace stop_internal {
// Keeps one stop request for the whole process: a flag that polls read without locking, and a
// status, report and waker table behind a mutex. RequestStop stores the status and report, sets
// the flag, then calls the wakers. A poll that sees the flag reads them under the mutex and throws
// or records the end.
constinit std::atomic<bool> pending{false};
}  // namespace stop_internal

namespace {

using stop_internal::pending;

struct StopState {
  std::mutex mutex;
  int status = 0;
  std::string report;
  int next_id = 1;
  std::map<int, std::function<void()>> wakers;
};

StopState& State() {
  static StopState state;
  return state;
}

}  // namespace

void RequestStop(int status, std::string report) {
  StopState& s = State();
  std::map<int, std::function<void()>> wakers;
  {
    std::lock_guard lock(s.mutex);
    if (pending.load()) return;
    s.status = status;
    s.report = std::move(report);
    pending.store(true, std::memory_order_release);
    // Copied so that the wakers run without the mutex, which they would otherwise lock twice by
    // calling RemoveStopWaker.
    wakers = s.wakers;
  }
  for (auto& [id, wake] : wakers) wake();
}

void stop_internal::ThrowRequested() {
  StopState& s = State();
  std::lock_guard lock(s.mutex);
  throw ProgramEnd{s.status, s.report};
}

void stop_internal::EndRequested() {
  StopState& s = State();
  std::unique_lock lock(s.mutex);
  ProgramEnd end{s.status, s.report};
  lock.unlock();
  EndAfterService(end.status, std::move(end.report));
}

int AddStopWaker(std::function<void()> wake) {
  StopState& s = State();
  int id;
  {
    std::lock_guard lock(s.mutex);
    id = s.next_id++;
    s.wakers[id] = wake;
  }
  // Checked after registering, so a request that copied the table just before still wakes this
  // one.
  if (StopRequested()) wake();
  return id;
}

void RemoveStopWaker(int id) {
  StopState& s = State();
  std::lock_guard lock(s.mutex);
  s.wakers.erase(id);
}

void ResetStopRequestForTesting() {
  StopState& s = State();
  std::lock_guard lock(s.mutex);
  pending.store(false);
  s.status = 0;
  s.report.clear();
}

}  // namespace fossilkit::runtime
