// SPDX-License-Identifier: MIT
// The PC keyboard: a queue of key words, scan code in the high byte and
// character code in the low byte, as the PC keyboard interface has them.
//
// A DOS program's PC keeps the keys it has not read where the program can
// see them, in the BIOS keyboard buffer in its own memory; such a buffer is
// attached to the keyboard (a KeyBuffer) while the program runs. Typed keys
// then wait in the queue only until the program thread delivers them into
// the buffer, as the PC's keyboard interrupt puts each key there, and every
// read takes from the buffer: it is the one place a key waits once
// delivered, whoever reads it (INT 16h, DOS, the driver, the program's own
// code). Without a buffer (a native program) the queue is all there is.
//
// Thread contract: the front end (or a test's script) pushes on its thread;
// the program thread peeks, takes, delivers and attaches. An attached buffer
// is the program thread's alone, so nothing but that thread touches the
// memory it lies in. Clear may come from any thread: what it asks of the
// buffer is done by the program thread at its next delivery. Waiting never
// spins, and every wait returns when a stop of the hosted run is requested.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace fossilkit::console {

// Delivered keys, oldest first, in storage the program reads and changes
// itself (program thread only).
class KeyBuffer {
 public:
  virtual ~KeyBuffer() = default;
  // Appends a key; false (nothing stored) when the buffer is full.
  virtual bool Put(uint16_t key) = 0;
  virtual std::optional<uint16_t> Front() const = 0;
  // Removes the front key; nothing when the buffer is empty.
  virtual void Drop() = 0;
  virtual void Clear() = 0;
  virtual size_t size() const = 0;
};

class Keyboard {
 public:
  // Room for a burst of typed-ahead or scripted keys.
  static constexpr size_t kCapacity = 256;

  Keyboard();
  ~Keyboard();
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // Queues a key; false (the key dropped) when the queue is full, as the PC
  // keyboard buffer beeps and drops.
  bool Push(uint16_t key);
  // Queues a key, waiting for room (headless input, which must lose nothing);
  // false when a stop was requested first.
  bool PushWaiting(uint16_t key);

  // Stores a key behind every key typed so far, as INT 16h 05h does: into
  // the attached buffer (false when it is full), else as Push (program
  // thread).
  bool Store(uint16_t key);

  // The next key without taking it.
  std::optional<uint16_t> Peek();
  // Takes the next key, if any.
  std::optional<uint16_t> Take();
  // Takes the next key, waiting for one; none when the hosted run ends
  // instead (a stop requested, or input closed with nothing left), that end
  // recorded for after the service (runtime::EndAfterService).
  std::optional<uint16_t> WaitTakeOrEnd();
  // As WaitTakeOrEnd, for the program's own code: the end is thrown.
  uint16_t WaitTake();

  // Keys that waited in the queue go into the attached buffer while it has
  // room (program thread; nothing without a buffer).
  void Deliver();
  // Attaches `buffer` (null: none) in place of the one attached before,
  // whose keys go back to the front of the queue, so none is lost (program
  // thread). The keyboard never owns the buffer; detach before it goes.
  void AttachBuffer(KeyBuffer* buffer);

  // The source of keys has ended (headless standard input closed). Once the
  // queue is empty the program's next key read ends the hosted run.
  void CloseInput();
  bool input_closed() const;
  // If input has closed and no key is left: for a service, records the end
  // of the run and returns true; for the program's own code, throws it
  // (program thread).
  bool EndIfExhausted();
  void ThrowIfExhausted();

  // Keys waiting, delivered or not (with a buffer attached: program thread).
  size_t size();
  // Drops every key and reopens the input.
  void Clear();

 private:
  static void EndOfInput();
  // With mutex_ held, program thread: a clear asked for, then the delivery;
  // returns how many keys left the queue.
  size_t DeliverLocked();
  bool KeyWaitingLocked();
  std::optional<uint16_t> TakeLocked();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<uint16_t> keys_;    // pushed, not yet delivered; under mutex_
  bool closed_ = false;          // under mutex_
  bool clear_buffer_ = false;    // Clear asked it of the buffer; under mutex_
  KeyBuffer* buffer_ = nullptr;  // set by the program thread, under mutex_
  int stop_waker_ = 0;
};

}  // namespace fossilkit::console
