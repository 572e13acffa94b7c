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

void LoadGateCode() {
  machine::Machine& pc = machine::TheMachine();
  pc.LoadProgramCode(kBindingEntry, Bind);
  pc.LoadProgramCode(kNoDosEntry, [](CpuRegs&) {});
}

// The gate's code is part of the program image, loaded with it.
const bool gate_code_loaded = (LoadGateCode(), true);

uint16_t U(int16_t v) { return static_cast<uint16_t>(v); }
int16_t S(uint16_t v) { return static_cast<int16_t>(v); }

CpuRegs Load(const FossilRegs& in) {
  CpuRegs r;
  r.ax = U(in.ax);
  r.bx = U(in.bx);
  r.cx = U(in.cx);
  r.dx = U(in.dx);
  r.bp = U(in.bp);
  r.si = U(in.si);
  r.di = U(in.di);
  return r;
}

template <typename Record>
void Store(const CpuRegs& r, Record& out) {
  out.ax = S(r.ax);
  out.bx = S(r.bx);
  out.cx = S(r.cx);
  out.dx = S(r.dx);
  out.bp = S(r.bp);
  out.si = S(r.si);
  out.di = S(r.di);
  out.flags = S(r.flags);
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
  fossilkit::machine::CpuRegs r = fossilkit::gate::Load(in);
  r.ds = pc.program_ds();
  r.es = pc.program_es();
  pc.InterruptCall(call_target, r);
  fossilkit::gate::Store(r, out);
}

void FossilCallX(const FossilRegsX& in, FossilRegsX& out) {
  fossilkit::machine::Machine& pc = fossilkit::machine::TheMachine();
  fossilkit::machine::CpuRegs r;
  {
    const FossilRegs plain{in.ax, in.bx, in.cx, in.dx, in.bp, in.si, in.di, in.flags};
    r = fossilkit::gate::Load(plain);
  }
  r.es = fossilkit::gate::U(in.es);
  r.ds = fossilkit::gate::U(in.ds);
  pc.InterruptCall(call_target, r);
  fossilkit::gate::Store(r, out);
  out.ds = fossilkit::gate::S(r.ds);
  out.es = fossilkit::gate::S(r.es);
}
