// SPDX-License-Identifier: MIT
#include "platform/driver/io_thread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include "platform/driver/driver_trace.h"
#include "platform/runtime/idle.h"
#include "platform/runtime/runtime_error.h"
#include "platform/runtime/stop_request.h"

namespace fossilkit::driver {
namespace {

// After activity the thread polls with short time-outs for a while before it
// announces that it sleeps, so a program writing a stream of characters
// costs no wake-up call per character. About a millisecond in all.
constexpr auto kLinger = std::chrono::microseconds(50);
constexpr int kLingerTurns = 20;
// A backend deadline this near (a paced line's next tick) is slept to without
// announcing: the line moves nothing before it, and output the program
// queues elsewhere meanwhile waits no longer than that, at no system call.
constexpr auto kNearDeadline = std::chrono::milliseconds(5);
// A line quiet this long gets its traced bytes written out, full line or not.
constexpr auto kQuietLine = std::chrono::milliseconds(10);

timespec ToTimespec(SteadyClock::duration d) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

// The I/O thread needs the program to take input before it can go on with
// this port: it stopped receiving into a full buffer, or has an XON to send
// once the buffer drains.
bool NeedsConsumer(const Port& port) {
  return port.io.sent_xoff || (port.input.Free() == 0 && port.backend->CanHoldBack());
}

// The input has drained enough for our XON, once our XOFF is out.
bool XonDue(const Port& port) { return port.input.Used() <= port.input.capacity() / 4; }

// A deadline still to come and near enough to sleep to unannounced.
bool NearDeadline(TimePoint deadline, TimePoint now) {
  return deadline != TimePoint::max() && deadline > now && deadline - now <= kNearDeadline;
}

// How long this turn's poll may wait: not at all when something is due now,
// a short linger while the thread has not announced that it sleeps (up to a
// near deadline), and never past the nearest deadline a backend gave.
SteadyClock::duration PollLimit(bool no_wait, bool announced, bool near, TimePoint deadline,
                                TimePoint now) {
  if (no_wait) return SteadyClock::duration::zero();
  SteadyClock::duration limit = announced || near ? SteadyClock::duration::max() : kLinger;
  // Compared before subtracting, so no deadline a backend gives can overflow.
  if (deadline != TimePoint::max())
    limit = std::min(limit, deadline <= now ? SteadyClock::duration::zero() : deadline - now);
  return limit;
}

}  // namespace

IoThread::IoThread(std::vector<Port*> ports, TraceSink* trace, TimePoint epoch,
                   TraceTime trace_time)
    : ports_(std::move(ports)),
      trace_(trace),
      epoch_(epoch),
      trace_time_(trace_time),
      traced_in_(ports_.size()),
      traced_out_(ports_.size()) {
  event_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (event_fd_ < 0) {
    throw std::runtime_error(std::string("resident driver: eventfd: ") + std::strerror(errno));
  }
}

IoThread::~IoThread() {
  if (thread_.joinable()) Stop([] {});
  close(event_fd_);
}

void IoThread::Start() {
  thread_ = std::thread([this] { Loop(); });
}

void IoThread::Signal() {
  const uint64_t one = 1;
  // EAGAIN only when the counter is full, and then a wake-up is pending anyway.
  [[maybe_unused]] ssize_t n = write(event_fd_, &one, sizeof one);
}

void IoThread::Run(std::function<void()> command) {
  // A line that fails a control change throws on the I/O thread; the
  // service that asked for the change throws it on the program thread.
  std::exception_ptr failure;
  uint64_t ticket;
  {
    std::lock_guard lock(command_mutex_);
    commands_.push_back([&failure, command = std::move(command)] {
      try {
        command();
      } catch (...) {
        failure = std::current_exception();
      }
    });
    ticket = ++commands_posted_;
    commands_waiting_.store(true, std::memory_order_release);
  }
  Signal();
  {
    std::unique_lock lock(command_mutex_);
    command_done_.wait(lock, [&] { return commands_run_ >= ticket; });
  }
  if (failure) std::rethrow_exception(failure);
}

void IoThread::Stop(std::function<void()> last) {
  Run([this, last = std::move(last)] {
    last();
    quit_ = true;
  });
  thread_.join();
}

bool IoThread::CommandsPending() { return commands_waiting_.load(std::memory_order_acquire); }

bool IoThread::RunCommands() {
  if (!CommandsPending()) return false;
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(command_mutex_);
    batch.swap(commands_);
    commands_waiting_.store(false, std::memory_order_relaxed);
  }
  {
    // A command may change any port's line.
    std::vector<std::unique_lock<std::mutex>> serving;
    serving.reserve(ports_.size());
    for (Port* port : ports_) serving.emplace_back(port->serving);
    for (auto& command : batch) command();
  }
  {
    std::lock_guard lock(command_mutex_);
    commands_run_ += batch.size();
  }
  command_done_.notify_all();
  return !batch.empty();
}

