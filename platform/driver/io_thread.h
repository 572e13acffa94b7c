// SPDX-License-Identifier: MIT
// The driver's I/O thread, the stand-in for the UART interrupt: one thread
// for every port, waiting in poll() on the backends' descriptors, the
// nearest backend deadline and an eventfd through which the program wakes it.
//
// Thread contract:
// - Start, Run, Wake, TookInput, WakeNow, Stop: program thread (the driver's services, load and
//   unload). Run and Stop block until the I/O thread has done the work.
// - Everything else of this class, every backend call and the I/O side of
//   each Port: the I/O thread only, which holds each port's `serving` lock
//   while it works on that port's line (the program's one way in:
//   Backend::WriteNow, only when a try-lock of `serving` succeeds, so the
//   program never waits for the I/O thread).
#pragma once

#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/driver/backend.h"
#include "platform/driver/driver_config.h"
#include "platform/driver/driver_trace.h"
#include "platform/driver/port.h"
#include "platform/runtime/event_count.h"

namespace fossilkit::driver {

class IoThread {
 public:
  // `ports` and `trace` outlive the thread.
  IoThread(std::vector<Port*> ports, TraceSink* trace, TimePoint epoch,
           TraceTime trace_time = TraceTime::kSinceLoad);
  ~IoThread();
  IoThread(const IoThread&) = delete;
  IoThread& operator=(const IoThread&) = delete;

  void Start();

  // Runs `command` on the I/O thread between two turns of its loop and
  // returns once it has run, so a control change is in effect on return.
  void Run(std::function<void()> command);

  // The program queued output on `port`. One plain load unless the I/O
  // thread has announced that it sleeps with nothing queued there (output
  // already queued is being followed); then the first such call wakes it.
  void Wake(Port& port) {
    if (port.queued.Advance()) Signal();
  }

  // The program took input from `port`: wakes the I/O thread only when it
  // sleeps waiting for exactly that.
  void TookInput(Port& port) {
    if (port.consumed.Advance()) Signal();
  }

  // The program filled a buffer that the I/O thread must empty before the
  // program can go on (a block write that left no room): wakes the thread at
  // once, even while it lingers, at most one system call per turn of its loop;
  // not when the line itself says when it takes more (a paced line's next
  // tick, which the thread sleeps to).
  void WakeNow(const Port& port) {
    if (port.output_paced.load(std::memory_order_relaxed)) return;
    if (nudged_.load(std::memory_order_relaxed) ||
        nudged_.exchange(true, std::memory_order_relaxed)) {
      return;
    }
    Signal();
  }

  // Runs `last` on the I/O thread as its final act and joins it.
  void Stop(std::function<void()> last);

 private:
  struct Turn {
    size_t first_fd = 0;
    size_t end_fd = 0;
    PollWants wants;
    // Announced on the port's `consumed` and `queued` for this turn's sleep.
    bool consumer_waited = false;
    runtime::EventCount::Key consumer_key = 0;
    bool output_waited = false;
    runtime::EventCount::Key output_key = 0;
  };

  void Signal();
  // Turns until the last command: commands, the poll set, the sleep (short
  // while the thread lingers, announced before it is unbounded), serving.
  void Loop();
  bool RunCommands();
  bool CommandsPending();
  PollWants WantsOf(const Port& port) const;
  // This turn's poll set in fds_ and turns_; returns the nearest deadline.
  TimePoint GatherPollSet(TimePoint now);
  // Announces that the thread is about to sleep without time limit, then
  // looks again; true when the program did something meanwhile that it
  // could not yet have woken the thread for, so the poll must not wait.
  bool AnnounceSleep();
  void CancelSleep();
  // One ppoll of at most `limit`: how many descriptors were ready (0 when
  // the time ran out), or -1 when it failed (the run is ending).
  int WaitForEvents(SteadyClock::duration limit, bool announced);
  // Every working port's share of the turn; true when something moved.
  bool ServePorts(TimePoint now);
  // One port's share of a turn; true when something moved or changed.
  bool ServicePort(Port& port, std::span<const pollfd> polled, TimePoint now);
  void TraceNotes(const Port& port);
  // Publishes a change of carrier; true when it changed.
  bool FollowCarrier(Port& port);
  // Wakes whoever waits on the port for what this turn did.
  void TellProgram(Port& port, bool received, bool changed, bool output_moved);
  // The output buffer emptied as the carrier rises on a line that needs one.
  void DropOutputSentWithoutCarrier(Port& port);
  bool MoveInput(Port& port, TimePoint now);
  bool MoveOutput(Port& port, TimePoint now);
  void StoreReceived(Port& port, std::span<const uint8_t> bytes);
  void UpdateReceiveFlow(Port& port);
  void TraceBytes(const Port& port, const char* direction, std::span<const uint8_t> bytes);
  void TracePort(const Port& port, std::string_view what);
  // Writes out the bytes gathered for a line of their own: all of them, or
  // those of one port.
  void FlushTracedBytes();
  void FlushTracedBytes(size_t index);
  size_t IndexOf(const Port& port) const;

  const std::vector<Port*> ports_;
  TraceSink* const trace_;
  const TimePoint epoch_;
  const TraceTime trace_time_;
  // Each port's bytes not yet on a trace line, in and out: I/O thread only.
  std::vector<ByteLines> traced_in_, traced_out_;
  int event_fd_ = -1;
  std::thread thread_;
  bool quit_ = false;  // I/O thread only (set by the last command)
  // This turn's poll set (the eventfd first, then each port's run of
  // entries) and the announced sleep: I/O thread only.
  std::vector<pollfd> fds_;
  std::vector<Turn> turns_;
  // This turn found output queued on a line that takes it at once, polling
  // nothing for it: the thread lingers and never sleeps past it.
  bool output_for_next_turn_ = false;
  // Set by the program's WakeNow, cleared by the I/O thread once a turn has
  // begun after it, so a program that keeps finding the buffer full signals
  // once. Each side writes it only to change it.
  std::atomic<bool> nudged_{false};

  // The command queue: the program pushes and waits, the I/O thread runs.
  std::mutex command_mutex_;
  std::condition_variable command_done_;
  std::deque<std::function<void()>> commands_;
  uint64_t commands_posted_ = 0;               // guarded by command_mutex_
  uint64_t commands_run_ = 0;                  // guarded by command_mutex_
  std::atomic<bool> commands_waiting_{false};  // program publishes
};

}  // namespace fossilkit::driver
