// SPDX-License-Identifier: MIT
#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>

#include "platform/driver/backends/backends.h"
#include "platform/driver/backends/stream_pump.h"
#include "platform/driver/backends/wire_codec.h"

namespace fossilkit::driver {
namespace {

// A connection handed over by a parent cannot be dialled again: once it
// ends, the port stays without carrier and drains its output. Speaking
// telnet, the driver is the server its caller's client expects, as with a
// caller answered by telnet-listen.
class FdBackend final : public Backend {
 public:
  FdBackend(OwnedFd stream, WireProtocol protocol)
      : stream_(std::move(stream)),
        protocol_(protocol),
        pump_(MakeWireCodec(protocol, TelnetRole::kServer)) {
    pump_.Attach(stream_.get());
  }

  std::string Describe() const override {
    return std::string(protocol_ == WireProtocol::kTelnet ? "telnet-fd " : "fd ") +
           std::to_string(number_);
  }

  TimePoint AddPollFds(std::vector<pollfd>& fds, const PollWants& wants, TimePoint now) override {
    if (!pump_.attached()) return TimePoint::max();
    fds.push_back(pump_.PollEntry(wants));
    return pump_.ReadyForDriver(wants) ? now : TimePoint::max();
  }

  void Service(std::span<const pollfd> polled, TimePoint /*now*/) override {
    if (!pump_.attached()) return;
    if (!pump_.Service(polled.empty() ? 0 : polled.front().revents) || pump_.broken()) HangUp();
  }

  size_t Send(std::span<const uint8_t> bytes, TimePoint /*now*/) override {
    if (!pump_.attached()) return bytes.size();
    return pump_.Send(bytes);
  }
  size_t WriteNow(std::span<const uint8_t> bytes) const override { return pump_.WriteNow(bytes); }

  size_t Receive(std::span<uint8_t> into, TimePoint /*now*/) override { return pump_.Receive(into); }
  const std::atomic<size_t>* UnsentCount() const override { return pump_.UnsentCount(); }
  void DiscardUnsent() override { pump_.DiscardUnsent(); }
  bool Carrier() const override { return pump_.attached(); }

  void SetDtr(bool raised) override {
    if (!raised && pump_.attached()) HangUp();
  }
  void SetBreak(bool on) override {
    if (on && pump_.attached()) pump_.SendBreak();
  }
  void TakeNotes(std::vector<std::string>& notes) override { pump_.TakeNotes(notes); }

 private:
  void HangUp() {
    pump_.Detach();
    // Not a socket (a pipe, a tty): closing is the hang-up.
    ::shutdown(stream_.get(), SHUT_RDWR);
    stream_.Reset();
  }

  OwnedFd stream_;
  const int number_ = stream_.get();
  WireProtocol protocol_;
  StreamPump pump_;
};

}  // namespace

std::unique_ptr<Backend> MakeFdBackend(OwnedFd stream, WireProtocol protocol) {
  if (!SetNonBlocking(stream.get()))
    throw std::runtime_error("descriptor " + std::to_string(stream.get()) + ": " + ErrnoText(errno));
  return std::make_unique<FdBackend>(std::move(stream), protocol);
}

}  // namespace fossilkit::driver
