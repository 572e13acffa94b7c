// SPDX-License-Identifier: MIT
// A line moved at the rate the program set: any backend, its bytes each way
// let through one character time apart (10 bits a character), as a UART
// would. For a pty or a connection, which move bytes as fast as the system
// takes them, where a program or its peer expects the rate it set.
#include <algorithm>
#include <memory>
#include <utility>

#include "platform/driver/backends/backends.h"
#include "platform/driver/line_pace.h"

namespace fossilkit::driver {
namespace {

class PacedBackend : public Backend {
 public:
  // At the rate the line is at until the program sets one (a pty's own),
  // as the driver reports it.
  explicit PacedBackend(std::unique_ptr<Backend> line) : line_(std::move(line)) {
    const int32_t rate = line_->CurrentLine().value_or(LineSettings{}).rate;
    sending_.SetRate(rate);
    receiving_.SetRate(rate);
  }

  std::string Describe() const override { return line_->Describe() + " (paced)"; }

  TimePoint AddPollFds(std::vector<pollfd>& fds, const PollWants& wants, TimePoint now) override {
    // Neither way is polled while its character is still on the line: the
    // line is looked at again when the next one may go.
    if (!wants.send) sending_.Left(0);
    const bool send = wants.send && sending_.Free(now);
    const bool receive = wants.receive && receiving_.Free(now);
    TimePoint deadline = line_->AddPollFds(fds, PollWants{.send = send, .receive = receive}, now);
    if (wants.send && !send) deadline = std::min(deadline, sending_.Due(now));
    if (wants.receive && !receive) deadline = std::min(deadline, receiving_.Due(now));
    return deadline;
  }
  bool SendWaitsForItsTime(TimePoint now) const override { return !sending_.Free(now); }
  void Service(std::span<const pollfd> polled, TimePoint now) override {
    line_->Service(polled, now);
  }

  size_t Send(std::span<const uint8_t> bytes, TimePoint now) override {
    const size_t ready = sending_.Ready(bytes.size(), now);
    const size_t taken = ready == 0 ? 0 : line_->Send(bytes.first(ready), now);
    for (size_t i = 0; i < taken; ++i) sending_.Start(now);
    sending_.Left(bytes.size() - taken);
    return taken;
  }
  size_t Receive(std::span<uint8_t> into, TimePoint now) override {
    // What the far end sent is not counted: while the line keeps giving all
    // it may, more was there; once it gives less, it ran dry.
    const size_t ready = receiving_.Ready(into.size(), now);
    if (ready == 0) return 0;
    const size_t got = line_->Receive(into.first(ready), now);
    for (size_t i = 0; i < got; ++i) receiving_.Start(now);
    receiving_.Left(got < ready ? 0 : into.size());
    return got;
  }
  // Paced bytes go through the output buffer, at the line's time.
  size_t WriteNow(std::span<const uint8_t>) const override { return 0; }
  const std::atomic<size_t>* UnsentCount() const override { return line_->UnsentCount(); }
  void DiscardUnsent() override { line_->DiscardUnsent(); }

  bool Carrier() const override { return line_->Carrier(); }
  bool OutputNeedsCarrier() const override { return line_->OutputNeedsCarrier(); }
  bool CanHoldBack() const override { return line_->CanHoldBack(); }
  void TakeNotes(std::vector<std::string>& notes) override { line_->TakeNotes(notes); }

  void Activate() override { line_->Activate(); }
  void Shutdown() override { line_->Shutdown(); }
  std::optional<LineSettings> CurrentLine() const override { return line_->CurrentLine(); }
  void SetLine(const LineSettings& settings) override {
    sending_.SetRate(settings.rate);
    receiving_.SetRate(settings.rate);
    line_->SetLine(settings);
  }
  void SetDtr(bool raised) override { line_->SetDtr(raised); }
  void SetBreak(bool on) override { line_->SetBreak(on); }
  void SetFlowControl(const FlowControl& flow) override { line_->SetFlowControl(flow); }

 private:
  const std::unique_ptr<Backend> line_;
  LinePace sending_;
  LinePace receiving_;
};

}  // namespace

std::unique_ptr<Backend> MakePacedBackend(std::unique_ptr<Backend> line) {
  return std::make_unique<PacedBackend>(std::move(line));
}

}  // namespace fossilkit::driver
