// SPDX-License-Identifier: MIT
// A driver under the test's control: installed at vector 14h before the
// first gate call, it records every call's registers and answers as told.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/machine/machine.h"
#include "tests/support/hosted_pc.h"

namespace fossilkit::testing {

class RecordingDriver {
 public:
  static constexpr machine::FarAddress kEntry{0x0300, 0x0000};

  // Resets the whole hosted PC (the console with `clock`) and puts this
  // driver at 14h.
  explicit RecordingDriver(std::unique_ptr<console::Clock> clock = nullptr)
      : console(ResetHostedPc(std::move(clock))) {
    machine::Machine& pc = machine::TheMachine();
    pc.PlaceEntry(kEntry, machine::HostEntry::Of<&RecordingDriver::Serve>(*this));
    pc.WriteVector(machine::kSerialVector, kEntry);
  }
  RecordingDriver(const RecordingDriver&) = delete;
  RecordingDriver& operator=(const RecordingDriver&) = delete;

  const machine::CpuRegs& last() const { return calls.back(); }

  console::ConsoleDevices& console;
  std::vector<machine::CpuRegs> calls;  // as the driver received them
  std::function<void(machine::CpuRegs&)> answer;

 private:
  void Serve(machine::CpuRegs& regs) {
    calls.push_back(regs);
    if (answer) answer(regs);
  }
};

}  // namespace fossilkit::testing
