// A driver under the test's control: installed at vector 14h before the
// first gate call, it records every call's registers and answers as told.
#pragma once

#include <functional>
#include <vector>

#include "gate/gate_testing.h"
#include "platform/machine/machine.h"
#include "platform/runtime/stop_request.h"

namespace fossilkit::testing {

class RecordingDriver {
 public:
  static constexpr machine::FarAddress kEntry{0x0300, 0x0000};

  // Boots a fresh hosted PC with an unbound gate and this driver at 14h.
  RecordingDriver() {
    runtime::ResetStopRequestForTesting();
    machine::Machine& pc = machine::TheMachine();
    pc.Boot();
    gate::ResetGateForTesting();
    pc.PlaceEntry(kEntry, machine::HostEntry::Of<&RecordingDriver::Serve>(*this));
    pc.WriteVector(machine::kSerialVector, kEntry);
  }
  RecordingDriver(const RecordingDriver&) = delete;
  RecordingDriver& operator=(const RecordingDriver&) = delete;

  const machine::CpuRegs& last() const { return calls.back(); }

  std::vector<machine::CpuRegs> calls;  // as the driver received them
  std::function<void(machine::CpuRegs&)> answer;

 private:
  void Serve(machine::CpuRegs& regs) {
    calls.push_back(regs);
    if (answer) answer(regs);
  }
};

}  // namespace fossilkit::testing
