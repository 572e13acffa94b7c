// SPDX-License-Identifier: MIT
// A backend whose bytes go through a StreamPump on one descriptor at a time
// (a pty's master, a device, a connection): what it forwards to the pump,
// written once. While the pump has no descriptor the line has no carrier,
// and what is sent goes nowhere, as from a UART with nothing attached.
//
// Thread contract: Backend's; the pump runs on the I/O thread, WriteNow on
// the program thread under the port's `serving` lock.
#pragma once

#include <poll.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/driver/backend.h"
#include "platform/driver/backends/line_codec.h"
#include "platform/driver/backends/stream_pump.h"

namespace fossilkit::driver {

class PumpedBackend : public Backend {
 public:
  size_t Send(std::span<const uint8_t> bytes, TimePoint /*now*/) override {
    if (!pump_.attached()) return bytes.size();
    return pump_.Send(bytes);
  }
  size_t WriteNow(std::span<const uint8_t> bytes) const override { return pump_.WriteNow(bytes); }
  size_t Receive(std::span<uint8_t> into, TimePoint /*now*/) override {
    return pump_.Receive(into);
  }
  const std::atomic<size_t>* UnsentCount() const override { return pump_.UnsentCount(); }
  void DiscardUnsent() override { pump_.DiscardUnsent(); }
  bool Carrier() const override { return pump_.attached(); }
  // As far as the codec can carry one (telnet can; raw bytes cannot).
  void SetBreak(bool on) override {
    if (on && pump_.attached()) pump_.SendBreak();
  }
  void TakeNotes(std::vector<std::string>& notes) override { pump_.TakeNotes(notes); }

 protected:
  explicit PumpedBackend(std::unique_ptr<LineCodec> codec) : pump_(std::move(codec)) {}

  StreamPump& pump() { return pump_; }
  const StreamPump& pump() const { return pump_; }

  // Adds the pump's descriptor to this turn's poll; returns `now` when bytes
  // wait for the driver, else `otherwise`.
  TimePoint PollPump(std::vector<pollfd>& fds, const PollWants& wants, TimePoint now,
                     TimePoint otherwise = TimePoint::max()) const {
    fds.push_back(pump_.PollEntry(wants));
    return pump_.ReadyForDriver(wants) ? now : otherwise;
  }
  // Serves the pump's descriptor; false when the connection has ended (the
  // far end went, or a write found it gone): the backend hangs up.
  bool ServicePump(short revents) { return pump_.Service(revents) && !pump_.broken(); }

 private:
  StreamPump pump_;
};

}  // namespace fossilkit::driver
