// SPDX-License-Identifier: MIT
// FossilCall and FossilCallX in the form the library's own functions use:
// inline, so a record that a library function builds in place goes straight
// into the registers and the call into the driver is the only call made.
// Programs call the out-of-line FossilCall and FossilCallX, which make the
// same call (fossil_call.cc says how they differ in copying).
//
// Thread contract: the program thread, as every driver call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "gate/fossil_regs.h"
#include "platform/machine/native_cpu.h"

namespace fossilkit::gate {

namespace internal {
// Where every call goes: the binding entry until the first call, the entry
// vector 14h held at binding after it. The gate's only state.
extern machine::FarAddress call_target;
}  // namespace internal

// The records are the machine's register set word for word (signed where
// the machine's are unsigned): the out-of-line calls copy them as blocks of
// words.
static_assert(offsetof(machine::CpuRegs, ax) == offsetof(FossilRegsX, ax) &&
              offsetof(machine::CpuRegs, bx) == offsetof(FossilRegsX, bx) &&
              offsetof(machine::CpuRegs, cx) == offsetof(FossilRegsX, cx) &&
              offsetof(machine::CpuRegs, dx) == offsetof(FossilRegsX, dx) &&
              offsetof(machine::CpuRegs, bp) == offsetof(FossilRegsX, bp) &&
              offsetof(machine::CpuRegs, si) == offsetof(FossilRegsX, si) &&
              offsetof(machine::CpuRegs, di) == offsetof(FossilRegsX, di) &&
              offsetof(machine::CpuRegs, flags) == offsetof(FossilRegsX, flags) &&
              offsetof(machine::CpuRegs, ds) == offsetof(FossilRegsX, ds) &&
              offsetof(machine::CpuRegs, es) == offsetof(FossilRegsX, es) &&
              sizeof(machine::CpuRegs) == sizeof(FossilRegsX));
static_assert(std::is_trivially_copyable_v<machine::CpuRegs>);
static_assert(offsetof(FossilRegs, flags) == offsetof(FossilRegsX, flags) &&
              sizeof(FossilRegs) == offsetof(FossilRegsX, ds));

// The words before the flags: what a record hands the driver (the flags
// word is the caller's own, pushed by the call).
inline constexpr size_t kInputBytes = offsetof(FossilRegs, flags);

namespace internal {
// Field by field, so that in a caller's inline call each word goes straight
// from where it is computed into the register set: a block copy out of the
// caller's record would load over its narrow stores and wait for them.
template <typename Record>
void LoadGeneralRegisters(const Record& in, machine::CpuRegs& regs) {
  regs.ax = static_cast<uint16_t>(in.ax);
  regs.bx = static_cast<uint16_t>(in.bx);
  regs.cx = static_cast<uint16_t>(in.cx);
  regs.dx = static_cast<uint16_t>(in.dx);
  regs.bp = static_cast<uint16_t>(in.bp);
  regs.si = static_cast<uint16_t>(in.si);
  regs.di = static_cast<uint16_t>(in.di);
}
template <typename Record>
void StoreGeneralRegisters(const machine::CpuRegs& regs, Record& out) {
  out.ax = static_cast<int16_t>(regs.ax);
  out.bx = static_cast<int16_t>(regs.bx);
  out.cx = static_cast<int16_t>(regs.cx);
  out.dx = static_cast<int16_t>(regs.dx);
  out.bp = static_cast<int16_t>(regs.bp);
  out.si = static_cast<int16_t>(regs.si);
  out.di = static_cast<int16_t>(regs.di);
  out.flags = static_cast<int16_t>(regs.flags);
}
}  // namespace internal

// FossilCall: DS and ES are the program's own.
inline void CallDriver(const FossilRegs& in, FossilRegs& out) {
  machine::NativeCpu& cpu = machine::TheNativeCpu();
  machine::CpuRegs regs;
  internal::LoadGeneralRegisters(in, regs);
  regs.ds = cpu.program_ds();
  regs.es = cpu.program_es();
  cpu.InterruptCall(machine::TheMachine(), internal::call_target, regs);
  internal::StoreGeneralRegisters(regs, out);
}

// FossilCallX: DS and ES come from the record, and go back into it.
inline void CallDriver(const FossilRegsX& in, FossilRegsX& out) {
  machine::CpuRegs regs;
  internal::LoadGeneralRegisters(in, regs);
  regs.ds = static_cast<uint16_t>(in.ds);
  regs.es = static_cast<uint16_t>(in.es);
  machine::TheNativeCpu().InterruptCall(machine::TheMachine(), internal::call_target, regs);
  internal::StoreGeneralRegisters(regs, out);
  out.ds = static_cast<int16_t>(regs.ds);
  out.es = static_cast<int16_t>(regs.es);
}

}  // namespace fossilkit::gate