PollWants IoThread::WantsOf(const Port& port) const {
  PollWants wants;
  if (port.io.failed) return wants;
  const bool held = port.io.transmitter_hold || port.io.held_by_xoff;
  wants.send = port.io.control_byte.has_value() || (!held && !port.output.Empty());
  wants.receive = port.input.Free() > 0 || !port.backend->CanHoldBack();
  return wants;
}

void IoThread::Loop() {
  // The default slack of 50 us would double the linger and blur a paced
  // line's ticks.
  prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
  // So that a person (or a benchmark) finds the driver's share of a run.
  prctl(PR_SET_NAME, "fossil-io", 0, 0, 0);
  turns_.resize(ports_.size());
  int quiet_turns = 0;
  while (true) {
    const bool commands_ran = RunCommands();
    if (quit_) {
      if (trace_) FlushTracedBytes();
      return;
    }
    const TimePoint now = SteadyClock::now();
    const TimePoint deadline = GatherPollSet(now);
    // Only a thread that has lingered sleeps without time limit, and one
    // with a near deadline sleeps to it without announcing; one with
    // something due now does not sleep, and one with output a line takes at
    // once lingers, gathering more of it for the next turn.
    const bool due_now = deadline <= now;
    const bool near = NearDeadline(deadline, now) && !output_for_next_turn_;
    const bool announce =
        quiet_turns >= kLingerTurns && !commands_ran && !near && !due_now && !output_for_next_turn_;
    const bool no_wait = commands_ran || (announce && AnnounceSleep());
    const SteadyClock::duration limit = PollLimit(no_wait, announce, near, deadline, now);
    // Bytes wait for a full line only while more are coming soon.
    if (trace_ && limit >= kQuietLine) FlushTracedBytes();
    const int ready = WaitForEvents(limit, announce);
    if (ready < 0) continue;
    // What a paced line moves at its own deadline is not the program's
    // doing: it keeps no linger going (the line says when to look again).
    const bool own_time =
        ready == 0 && !no_wait && deadline != TimePoint::max() && !due_now && (announce || near);
    const bool active = ServePorts(SteadyClock::now());
    quiet_turns = active && !own_time ? 0 : quiet_turns + 1;
  }
}

TimePoint IoThread::GatherPollSet(TimePoint now) {
  fds_.assign(1, pollfd{event_fd_, POLLIN, 0});
  output_for_next_turn_ = false;
  TimePoint deadline = TimePoint::max();
  for (size_t i = 0; i < ports_.size(); ++i) {
    Turn& turn = turns_[i];
    Port& port = *ports_[i];
    turn.first_fd = fds_.size();
    turn.wants = WantsOf(port);
    bool paced = false;
    if (!port.io.failed) {
      deadline = std::min(deadline, port.backend->AddPollFds(fds_, turn.wants, now));
      if (turn.wants.send) {
        paced = port.backend->SendWaitsForItsTime(now);
        // Queued output is followed: the line waits for room on a
        // descriptor, or for a time of its own, or takes it at the next
        // turn, which the thread lingers for. So the program need not wake
        // the thread for more of it (Wake).
        const bool waits_for_room =
            std::any_of(fds_.begin() + static_cast<std::ptrdiff_t>(turn.first_fd), fds_.end(),
                        [](const pollfd& entry) { return (entry.events & POLLOUT) != 0; });
        if (!waits_for_room && !paced) output_for_next_turn_ = true;
      }
    }
    // Written only when it changes: the program reads it on every full buffer.
    if (port.output_paced.load(std::memory_order_relaxed) != paced)
      port.output_paced.store(paced, std::memory_order_relaxed);
    turn.end_fd = fds_.size();
  }
  return deadline;
}

