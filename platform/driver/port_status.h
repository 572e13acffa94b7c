// SPDX-License-Identifier: MIT
// The port's status word, as 03h and the services that answer with it
// report it. Inline: a status poll is a few nanoseconds, and a call more
// was a fair part of them.
//
// Thread contract: the program thread (the services); what the I/O thread
// publishes is read through the port's atomics and rings.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "gate/fossil_interface.h"
#include "platform/driver/port.h"

namespace fossilkit::driver {

// The program's output that the operating system does not have yet: what
// waits in the output buffer and what the line itself still holds. The
// buffer is read first: the line counts bytes as its own before the I/O
// thread releases them from the buffer, so read in this order none is
// missed in between.
inline size_t Unsent(const Port& port) {
  const size_t queued = port.output.Used();
  if (port.backend_unsent == nullptr) return queued;
  return queued + port.backend_unsent->load(std::memory_order_acquire);
}

// With `clear_overrun`, reading the word clears the overrun it reports.
inline uint16_t StatusWord(Port& port, bool clear_overrun) {
  uint16_t status = fossil_interface::kStatusAlwaysSet;
  // Overrun first: the I/O thread sets it after it has published the bytes
  // that filled the input, so a word that shows the overrun also shows them
  // waiting (read the other way round it could show an overrun of an input
  // that looks empty).
  bool overrun = port.overrun.load(std::memory_order_acquire);
  // Written only when set, so an ordinary poll stays a plain read.
  if (overrun && clear_overrun) overrun = port.overrun.exchange(false, std::memory_order_acq_rel);
  if (overrun) status |= fossil_interface::kStatusOverrun;
  if (!port.input.Empty()) status |= fossil_interface::kStatusDataWaiting;
  const size_t unsent = Unsent(port);
  if (unsent < port.output.capacity()) status |= fossil_interface::kStatusOutputRoom;
  if (unsent == 0) status |= fossil_interface::kStatusOutputEmpty;
  if (port.carrier.load(std::memory_order_acquire)) status |= fossil_interface::kStatusCarrier;
  return status;
}

}  // namespace fossilkit::driver
