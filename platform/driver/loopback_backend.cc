// SPDX-License-Identifier: MIT
// The loopback line: what a port sends comes back to its own input, as with
// a loopback plug on the connector.
#include <algorithm>
#include <deque>

#include "platform/driver/backend.h"

namespace fossilkit::driver {
namespace {

constexpr int kBitsPerCharacter = 10;  // start bit, eight data bits, stop bit

class LoopbackBackend : public Backend {
 public:
  explicit LoopbackBackend(bool paced) : paced_(paced) { SetLine(LineSettings{}); }

  std::string Describe() const override { return paced_ ? "loopback" : "loopback (unpaced)"; }

  TimePoint AddPollFds(std::vector<pollfd>& /*fds*/, const PollWants& wants,
                       TimePoint now) override {
    TimePoint deadline = TimePoint::max();
    if (!in_flight_.empty()) deadline = in_flight_.front().arrives;
    // Queued output goes when the line is free: at once when unpaced.
    if (wants.send) deadline = std::min(deadline, paced_ ? std::max(line_free_at_, now) : now);
    return deadline;
  }

  size_t Send(std::span<const uint8_t> bytes, TimePoint now) override {
    if (bytes.empty()) return 0;
    if (!paced_) {
      for (uint8_t b : bytes) in_flight_.push_back({b, now});
      return bytes.size();
    }
    // One character at a time, each once the previous one has left the
    // line. A transmitter that stayed busy keeps its cadence even when the
    // I/O thread comes late, so the long-run rate is the line's.
    if (now < line_free_at_) return 0;
    const TimePoint start = now - line_free_at_ < character_time_ ? line_free_at_ : now;
    line_free_at_ = start + character_time_;
    in_flight_.push_back({bytes[0], line_free_at_});
    return 1;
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

  void SetLine(const LineSettings& settings) override {
    const int32_t rate = std::max<int32_t>(settings.rate, 1);
    character_time_ = std::chrono::duration_cast<SteadyClock::duration>(
        std::chrono::duration<double>(double{kBitsPerCharacter} / rate));
  }

 private:
  struct Character {
    uint8_t byte;
    TimePoint arrives;
  };

  const bool paced_;
  SteadyClock::duration character_time_{};
  TimePoint line_free_at_{};
  std::deque<Character> in_flight_;
};

}  // namespace

std::unique_ptr<Backend> MakeLoopbackBackend(bool paced) {
  return std::make_unique<LoopbackBackend>(paced);
}

}  // namespace fossilkit::driver
