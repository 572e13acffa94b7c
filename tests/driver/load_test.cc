// SPDX-License-Identifier: MIT
// Loading and unloading the driver, the default configuration and the trace.
#include <algorithm>

#include "fossil/fossil.h"
#include "gate/fossil_interface.h"
#include "gate/gate_testing.h"
#include "platform/driver/driver_trace.h"
#include "platform/driver/load_config.h"
#include "platform/runtime/runtime_error.h"
#include "platform/runtime/stop_request.h"
#include "tests/driver/driver_fixture.h"

namespace fossilkit::testing {
namespace {

using namespace fossilkit::fossil_interface;

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using Load_ = DriverTest;

// Takes the driver through its whole life: loading, serving calls, unloading, and the reset
// between programs. Loading claims the serial vector and unloading returns it to the BIOS entry,
// so the tests read that vector to see who is in charge. The gate remembers the target it was
// bound to, and must let go of it when the driver leaves. The trace tests hand the driver a
// recording sink, keep a share of it, and read its lines once the work they look for is done.
TEST_F(Load_, DefaultConfigurationServesPortsZeroAndOneOnPacedLoopback) {
  driver::LoadResidentDriver(machine::TheMachine(), *console_, driver::DefaultDriverConfig());
  for (int16_t port : {0, 1}) EXPECT_EQ(FossilInit(port), 0);
  // Port 2 is not in the default configuration, and the library reports that with 1 instead of 0.
  EXPECT_EQ(FossilInit(int16_t{2}), 1);
  const int16_t port = 0;
  FossilSetBaud(port, 38400);
  FossilPutb(port, "hi");
  EXPECT_EQ(FossilGetch(port), "h");
  EXPECT_EQ(FossilGetch(port), "i");
}

TEST_F(Load_, UnloadGivesTheVectorBackAndABoundGateReachesTheBios) {
  Load();
  EXPECT_EQ(Ax(AxOf(kInitialise), kLoop), kSignature);  // binds the gate to the driver
  driver::UnloadResidentDriver();
  EXPECT_FALSE(driver::ResidentDriverLoaded());
  EXPECT_EQ(machine::TheMachine().ReadVector(machine::kSerialVector), machine::kBiosSerialEntry);
  EXPECT_EQ(Ax(AxOf(kStatus), kLoop), 0x8000);  // the BIOS's status
  // This test makes no call on the far line's port, yet unloading shuts it down: a port need not
  // have been initialised to count as open.
  EXPECT_THAT(far_.Calls(), ElementsAre("shutdown"));
}

TEST_F(Load_, UnloadShutsDownOnlyPortsStillOpen) {
  Load();
  Call(AxOf(kInitialise), kLine);
  Call(AxOf(kDeinitialise), kLine);
  driver::UnloadResidentDriver();
  // One shutdown in all: after the deinitialise, the unload must not add a second.
  EXPECT_THAT(far_.Calls(), ElementsAre("activate", "dtr on", "shutdown"));
}

TEST_F(Load_, ConfigurationsItCannotServeAreRefused) {
  EXPECT_THROW(Load({.input = 0}), std::invalid_argument);
  // A refused load leaves nothing resident; otherwise the next Load would fail with logic_error
  // and not for its own configuration.
  EXPECT_FALSE(driver::ResidentDriverLoaded());
  EXPECT_THROW(Load({.output = kLargestCount + 1u}),
               std::invalid_argument);  // 1Bh could not say it
  driver::DriverConfig twice;
  for (int i = 0; i < 2; ++i) {
    driver::PortConfig port;
    // The number is left at its default in both ports, so the two collide.
    port.backend = driver::MakeNullBackend();
    twice.ports.push_back(std::move(port));
  }
  EXPECT_THROW(driver::LoadResidentDriver(machine::TheMachine(), *console_, std::move(twice)),
               std::invalid_argument);
  // None of the refusals may have touched the vector.
  EXPECT_EQ(machine::TheMachine().ReadVector(machine::kSerialVector), machine::kBiosSerialEntry);
  // A sound configuration still loads after the refusals. Only then is a second load an error of
  // order, which is why the exception type differs.
  Load();
  EXPECT_THROW(Load(), std::logic_error);
}

TEST_F(Load_, TraceHasALinePerCallAndPerBatchOfBytes) {
  auto trace = std::make_shared<RecordingTrace>();
  Load({}, trace);
  // Traced as AX=0141, function 01h with 'A' (41h) in the low byte, and DX=0001, the port.
  Ax(AxOf(kSendWaiting, 'A'), kLine);
  EXPECT_EQ(far_.ReadExactly(1), "A");
  Ax(AxOf(kFlushOutput), kLine);  // the byte's line is written before the output counts as sent
  Status(kLine);
  const std::vector<std::string> lines = trace->lines();
  // The lines are picked out by index below, so a wrong count has to stop the test here.
  ASSERT_EQ(lines.size(), 4u);
  // The call's line and the I/O thread's line for its byte come in either order.
  const std::vector<std::string> first_two(lines.begin(), lines.begin() + 2);
  EXPECT_THAT(first_two, Contains(AllOf(HasSubstr("call 01h send wait"), HasSubstr("AX=0141"),
                                        HasSubstr("DX=0001"))));
  EXPECT_THAT(first_two, Contains(HasSubstr("port 1 out 1: 41 |A|")));
  EXPECT_THAT(lines[2], HasSubstr("call 08h flush"));
  EXPECT_THAT(lines[3], HasSubstr("call 03h status"));
  EXPECT_THAT(lines[3], HasSubstr("-> AX=6088"));
}

TEST_F(Load_, TraceHoldsWhatItWasAskedFor) {
  const struct {
    const char* what;
    bool calls;
    bool bytes;
  } cases[] = {{"calls", true, false}, {"bytes", false, true}, {"all", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto trace = std::make_shared<RecordingTrace>();
    driver::DriverConfig config;
    config.ports.push_back({.number = kLoop, .backend = driver::MakeLoopbackBackend(false)});
    config.trace = trace;
    // Dereferenced without a check: the three words in the table must be ones the parser knows.
    config.trace_what = *driver::ParseTraceWhat(c.what);
    // Wall time puts a date at the head of each line, which the pattern at the end of the loop
    // looks for.
    config.trace_time = driver::TraceTime::kWall;
    driver::LoadResidentDriver(machine::TheMachine(), *console_, std::move(config));
    Ax(AxOf(kInitialise), kLoop);
    Ax(AxOf(kSendWaiting, 'A'), kLoop);
    Ax(AxOf(kFlushOutput), kLoop);
    console_ = &ResetHostedPc();  // unloads the driver, which writes out what it gathered
    const std::vector<std::string> lines = trace->lines();
    // Compared with the flag, not just expected to be true, so a call line that turns up when only
    // bytes were asked for fails as well.
    EXPECT_EQ(c.calls, std::ranges::any_of(lines, [](const std::string& line) {
                return line.find("call 01h send wait") != std::string::npos;
              }));
    EXPECT_EQ(c.bytes, std::ranges::any_of(lines, [](const std::string& line) {
                return line.find("port 0 out 1: 41 |A|") != std::string::npos;
              }));
    for (const std::string& line : lines)
      EXPECT_THAT(line, MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} .*"));
  }
}

TEST_F(Load_, OneResetLeavesNothingOfThePreviousProgram) {
  Load();
  // Kept from before the reset, to check afterwards that the machine has dropped this entry and
  // the gate no longer points to it.
  const machine::FarAddress driver_entry = machine::TheMachine().ReadVector(machine::kSerialVector);
  Call(AxOf(kInitialise), kLoop);  // binds the gate
  // A waiting key and a pending stop request are left behind on purpose; the next program must
  // find neither.
  console_->keyboard.Push(0x1E61);
  runtime::RequestStop(runtime::kExitEmergencyStop, "stopped");

  ResetHostedPc();
  machine::Machine& pc = machine::TheMachine();
  EXPECT_FALSE(driver::ResidentDriverLoaded());
  EXPECT_FALSE(runtime::StopRequested());
  EXPECT_FALSE(pc.HasEntry(driver_entry));
  EXPECT_EQ(pc.ReadVector(machine::kSerialVector), machine::kBiosSerialEntry);
  EXPECT_FALSE(console_->keyboard.Peek());
  // The gate binds afresh: unbound now, bound again by the next call.
  EXPECT_NE(gate::CallTargetForTesting(), driver_entry);
  Load();
  EXPECT_EQ(Ax(AxOf(kInitialise), kLoop), kSignature);
  // The reloaded driver gets the same entry address as before, so the gate's target can be
  // compared with the old one.
  EXPECT_EQ(gate::CallTargetForTesting(), driver_entry);
}

// A line whose protocol has a warning to report each time it is serviced.
class NotingLine : public driver::Backend {
 public:
  std::string Describe() const override { return "noting"; }
  driver::TimePoint AddPollFds(std::vector<pollfd>&, const driver::PollWants&,
                               driver::TimePoint) override {
    return driver::TimePoint::max();
  }
  void Service(std::span<const pollfd>, driver::TimePoint) override {}
  // Claims every byte as sent, so output never backs up on this line.
  size_t Send(std::span<const uint8_t> bytes, driver::TimePoint) override { return bytes.size(); }
  size_t Receive(std::span<uint8_t>, driver::TimePoint) override { return 0; }
  bool Carrier() const override { return true; }
  // Appends to the caller's list. The text carries no port number; the trace line has "port 4" in
  // front of it.
  void TakeNotes(std::vector<std::string>& notes) override {
    notes.push_back("telnet: stray command");
  }
};

TEST_F(Load_, TraceHasTheWarningsOfALinesProtocol) {
  constexpr uint16_t kNoting = 4;
  driver::DriverConfig config;
  for (uint16_t number : {kNoting, kNull}) {
    driver::PortConfig port;
    port.number = number;
    // The two branches have different types, a pointer to NotingLine and one to Backend, so the
    // first is converted by hand to the common type.
    port.backend = number == kNoting
                       ? std::unique_ptr<driver::Backend>(std::make_unique<NotingLine>())
                       : driver::MakeNullBackend();
    config.ports.push_back(std::move(port));
  }
  auto trace = std::make_shared<RecordingTrace>();
  config.trace = trace;
  driver::LoadResidentDriver(machine::TheMachine(), *console_, std::move(config));
  // The warning is gathered while the line is being serviced, not by a program call, so the I/O
  // thread needs a turn before the trace is read.
  LetIoThreadTurn();
  EXPECT_THAT(trace->lines(), Contains(HasSubstr("port 4 telnet: stray command")));
}

}  // namespace
}  // namespace fossilkit::testing
