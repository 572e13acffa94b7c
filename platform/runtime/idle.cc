// SPDX-License-Identifier: MIT
#include "platform/runtime/idle.h"

#include <algorithm>

#include "platform/runtime/event_count.h"
#include "platform/runtime/stop_request.h"

namespace fossilkit::runtime {

namespace {

using Steady = std::chrono::steady_clock;

struct IdleState {
  IdleState() {
    // A stop ends the program at its next poll or driver call.
    AddStopWaker([this] { events.Notify(); });
  }
  EventCount events;
};

IdleState& State() {
  static IdleState state;
  return state;
}

// Per polling thread, beside the count of polls in the header: the key of
// the announcement once made, and the earliest change of a clock value read
// in the run.
struct Run {
  bool announced = false;
  EventCount::Key key = 0;
  Steady::time_point clock_change = Steady::time_point::max();
};
thread_local Run run;

}  // namespace

namespace idle_detail {

thread_local constinit int polls_in_run = 0;
thread_local constinit bool run_holds_more = false;

namespace {
void StartAfresh() {
  run = Run{};
  run_holds_more = false;
  polls_in_run = 0;
}
}  // namespace

void EndRun() {
  if (run.announced) State().events.CancelWait(run.key);
  StartAfresh();
}

void AfterIdlePolls() {
  if (polls_in_run == kPollsBeforeAnnouncing) {
    run.key = State().events.PrepareWait();
    run.announced = true;
    run_holds_more = true;
  }
  if (polls_in_run < kPollsBeforeAnnouncing + kPollsAfterAnnouncing) return;
  EventCount& events = State().events;
  if (run.clock_change == Steady::time_point::max()) {
    events.Wait(run.key);
  } else if (!events.WaitUntil(run.key, run.clock_change)) {
    // The clock moved on and nothing else came: the announcement still
    // holds, so one more round of the loop (which reads the new value) is
    // all that must come before the next sleep.
    polls_in_run = kPollsBeforeAnnouncing;
    run.clock_change = Steady::time_point::max();
    return;
  }
  // Woken by an event: the loop runs free until it has looked at every one
  // of its sources again (the wait has taken the announcement back).
  StartAfresh();
}

}  // namespace idle_detail

void NoteClockRead(Steady::time_point change) {
  run.clock_change = std::min(run.clock_change, change);
  idle_detail::run_holds_more = true;
}

void NoteEvent() { State().events.Notify(); }

}  // namespace fossilkit::runtime
