// SPDX-License-Identifier: MIT
// The call gate: one driver call from a register record.
//
// FossilCall and FossilCallX load the registers from the input record, enter
// the driver through interrupt-style far call (flags pushed) and store the
// registers it returns into the output record. The first call of a run binds
// the driver's entry from interrupt vector 14h; the gate keeps nothing else.
#pragma once

#include <cstddef>
#include <cstdint>

// Eight 16-bit words in register order; the library reads them as signed.
struct FossilRegs {
  int16_t ax;
  int16_t bx;
  int16_t cx;
  int16_t dx;
  int16_t bp;
  int16_t si;
  int16_t di;
  int16_t flags;  // not used on input; the driver's flags word on output
};

// FossilRegs followed by DS and ES, for services that take a buffer in ES:DI.
struct FossilRegsX {
  int16_t ax;
  int16_t bx;
  int16_t cx;
  int16_t dx;
  int16_t bp;
  int16_t si;
  int16_t di;
  int16_t flags;
  int16_t ds;
  int16_t es;
};

static_assert(sizeof(FossilRegs) == 16 && alignof(FossilRegs) == 2);
static_assert(offsetof(FossilRegs, ax) == 0 && offsetof(FossilRegs, bx) == 2 &&
              offsetof(FossilRegs, cx) == 4 && offsetof(FossilRegs, dx) == 6 &&
              offsetof(FossilRegs, bp) == 8 && offsetof(FossilRegs, si) == 10 &&
              offsetof(FossilRegs, di) == 12 && offsetof(FossilRegs, flags) == 14);
static_assert(sizeof(FossilRegsX) == 20 && offsetof(FossilRegsX, flags) == 14 &&
              offsetof(FossilRegsX, ds) == 16 && offsetof(FossilRegsX, es) == 18);

// DS and ES are the program's own; the input and output record may be the same.
void FossilCall(const FossilRegs& in, FossilRegs& out);

// DS and ES come from the record, loaded after every other field is read; the
// DS and ES the driver returns land in `ds` and `es`.
void FossilCallX(const FossilRegsX& in, FossilRegsX& out);
