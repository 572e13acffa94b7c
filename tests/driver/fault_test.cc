// SPDX-License-Identifier: MIT
// A line that fails: the program learns why, and nothing hangs.
#include <atomic>
#include <stdexcept>

#include "gate/fossil_interface.h"
#include "platform/runtime/runtime_error.h"
#include "tests/driver/driver_fixture.h"

namespace fossilkit::testing {
namespace {

using namespace fossilkit::fossil_interface;

// Runs the driver over a line that can fail in two places and checks how each failure reaches the
// program. SetLine always throws, and that exception comes out of the call that asked for the
// change. Service throws only while the shared flag is set, and that ends the run with a
// ProgramEnd. The fixture keeps the flag, because the backend itself is moved into the driver at
// load.
class FaultyLine : public driver::Backend {
 public:
  explicit FaultyLine(std::atomic<bool>& broken) : broken_(broken) {}
  std::string Describe() const override { return "faulty"; }
  driver::TimePoint AddPollFds(std::vector<pollfd>&, const driver::PollWants&,
                               driver::TimePoint) override {
    // The latest possible time: this line has no deadline of its own.
    return driver::TimePoint::max();
  }
  void Service(std::span<const pollfd>, driver::TimePoint) override {
    if (broken_) throw std::runtime_error("device vanished");
  }
  size_t Send(std::span<const uint8_t> bytes, driver::TimePoint) override { return bytes.size(); }
  size_t Receive(std::span<uint8_t>, driver::TimePoint) override { return 0; }
  bool Carrier() const override { return true; }
  void SetLine(const driver::LineSettings&) override { throw std::runtime_error("rate refused"); }

 private:
  std::atomic<bool>& broken_;
};

class Faults : public DriverTest {
 protected:
  static constexpr uint16_t kFaulty = 4;
  void LoadFaulty() {
    driver::DriverConfig config;
    driver::PortConfig port;
    port.number = kFaulty;
    port.backend = std::make_unique<FaultyLine>(broken_);
    config.ports.push_back(std::move(port));
    driver::PortConfig null_port;
    null_port.number = kNull;
    null_port.backend = driver::MakeNullBackend();
    config.ports.push_back(std::move(null_port));
    driver::LoadResidentDriver(machine::TheMachine(), *console_, std::move(config));
  }
  std::atomic<bool> broken_{false};
};

TEST_F(Faults, AControlChangeTheLineRefusesFailsTheCallWithItsReason) {
  LoadFaulty();
  try {
    // Any line control byte would do here, since SetLine refuses whatever it is given.
    Call(AxOf(kSetLine, 0xA3), kFaulty);
    FAIL() << "returned";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "rate refused");
  }
  EXPECT_EQ(Ax(AxOf(kInitialise), kFaulty), kSignature);  // the driver goes on serving
}

TEST_F(Faults, ALineThatFailsEndsTheRunNamingThePort) {
  LoadFaulty();
  // Set only after the load, so the driver starts with a working line and meets the fault while
  // serving it.
  broken_ = true;
  try {
    LetIoThreadTurn();  // the stop may already end the second of its calls
    Status(kFaulty);
    FAIL() << "returned";
  } catch (const runtime::ProgramEnd& end) {
    EXPECT_EQ(end.status, runtime::kExitHostFailure);
    // Port number, then Describe() in brackets, then the exception's own text.
    EXPECT_EQ(end.report, "port 4 (faulty): device vanished");
  }
}

}  // namespace
}  // namespace fossilkit::testing
