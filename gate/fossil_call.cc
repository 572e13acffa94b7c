// SPDX-License-Identifier: MIT
#include <cstddef>
#include <type_traits>
#include <utility>

#include "gate/fossil_regs.h"
#include "gate/gate_testing.h"
#include "platform/machine/machine.h"

namespace fossilkit::gate {
namespace {

using machine::CpuRegs;
using machine::FarAddress;

// The binding entry lives in the program's own code segment, next to the far
// return that stands in for the DOS entry until binding.
constexpr FarAddress kBindingEntry{machine::kProgramCodeSegment, 0x0100};
constexpr FarAddress kNoDosEntry{machine::kProgramCodeSegment, 0x0110};

// The gate's only state. The call target itself records whether binding has
// happened, so no call tests anything.
FarAddress call_target = kBindingEntry;
// Read at binding; it would serve a discovery step, which this gate leaves out.
[[maybe_unused]] FarAddress dos_entry = kNoDosEntry;

void Bind(CpuRegs& regs) {
  machine::Machine& pc = machine::TheMachine();
  call_target = pc.ReadVector(machine::kSerialVector);
  dos_entry = pc.ReadVector(machine::kDosVector);
  // Hand the pending call on as it stands: same registers, same stack, so the
  // driver's return comes straight back to the caller.
  pc.JumpTo(call_target, regs);
}

void FarReturn(CpuRegs&) {}

void LoadGateCode() {
  machine::Machine& pc = machine::TheMachine();
  pc.LoadProgramCode(kBindingEntry, machine::HostEntry::Of<Bind>());
  pc.LoadProgramCode(kNoDosEntry, machine::HostEntry::Of<FarReturn>());
}

// The gate's code is part of the program image, loaded with it.
const bool gate_code_loaded = (LoadGateCode(), true);

// The records are the machine's register set word for word (signed where the
// machine's are unsigned), so a record moves in and out by position, with no
// field-by-field mapping.
static_assert(offsetof(CpuRegs, ax) == offsetof(FossilRegsX, ax) &&
              offsetof(CpuRegs, bx) == offsetof(FossilRegsX, bx) &&
              offsetof(CpuRegs, cx) == offsetof(FossilRegsX, cx) &&
              offsetof(CpuRegs, dx) == offsetof(FossilRegsX, dx) &&
              offsetof(CpuRegs, bp) == offsetof(FossilRegsX, bp) &&
              offsetof(CpuRegs, si) == offsetof(FossilRegsX, si) &&
              offsetof(CpuRegs, di) == offsetof(FossilRegsX, di) &&
              offsetof(CpuRegs, flags) == offsetof(FossilRegsX, flags) &&
              offsetof(CpuRegs, ds) == offsetof(FossilRegsX, ds) &&
              offsetof(CpuRegs, es) == offsetof(FossilRegsX, es) &&
              sizeof(CpuRegs) == sizeof(FossilRegsX));
static_assert(std::is_trivially_copyable_v<CpuRegs>);
static_assert(offsetof(FossilRegs, flags) == offsetof(FossilRegsX, flags) &&
              sizeof(FossilRegs) == offsetof(FossilRegsX, ds));

// The words before the flags: what a record hands the driver (the flags
// word is the caller's own, pushed by the call).
constexpr size_t kInputWords = offsetof(FossilRegs, flags) / 2;

// Copies `kCount` words between layouts that match word for word, each word
// one 16-bit load and one 16-bit store. Both sides have just been written a
// field at a time (the caller's record by the library, the registers by the
// driver), and a wider load over such narrow stores waits for them to leave
// the store buffer: fused into 8- and 16-byte moves, the same copy made a
// status call about a third slower. The volatile loads keep the compiler from
// fusing them.
template <size_t kCount>
void CopyWords(void* to, const void* from) {
  const volatile uint16_t* in = static_cast<const volatile uint16_t*>(from);
  uint16_t* out = static_cast<uint16_t*>(to);
  [&]<size_t... kWord>(std::index_sequence<kWord...>) {
    ((out[kWord] = in[kWord]), ...);
  }(std::make_index_sequence<kCount>{});
}

}  // namespace

void ResetGateForTesting() {
  LoadGateCode();
  call_target = kBindingEntry;
  dos_entry = kNoDosEntry;
}

}  // namespace fossilkit::gate

using fossilkit::gate::call_target;

void FossilCall(const FossilRegs& in, FossilRegs& out) {
  fossilkit::machine::Machine& pc = fossilkit::machine::TheMachine();
  fossilkit::machine::CpuRegs r;
  fossilkit::gate::CopyWords<fossilkit::gate::kInputWords>(&r, &in);
  r.ds = pc.program_ds();
  r.es = pc.program_es();
  pc.InterruptCall(call_target, r);
  fossilkit::gate::CopyWords<sizeof out / 2>(&out, &r);
}

void FossilCallX(const FossilRegsX& in, FossilRegsX& out) {
  fossilkit::machine::Machine& pc = fossilkit::machine::TheMachine();
  fossilkit::machine::CpuRegs r;
  // The flags word comes along and is replaced by the caller's own.
  fossilkit::gate::CopyWords<sizeof in / 2>(&r, &in);
  pc.InterruptCall(call_target, r);
  fossilkit::gate::CopyWords<sizeof out / 2>(&out, &r);
}
