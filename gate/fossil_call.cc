// SPDX-License-Identifier: MIT
#include <cstddef>
#include <type_traits>
#include <utility>

#include "gate/driver_call.h"
#include "gate/fossil_regs.h"
#include "gate/gate_code.h"
#include "gate/gate_testing.h"
#include "platform/machine/machine.h"
#include "platform/machine/native_cpu.h"

namespace fossilkit::gate {
namespace {

using machine::CpuRegs;
using machine::FarAddress;

// The binding entry lives in the program's own code segment.
constexpr FarAddress kBindingEntry{machine::kProgramCodeSegment, 0x0100};

}  // namespace

// The call target itself records whether binding has happened, so no call
// tests anything.
FarAddress internal::call_target = kBindingEntry;

namespace {

using internal::call_target;

void Bind(CpuRegs& regs) {
  machine::Machine& pc = machine::TheMachine();
  call_target = pc.ReadVector(machine::kSerialVector);
  // Hand the pending call on as it stands: same registers, same stack, so the
  // driver's return comes straight back to the caller.
  pc.JumpTo(call_target, regs);
}

// Copies `kCount` words between layouts that match word for word, each word
// one 16-bit load and one 16-bit store. Out of line, both sides have just
// been written a field at a time (the program's record, the registers by the
// driver), and a wider load over such narrow stores waits for them to leave
// the store buffer: fused into 8- and 16-byte moves, the same copy made a
// status call about a third slower. The volatile loads keep the compiler from
// fusing them. (Inline, in the library's calls, the compiler sees both sides
// and the copies vanish.)
template <size_t kCount>
void CopyWords(void* to, const void* from) {
  const volatile uint16_t* in = static_cast<const volatile uint16_t*>(from);
  uint16_t* out = static_cast<uint16_t*>(to);
  [&]<size_t... kWord>(std::index_sequence<kWord...>) { ((out[kWord] = in[kWord]), ...); }
  (std::make_index_sequence<kCount>{});
}

}  // namespace

void InstallGate() {
  machine::TheMachine().LoadProgramCode(kBindingEntry, machine::HostEntry::Of<Bind>());
  call_target = kBindingEntry;
}

void ResetGateForTesting() { InstallGate(); }

FarAddress CallTargetForTesting() { return call_target; }

}  // namespace fossilkit::gate

using fossilkit::gate::internal::call_target;

void FossilCall(const FossilRegs& in, FossilRegs& out) {
  fossilkit::machine::NativeCpu& cpu = fossilkit::machine::TheNativeCpu();
  fossilkit::machine::CpuRegs r;
  fossilkit::gate::CopyWords<fossilkit::gate::kInputBytes / 2>(&r, &in);
  r.ds = cpu.program_ds();
  r.es = cpu.program_es();
  cpu.InterruptCall(fossilkit::machine::TheMachine(), call_target, r);
  fossilkit::gate::CopyWords<sizeof out / 2>(&out, &r);
}

void FossilCallX(const FossilRegsX& in, FossilRegsX& out) {
  fossilkit::machine::CpuRegs r;
  // The flags word comes along and is replaced by the caller's own.
  fossilkit::gate::CopyWords<sizeof in / 2>(&r, &in);
  fossilkit::machine::TheNativeCpu().InterruptCall(fossilkit::machine::TheMachine(), call_target,
                                                   r);
  fossilkit::gate::CopyWords<sizeof out / 2>(&out, &r);
}
