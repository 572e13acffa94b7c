// Keeps the program's poll loops cheap.
//
// The program waits by polling without pause (the key poll, the port status,
// a peek, the clock), as it was written to. Each poll that finds nothing calls
// NoteIdlePoll; once such polls repeat, the calling thread sleeps briefly
// (until NoteEvent or a short time-out), so an idle program leaves the
// processor free while a key or byte arriving is still seen within a few
// milliseconds. What the program sees does not change, only how long an
// unproductive poll takes.
#pragma once

namespace fossilkit::runtime {

// A poll that found nothing to do (program thread).
void NoteIdlePoll();

// A poll that found something: the next idle poll starts a new run.
void NoteBusyPoll();

// Something the program may be waiting for happened (a key, a byte, a carrier
// change). Any thread; wakes a sleeping poller at once. Costs a system call
// only when a poller is asleep.
void NoteEvent();

}  // namespace fossilkit::runtime
