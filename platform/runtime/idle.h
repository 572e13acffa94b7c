// SPDX-License-Identifier: MIT
// Keeps the program's poll loops cheap.
//
// The program waits by polling without pause (the key poll, the port status,
// a peek, the clock), as it was written to. Each poll that finds nothing calls
// NoteIdlePoll; once such polls repeat, the calling thread sleeps until
// something it polls for can have changed: every source of what a program
// polls for (the keyboard, the driver's I/O thread, a stop request) calls
// NoteEvent, and a loop that read the clock also wakes when the value it read
// would change. An idle program so costs no wake-up at all while nothing
// happens. What the program sees does not change, only how long an
// unproductive poll takes.
//
// No event is lost between a poll and the sleep: a run of idle polls
// announces itself as waiting half-way through, and sleeps at its end only if
// no event came since; a loop polls each of its sources again in between
// (a loop of up to kPollsAfterAnnouncing polls).
#pragma once

#include <chrono>

namespace fossilkit::runtime {

// Polls that run back to back before the announcement: a loop that is busy
// for a moment (a burst of bytes, keys typed quickly) never pays for one.
inline constexpr int kPollsBeforeAnnouncing = 100;
// How many unproductive polls run after the announcement before the sleep.
inline constexpr int kPollsAfterAnnouncing = 100;

namespace idle_detail {
// Unproductive polls in a row on this thread. Here, so the two calls below
// are a counter step and a compare at the call site: a status poll is a few
// nanoseconds, and a call into the idle processor was a fair part of them.
extern thread_local constinit int polls_in_run;
// Whether the run holds more than its count: an announcement or a clock read
// to undo when it ends.
extern thread_local constinit bool run_holds_more;
void AfterIdlePolls();  // the announcement, the sleep
void EndRun();
}  // namespace idle_detail

// A poll that found nothing to do (program thread).
inline void NoteIdlePoll() {
  if (++idle_detail::polls_in_run >= kPollsBeforeAnnouncing) idle_detail::AfterIdlePolls();
}

// A poll that found something: the next idle poll starts a new run.
inline void NoteBusyPoll() {
  if (idle_detail::polls_in_run == 0) return;
  if (idle_detail::run_holds_more) {
    idle_detail::EndRun();
  } else {
    idle_detail::polls_in_run = 0;
  }
}

// What a poll found, noted once for every poll by whoever dispatches it: a
// service table's row says whether its service is a poll, and the body of
// one answers whether it found something.
inline void NotePoll(bool found) {
  if (found) {
    NoteBusyPoll();
  } else {
    NoteIdlePoll();
  }
}

// The polling thread read a clock whose value stays the same until `change`:
// the sleep of the current run of idle polls ends by then.
void NoteClockRead(std::chrono::steady_clock::time_point change);

// Something the program may be waiting for happened (a key, a byte, room to
// send, a carrier change, a stop request). Any thread, after the change is
// made; wakes a sleeping poller. One plain load when no poller is in a run
// of idle polls.
void NoteEvent();

}  // namespace fossilkit::runtime
