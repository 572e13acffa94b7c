// SPDX-License-Identifier: MIT
// The loopback line: what a port sends comes back to its own input, as with
// a loopback plug on the connector.
#include <algorithm>
#include <deque>

#include "platform/driver/backend.h"
#include "platform/driver/line_pace.h"

namespace fossilkit::driver {
namespace {

class LoopbackBackend : public Backend {
 public:
  explicit LoopbackBackend(bool paced) : paced_(paced) { SetLine(LineSettings{}); }

  std::string Describe() const override { return paced_ ? "loopback" : "loopback (unpaced)"; }

  TimePoint AddPollFds(std::vector<pollfd>& /*fds*/, const PollWants& wants,
                       TimePoint now) override {
    if (!wants.send) pace_.Left(0);
    TimePoint deadline = TimePoint::max();
    if (!in_flight_.empty()) deadline = PaceDue(in_flight_.front().arrives);
    // Queued output goes when the line is free: at once when unpaced.
    if (wants.send) deadline = std::min(deadline, paced_ ? pace_.Due(now) : now);
    return deadline;
  }

  bool SendWaitsForItsTime(TimePoint now) const override { return paced_ && !pace_.Free(now); }

  size_t Send(std::span<const uint8_t> bytes, TimePoint now) override {
    if (bytes.empty()) return 0;
    if (!paced_) {
      for (uint8_t b : bytes) in_flight_.push_back({b, now});
      return bytes.size();
    }
    // Each character once the previous one has left the line: those whose
    // time came since the I/O thread last looked go together.
    const size_t count = pace_.Ready(bytes.size(), now);
    for (size_t i = 0; i < count; ++i) in_flight_.push_back({bytes[i], pace_.Start(now)});
    pace_.Left(bytes.size() - count);
    return count;
  }

  size_t Receive(std::span<uint8_t> into, TimePoint now) override {
    size_t count = 0;
    while (count < into.size() && !in_flight_.empty() && in_flight_.front().arrives <= now) {
      into[count++] = in_flight_.front().byte;
      in_flight_.pop_front();
    }
    return count;
  }

  // A wire has no flow control of its own.
  bool CanHoldBack() const override { return false; }
  bool Carrier() const override { return true; }

  void SetLine(const LineSettings& settings) override { pace_.SetRate(settings.rate); }

 private:
  struct Character {
    uint8_t byte;
    TimePoint arrives;
  };

  const bool paced_;
  LinePace pace_;
  std::deque<Character> in_flight_;
};

}  // namespace

std::unique_ptr<Backend> MakeLoopbackBackend(bool paced) {
  return std::make_unique<LoopbackBackend>(paced);
}

}  // namespace fossilkit::driver