bool IoThread::AnnounceSleep() {
  // Before a poll without time limit the thread announces that it sleeps,
  // then looks again at everything the program may have done before it
  // could see the announcement; what the program does after, it wakes the
  // thread for.
  for (size_t i = 0; i < ports_.size(); ++i) {
    Port& port = *ports_[i];
    Turn& turn = turns_[i];
    // Output already queued is followed (its line's descriptor or deadline
    // is in the poll): more of it is no news, and costs the program nothing.
    turn.output_waited = !port.io.failed && !turn.wants.send;
    if (turn.output_waited) turn.output_key = port.queued.PrepareWait();
    turn.consumer_waited = !port.io.failed && NeedsConsumer(port);
    if (turn.consumer_waited) turn.consumer_key = port.consumed.PrepareWait();
  }
  if (CommandsPending()) return true;
  for (size_t i = 0; i < ports_.size(); ++i) {
    const Port& port = *ports_[i];
    const PollWants again = WantsOf(port);
    const PollWants& gathered = turns_[i].wants;
    if (again.send != gathered.send || again.receive != gathered.receive ||
        (port.io.sent_xoff && XonDue(port))) {
      return true;
    }
  }
  return false;
}

void IoThread::CancelSleep() {
  for (size_t i = 0; i < ports_.size(); ++i) {
    if (turns_[i].output_waited) ports_[i]->queued.CancelWait(turns_[i].output_key);
    if (turns_[i].consumer_waited) ports_[i]->consumed.CancelWait(turns_[i].consumer_key);
  }
}

int IoThread::WaitForEvents(SteadyClock::duration limit, bool announced) {
  const timespec ts = ToTimespec(limit);
  const bool forever = limit == SteadyClock::duration::max();
  const int ready = ppoll(fds_.data(), fds_.size(), forever ? nullptr : &ts, nullptr);
  const int poll_errno = errno;
  if (announced) CancelSleep();
  if (nudged_.load(std::memory_order_relaxed)) nudged_.store(false, std::memory_order_relaxed);
  if (ready < 0 && poll_errno != EINTR) {
    // Nothing the driver can mend: end the run, and keep answering
    // commands (at a slow pace) until it is unloaded.
    runtime::RequestStop(runtime::kExitHostFailure,
                         std::string("resident driver: poll: ") + std::strerror(poll_errno));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return -1;
  }
  if (ready > 0 && (fds_[0].revents & POLLIN)) {
    uint64_t count;
    [[maybe_unused]] ssize_t n = read(event_fd_, &count, sizeof count);
  }
  return std::max(ready, 0);
}

bool IoThread::ServePorts(TimePoint now) {
  bool active = false;
  for (size_t i = 0; i < ports_.size(); ++i) {
    Port& port = *ports_[i];
    if (port.io.failed) continue;
    const std::span<const pollfd> polled(fds_.data() + turns_[i].first_fd,
                                         turns_[i].end_fd - turns_[i].first_fd);
    const bool any_event =
        std::any_of(polled.begin(), polled.end(), [](const pollfd& p) { return p.revents != 0; });
    const std::lock_guard serving(port.serving);
    try {
      active |= ServicePort(port, any_event ? polled : std::span<const pollfd>(), now);
    } catch (const std::exception& e) {
      // A line that fails stays out of service; the run ends with its
      // reason rather than the whole process with an uncaught exception.
      port.io.failed = true;
      runtime::RequestStop(runtime::kExitHostFailure, "port " + std::to_string(port.number) + " (" +
                                                          port.backend->Describe() +
                                                          "): " + e.what());
    }
  }
  return active;
}

