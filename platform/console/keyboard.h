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
  // Takes the next key, waiting for one. Throws the hosted run's end when a
  // stop is requested, or when input has closed and nothing is left.
  uint16_t WaitTake();

  // The source of keys has ended (headless standard input closed). Once the
  // queue is empty the program's next key read ends the hosted run.
  void CloseInput();
  bool input_closed() const;
  // Ends the run if input has closed and no key is left (program thread).
  void ThrowIfExhausted() const;

  size_t size() const;
  void Clear();

 private:
  [[noreturn]] static void EndOfInput();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<uint16_t> keys_;
  bool closed_ = false;
  int stop_waker_ = 0;
};

}  // namespace fossilkit::console
