// A request, from any thread, that the hosted run end: the emergency key, a
// signal, the carrier watchdog, the end of headless input.
//
// The program thread acts on it at its next poll or driver call
// (ThrowIfStopRequested), and every blocking wait of the platform registers a
// waker so that it returns at once to act on it.
#pragma once

#include <functional>
#include <string>

namespace fossilkit::runtime {

// The first request wins; later ones are ignored. Safe from any thread, not
// from a signal handler (the terminal front end turns signals into requests
// on its own thread).
void RequestStop(int status, std::string report = {});

// Cheap: one atomic load.
bool StopRequested();

// Throws the requested ProgramEnd when a stop is pending.
void ThrowIfStopRequested();

// Registers `wake`, called once when a stop is requested (or at once if one is
// pending). The returned id unregisters it.
int AddStopWaker(std::function<void()> wake);
void RemoveStopWaker(int id);

// Clears a pending request; for tests that run several programs in one process.
void ResetStopRequestForTesting();

}  // namespace fossilkit::runtime
