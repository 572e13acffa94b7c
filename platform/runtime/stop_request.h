// SPDX-License-Identifier: MIT
// A request, from any thread, that the hosted run end: the emergency key, a
// signal, the carrier watchdog, the end of headless input.
//
// The program thread acts on it at its next poll or driver call (a service
// through EndIfStopRequested, the program's own code through
// ThrowIfStopRequested), and every blocking wait of the platform registers a
// waker so that it returns at once to act on it.
#pragma once

#include <atomic>
#include <functional>
#include <string>

namespace fossilkit::runtime {

// The first request wins; later ones are ignored. Safe from any thread, not
// from a signal handler (the terminal front end turns signals into requests
// on its own thread).
void RequestStop(int status, std::string report = {});

namespace stop_internal {
extern std::atomic<bool> pending;  // constant-initialised: no first-use guard
[[noreturn]] void ThrowRequested();
void EndRequested();
}  // namespace stop_internal

// Cheap: one atomic load, inline, since every driver call makes it.
inline bool StopRequested() { return stop_internal::pending.load(std::memory_order_acquire); }

// For the program's own code: throws the requested ProgramEnd when a stop is
// pending.
inline void ThrowIfStopRequested() {
  if (StopRequested()) stop_internal::ThrowRequested();
}

// For a service: when a stop is pending, records it as the program's end
// (EndAfterService) and returns true, and the service returns at once.
inline bool EndIfStopRequested() {
  if (!StopRequested()) return false;
  stop_internal::EndRequested();
  return true;
}

// Registers `wake`, called once when a stop is requested (or at once if one is
// pending). The returned id unregisters it.
int AddStopWaker(std::function<void()> wake);
void RemoveStopWaker(int id);

// Clears a pending request; for tests that run several programs in one process.
void ResetStopRequestForTesting();

}  // namespace fossilkit::runtime
