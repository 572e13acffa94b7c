// SPDX-License-Identifier: MIT
// A line the test holds the far end of: two pipes (the test writes what the
// port receives and reads what it sent), a carrier the test sets, a log of
// the control calls the driver made, and a way to hold the I/O thread
// between two of its turns.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/driver/backend.h"
#include "tests/runtime/no_hang.h"

namespace fossilkit::testing {

class TestLine : public driver::Backend {
 public:
  // What the test keeps; shared with the line, which the driver owns.
  struct FarEnd {
    int to_port = -1;    // test writes, the port receives
    int from_port = -1;  // the port sends, test reads
    int wake = -1;       // a byte here makes the I/O thread look again
    std::atomic<bool> carrier{true};
    std::mutex mutex;
    std::vector<std::string> calls;

    void Write(const std::string& bytes) const {
      ASSERT_EQ(write(to_port, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // What the port has sent so far.
    std::string Read() const {
      std::string got;
      char chunk[4096];
      ssize_t n;
      while ((n = read(from_port, chunk, sizeof chunk)) > 0) got.append(chunk, n);
      return got;
    }
    // Waits (in poll) until `count` bytes have come from the port; a
    // failure, with what has come, once they are long overdue.
    std::string ReadExactly(size_t count) const {
      std::string got = ReadWithin(count, kStuck);
      EXPECT_EQ(got.size(), count) << "the port's bytes stopped coming";
      return got;
    }
    // As ReadExactly, but gives up after `limit` with what has come.
    std::string ReadWithin(size_t count, std::chrono::milliseconds limit) const {
      const auto deadline = std::chrono::steady_clock::now() + limit;
      std::string got;
      while (got.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{from_port, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[4096];
        const ssize_t n = read(from_port, chunk, std::min(sizeof chunk, count - got.size()));
        if (n > 0) got.append(chunk, n);
      }
      return got;
    }
    void SetCarrier(bool on) {
      carrier = on;
      const char poke = 0;
      ASSERT_EQ(write(wake, &poke, 1), 1);
    }

    // The I/O thread's next look at this line, at the start of a turn
    // (after its commands, before the sleep it may announce), waits until
    // ReleaseTurn: what the test does meanwhile falls between two turns.
    void HoldNextTurn() {
      std::lock_guard lock(hold_mutex);
      hold = Hold::kArmed;
    }
    // Whether the I/O thread got there within `limit`.
    bool AwaitHeld(std::chrono::milliseconds limit) {
      std::unique_lock lock(hold_mutex);
      return hold_changed.wait_for(lock, limit, [&] { return hold == Hold::kHeld; });
    }
    void ReleaseTurn() {
      {
        std::lock_guard lock(hold_mutex);
        hold = Hold::kOff;
      }
      hold_changed.notify_all();
    }
    // I/O thread. Bounded, so a test that fails before releasing still
    // lets the driver unload.
    void HoldIfAsked() {
      std::unique_lock lock(hold_mutex);
      if (hold != Hold::kArmed) return;
      hold = Hold::kHeld;
      hold_changed.notify_all();
      hold_changed.wait_for(lock, std::chrono::seconds(30), [&] { return hold == Hold::kOff; });
      hold = Hold::kOff;
    }

    enum class Hold { kOff, kArmed, kHeld };
    std::mutex hold_mutex;
    std::condition_variable hold_changed;
    Hold hold = Hold::kOff;
    std::vector<std::string> Calls() {
      std::lock_guard lock(mutex);
      return calls;
    }
  };

  explicit TestLine(FarEnd& far, size_t send_pipe_size = 0) : far_(far) {
    int rx[2], tx[2], wake[2];
    EXPECT_EQ(pipe2(rx, O_NONBLOCK | O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(tx, O_NONBLOCK | O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(wake, O_NONBLOCK | O_CLOEXEC), 0);
    if (send_pipe_size != 0) fcntl(tx[1], F_SETPIPE_SZ, static_cast<int>(send_pipe_size));
    receive_fd_ = rx[0];
    far.to_port = rx[1];
    send_fd_ = tx[1];
    far.from_port = tx[0];
    wake_fd_ = wake[0];
    far.wake = wake[1];
  }
  ~TestLine() override {
    for (int fd : {receive_fd_, send_fd_, wake_fd_}) close(fd);
  }

  std::string Describe() const override { return "test line"; }

  driver::TimePoint AddPollFds(std::vector<pollfd>& fds, const driver::PollWants& wants,
                               driver::TimePoint) override {
    far_.HoldIfAsked();
    fds.push_back({wake_fd_, POLLIN, 0});
    fds.push_back({receive_fd_, static_cast<short>(wants.receive ? POLLIN : 0), 0});
    fds.push_back({send_fd_, static_cast<short>(wants.send ? POLLOUT : 0), 0});
    return driver::TimePoint::max();
  }
  void Service(std::span<const pollfd>, driver::TimePoint) override {
    char drop[64];
    while (read(wake_fd_, drop, sizeof drop) > 0) {
    }
  }
  size_t Send(std::span<const uint8_t> bytes, driver::TimePoint) override {
    const ssize_t n = write(send_fd_, bytes.data(), bytes.size());
    return n > 0 ? static_cast<size_t>(n) : 0;
  }
  size_t Receive(std::span<uint8_t> into, driver::TimePoint) override {
    const ssize_t n = read(receive_fd_, into.data(), into.size());
    return n > 0 ? static_cast<size_t>(n) : 0;
  }
  bool Carrier() const override { return far_.carrier; }

  void Activate() override { Log("activate"); }
  void Shutdown() override { Log("shutdown"); }
  void SetLine(const driver::LineSettings& s) override {
    Log("line " + std::to_string(s.rate) + " " + std::to_string(s.data_bits) + s.parity +
        std::to_string(s.stop_bits));
  }
  void SetDtr(bool raised) override { Log(raised ? "dtr on" : "dtr off"); }
  void SetBreak(bool on) override { Log(on ? "break on" : "break off"); }
  void SetFlowControl(const driver::FlowControl& f) override {
    Log(std::string("flow") + (f.xon_xoff_transmit ? " xon-tx" : "") + (f.rts_cts ? " rts" : "") +
        (f.xon_xoff_receive ? " xon-rx" : ""));
  }

 private:
  void Log(std::string call) {
    std::lock_guard lock(far_.mutex);
    far_.calls.push_back(std::move(call));
  }

  FarEnd& far_;
  int receive_fd_ = -1;
  int send_fd_ = -1;
  int wake_fd_ = -1;
};

}  // namespace fossilkit::testing
