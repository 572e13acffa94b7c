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

// How many unproductive polls run after the announcement before the sleep.
inline constexpr int kPollsAfterAnnouncing = 100;

// A poll that found nothing to do (program thread).
void NoteIdlePoll();

// A poll that found something: the next idle poll starts a new run.
void NoteBusyPoll();

// The polling thread read a clock whose value stays the same until `change`:
// the sleep of the current run of idle polls ends by then.
void NoteClockRead(std::chrono::steady_clock::time_point change);

// Something the program may be waiting for happened (a key, a byte, room to
// send, a carrier change, a stop request). Any thread, after the change is
// made; wakes a sleeping poller. One plain load when no poller is in a run
// of idle polls.
void NoteEvent();

}  // namespace fossilkit::runtime
