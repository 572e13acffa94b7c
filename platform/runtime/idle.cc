// SPDX-License-Identifier: MIT
#include "platform/runtime/idle.h"

#include <algorithm>

#include "platform/runtime/event_count.h"
#include "platform/runtime/stop_request.h"

namespace fossilkit::runtime {

namespace {

using Steady = std::chrono::steady_clock;

// Polls that run back to back before the announcement: a loop that is busy
// for a moment (a burst of bytes, keys typed quickly) never pays for one.
constexpr int kPollsBeforeAnnouncing = 100;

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

// Per polling thread: unproductive polls in a row, the key of the
// announcement once made, and the earliest change of a clock value read in
// the run.
struct Run {
  int polls = 0;
  bool announced = false;
  EventCount::Key key = 0;
  Steady::time_point clock_change = Steady::time_point::max();
};
thread_local Run run;

void EndRun() {
  if (run.announced) State().events.CancelWait(run.key);
  run = Run{};
}

}  // namespace

void NoteIdlePoll() {
  ++run.polls;
  if (run.polls == kPollsBeforeAnnouncing) {
    run.key = State().events.PrepareWait();
    run.announced = true;
  }
  if (run.polls < kPollsBeforeAnnouncing + kPollsAfterAnnouncing) return;
  EventCount& events = State().events;
  if (run.clock_change == Steady::time_point::max()) {
    events.Wait(run.key);
  } else if (!events.WaitUntil(run.key, run.clock_change)) {
    // The clock moved on and nothing else came: the announcement still
    // holds, so one more round of the loop (which reads the new value) is
    // all that must come before the next sleep.
    run.polls = kPollsBeforeAnnouncing;
    run.clock_change = Steady::time_point::max();
    return;
  }
  // Woken by an event: the loop runs free until it has looked at every one
  // of its sources again.
  run = Run{};
}

void NoteBusyPoll() {
  if (run.polls != 0) EndRun();
}

void NoteClockRead(Steady::time_point change) {
  run.clock_change = std::min(run.clock_change, change);
}

void NoteEvent() { State().events.Notify(); }

}  // namespace fossilkit::runtime
