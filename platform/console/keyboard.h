// SPDX-License-Identifier: MIT
// The PC keyboard: a queue of key words, scan code in the high byte and
// character code in the low byte, as the PC keyboard interface has them.
//
// Thread contract: the front end (or a test's script) pushes on its thread;
// the program thread peeks and takes. Waiting never spins, and every wait
// returns when a stop of the hosted run is requested.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace fossilkit::console {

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

  // The next key without taking it.
  std::optional<uint16_t> Peek() const;
  // Takes the next key, if any.
  std::optional<uint16_t> Take();
  // Takes the next key, waiting for one; none when the hosted run ends
  // instead (a stop requested, or input closed with nothing left), that end
  // recorded for after the service (runtime::EndAfterService).
  std::optional<uint16_t> WaitTakeOrEnd();
  // As WaitTakeOrEnd, for the program's own code: the end is thrown.
  uint16_t WaitTake();

  // The source of keys has ended (headless standard input closed). Once the
  // queue is empty the program's next key read ends the hosted run.
  void CloseInput();
  bool input_closed() const;
  // If input has closed and no key is left: for a service, records the end
  // of the run and returns true; for the program's own code, throws it
  // (program thread).
  bool EndIfExhausted() const;
  void ThrowIfExhausted() const;

  size_t size() const;
  void Clear();

 private:
  static void EndOfInput();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<uint16_t> keys_;
  bool closed_ = false;
  int stop_waker_ = 0;
};

}  // namespace fossilkit::console