bool IoThread::ServicePort(Port& port, std::span<const pollfd> polled, TimePoint now) {
  Backend& line = *port.backend;
  const size_t unsent_before = line.Unsent();
  line.Service(polled, now);
  if (trace_) TraceNotes(port);
  const bool changed = FollowCarrier(port);
  const bool received = MoveInput(port, now);
  UpdateReceiveFlow(port);
  bool sent = MoveOutput(port, now);
  // An XON that came in just now releases output at once.
  if (received) sent |= MoveOutput(port, now);
  // The line handed bytes of its own to the system: 08h may wait for that.
  const bool flushed = line.Unsent() < unsent_before;
  TellProgram(port, received, changed, sent || flushed);
  return received || sent || changed || flushed;
}

void IoThread::TraceNotes(const Port& port) {
  std::vector<std::string> notes;
  port.backend->TakeNotes(notes);
  for (const std::string& note : notes) TracePort(port, note);
}

bool IoThread::FollowCarrier(Port& port) {
  const Backend& line = *port.backend;
  const bool carrier = line.Carrier();
  if (carrier == port.carrier.load(std::memory_order_relaxed)) return false;
  // Before the program can see the carrier, so all it queued till now was
  // sent without one; what it sends once it sees it reaches the far end.
  if (carrier && line.OutputNeedsCarrier()) DropOutputSentWithoutCarrier(port);
  port.carrier.store(carrier, std::memory_order_release);
  if (trace_) TracePort(port, carrier ? "carrier up" : "carrier lost");
  if (!carrier && port.io.watchdog) {
    runtime::RequestStop(runtime::kExitCarrierLost, "Carrier lost on port " +
                                                        std::to_string(port.number) +
                                                        ": the carrier watchdog ends the program");
  }
  return true;
}

void IoThread::TellProgram(Port& port, bool received, bool changed, bool output_moved) {
  // Output that moved on is news for a program that polls for room (03h,
  // 0Bh, 19h) or for an empty line. It is told whenever output moved and
  // there is room, not only when this turn saw the room come: the program
  // fills the buffer while this thread runs, so whether there was room
  // before this turn is never known here, and a poll loop asleep on a
  // status word it read as full would otherwise sleep on (a telnet line
  // makes room by handing its own bytes to the system, the buffer never
  // moving). With no poller asleep, telling costs one load.
  const bool room = output_moved && port.output.Free() > 0;
  if (received || changed || room) runtime::NoteEvent();
  if (received || changed || output_moved) port.changed.Notify();
}

void IoThread::DropOutputSentWithoutCarrier(Port& port) {
  const size_t dropped = port.output.Used();
  if (dropped == 0) return;
  port.output.Discard();
  if (trace_) TracePort(port, "dropped " + std::to_string(dropped) + " bytes sent without carrier");
}

bool IoThread::MoveInput(Port& port, TimePoint now) {
  Backend& line = *port.backend;
  uint8_t buffer[2048];
  bool moved = false;
  while (true) {
    const size_t room = port.input.Free();
    const bool hold_back = line.CanHoldBack();
    if (room == 0 && hold_back) break;
    const size_t want = hold_back ? std::min(room, sizeof buffer) : sizeof buffer;
    const size_t got = line.Receive(std::span<uint8_t>(buffer, want), now);
    if (got == 0) break;
    moved = true;
    port.received.fetch_add(got, std::memory_order_relaxed);
    const std::span<const uint8_t> bytes(buffer, got);
    if (trace_) TraceBytes(port, "in", bytes);
    StoreReceived(port, bytes);
    if (got < want) break;
  }
  return moved;
}

