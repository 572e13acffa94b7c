// SPDX-License-Identifier: MIT
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>

#include "platform/driver/backends/backends.h"
#include "platform/driver/backends/net.h"
#include "platform/driver/backends/pumped_backend.h"
#include "platform/driver/backends/wire_codec.h"

namespace fossilkit::driver {
namespace {

// A caller whose network drops away (a pulled cable, a NAT that forgets the
// connection) sends no FIN, and would hold the line with carrier up for
// ever. Probes start after a minute of silence and four unanswered ones, 15 s
// apart, end the call; output left unacknowledged for two minutes ends it
// too. That rides out a brief outage or a mobile hand-over and still frees
// the line for the next caller within about two minutes.
constexpr int kKeepAliveIdleSeconds = 60;
constexpr int kKeepAliveIntervalSeconds = 15;
constexpr int kKeepAliveProbes = 4;
constexpr unsigned kUnacknowledgedLimitMs = 120 * 1000;

void WatchForAVanishedCaller(int caller) {
  const int on = 1;
  ::setsockopt(caller, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(caller, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepAliveIdleSeconds,
               sizeof kKeepAliveIdleSeconds);
  ::setsockopt(caller, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepAliveIntervalSeconds,
               sizeof kKeepAliveIntervalSeconds);
  ::setsockopt(caller, IPPROTO_TCP, TCP_KEEPCNT, &kKeepAliveProbes, sizeof kKeepAliveProbes);
  ::setsockopt(caller, IPPROTO_TCP, TCP_USER_TIMEOUT, &kUnacknowledgedLimitMs,
               sizeof kUnacknowledgedLimitMs);
}

// Answers like a modem on a phone line: one caller at a time; while one is
// connected the next waits in the listen queue and is answered after the
// hang-up. With DTR low nobody is answered. With an idle limit, a caller
// who sends the program nothing for that long is hung up.
class ListenBackend final : public PumpedBackend {
 public:
  ListenBackend(OwnedFd listener, WireProtocol protocol, std::unique_ptr<PortHolding> holding,
                std::chrono::seconds idle)
      : PumpedBackend(MakeWireCodec(protocol, TelnetRole::kServer)),
        listener_(std::move(listener)),
        holding_(std::move(holding)),
        protocol_(protocol),
        where_(LocalAddressOf(listener_.get())),
        idle_(idle) {}

  std::string Describe() const override {
    return std::string(IsUnixAddress(where_) ? "unix" : WireName(protocol_)) + "-listen " +
           FormatAddress(where_);
  }

  TimePoint AddPollFds(std::vector<pollfd>& fds, const PollWants& wants, TimePoint now) override {
    if (caller_) {
      // While the program has no room, what the caller sends waits in the
      // kernel unseen: the caller is not idle.
      if (!wants.receive) last_heard_ = now;
      const TimePoint idle_at = idle_ > idle_.zero() ? last_heard_ + idle_ : TimePoint::max();
      return PollPump(fds, wants, now, idle_at);
    }
    if (dtr_) fds.push_back(pollfd{listener_.get(), POLLIN, 0});
    return TimePoint::max();
  }

  void Service(std::span<const pollfd> polled, TimePoint now) override {
    if (caller_) {
      if (!polled.empty() && !ServicePump(polled.front().revents)) {
        HangUp();
      } else if (idle_ > idle_.zero() && now - last_heard_ >= idle_) {
        notes_.push_back("hung up: nothing received for " + std::to_string(idle_.count()) + " s");
        HangUp();
      }
      return;
    }
    if (!polled.empty() && (polled.front().revents & POLLIN) != 0) Answer(now);
  }

  size_t Receive(std::span<uint8_t> into, TimePoint now) override {
    const size_t received = PumpedBackend::Receive(into, now);
    if (received > 0) last_heard_ = now;
    return received;
  }
  // A caller hears nothing sent before it was answered.
  bool OutputNeedsCarrier() const override { return true; }

  void SetDtr(bool raised) override {
    dtr_ = raised;
    if (!raised && caller_) HangUp();
  }
  void TakeNotes(std::vector<std::string>& notes) override {
    PumpedBackend::TakeNotes(notes);
    for (std::string& note : notes_) notes.push_back(std::move(note));
    notes_.clear();
  }

 private:
  void Answer(TimePoint now) {
    OwnedFd caller(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!caller) return;  // the caller gave up before the answer, or no descriptor left
    if (!IsUnixAddress(where_)) {
      SetNoDelay(caller.get());
      WatchForAVanishedCaller(caller.get());
    }
    caller_ = std::move(caller);
    last_heard_ = now;
    notes_.clear();  // taken only while a trace is written
    pump().Attach(caller_.get());
  }

  void HangUp() {
    pump().Detach();
    ::shutdown(caller_.get(), SHUT_RDWR);
    caller_.Reset();
  }

  OwnedFd listener_;
  std::unique_ptr<PortHolding> holding_;  // the socket file of a Unix-domain listener
  WireProtocol protocol_;
  SocketAddress where_;
  std::chrono::seconds idle_;  // zero: no limit
  OwnedFd caller_;             // the pump's descriptor while there is one
  bool dtr_ = true;
  TimePoint last_heard_{};  // the answer, or the last byte handed to the program since
  std::vector<std::string> notes_;
};

}  // namespace

std::unique_ptr<Backend> MakeListenBackend(OwnedFd listener, WireProtocol protocol,
                                           std::unique_ptr<PortHolding> holding,
                                           std::chrono::seconds idle) {
  if (!SetNonBlocking(listener.get())) throw std::runtime_error(ErrnoText(errno));
  return std::make_unique<ListenBackend>(std::move(listener), protocol, std::move(holding), idle);
}

}  // namespace fossilkit::driver