void IoThread::StoreReceived(Port& port, std::span<const uint8_t> bytes) {
  Port::IoState& io = port.io;
  if (!io.flow.xon_xoff_transmit && !io.ctrl_ck_check) {
    if (port.input.Write(bytes) < bytes.size()) port.overrun.store(true, std::memory_order_release);
    return;
  }
  for (uint8_t byte : bytes) {
    if (io.flow.xon_xoff_transmit && (byte == kXoff || byte == kXon)) {
      io.held_by_xoff = byte == kXoff;
      continue;
    }
    if (io.ctrl_ck_check && (byte == kCtrlC || byte == kCtrlK)) {
      port.ctrl_ck_seen.store(true, std::memory_order_release);
      continue;
    }
    if (!port.input.Put(byte)) port.overrun.store(true, std::memory_order_release);
  }
}

void IoThread::UpdateReceiveFlow(Port& port) {
  Port::IoState& io = port.io;
  if (!io.flow.xon_xoff_receive) return;
  const size_t capacity = port.input.capacity();
  if (!io.sent_xoff && port.input.Used() >= capacity - capacity / 4) {
    io.sent_xoff = true;
    io.control_byte = kXoff;
  } else if (io.sent_xoff && XonDue(port)) {
    io.sent_xoff = false;
    // An XOFF still waiting to go out is simply withdrawn.
    if (io.control_byte == kXoff) {
      io.control_byte.reset();
    } else {
      io.control_byte = kXon;
    }
  }
}

bool IoThread::MoveOutput(Port& port, TimePoint now) {
  Backend& line = *port.backend;
  Port::IoState& io = port.io;
  bool moved = false;
  if (io.control_byte) {
    const uint8_t byte = *io.control_byte;
    if (line.Send(std::span<const uint8_t>(&byte, 1), now) == 0) return false;
    port.sent.fetch_add(1, std::memory_order_relaxed);
    if (trace_) TraceBytes(port, "out", std::span<const uint8_t>(&byte, 1));
    io.control_byte.reset();
    moved = true;
  }
  if (io.transmitter_hold || io.held_by_xoff) return moved;
  while (true) {
    const std::span<const uint8_t> queued = port.output.Readable();
    if (queued.empty()) break;
    const size_t taken = line.Send(queued, now);
    if (taken == 0) break;
    if (trace_) {
      TraceBytes(port, "out", queued.first(taken));
      // What has all gone is in the trace before a flush (08h) hears so.
      if (taken == port.output.Used()) FlushTracedBytes(IndexOf(port));
    }
    port.sent.fetch_add(taken, std::memory_order_relaxed);
    port.output.Consume(taken);
    moved = true;
    if (taken < queued.size()) break;
  }
  return moved;
}

void IoThread::TraceBytes(const Port& port, const char* direction, std::span<const uint8_t> bytes) {
  const size_t index = IndexOf(port);
  ByteLines& gathered =
      direction == std::string_view("in") ? traced_in_[index] : traced_out_[index];
  std::vector<std::string> lines;
  gathered.Add(TraceStamp(epoch_, trace_time_),
               "port " + std::to_string(port.number) + " " + direction, bytes, lines);
  for (std::string& line : lines) trace_->Line(std::move(line));
}

void IoThread::TracePort(const Port& port, std::string_view what) {
  FlushTracedBytes(IndexOf(port));  // the bytes before the event come before it
  trace_->Line(FormatPortEvent(TraceStamp(epoch_, trace_time_), port.number, what));
}

void IoThread::FlushTracedBytes() {
  for (size_t index = 0; index < ports_.size(); ++index) FlushTracedBytes(index);
}

void IoThread::FlushTracedBytes(size_t index) {
  std::vector<std::string> lines;
  traced_in_[index].Flush(lines);
  traced_out_[index].Flush(lines);
  for (std::string& line : lines) trace_->Line(std::move(line));
}

size_t IoThread::IndexOf(const Port& port) const {
  return static_cast<size_t>(std::find(ports_.begin(), ports_.end(), &port) - ports_.begin());
}

}  // namespace fossilkit::driver
