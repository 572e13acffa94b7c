// SPDX-License-Identifier: MIT
// DOS's processes: EXEC (4Bh) running a child program in the same PC, a
// program's end (00h, 4Ch, 31h, INT 20h and 27h) and 4Dh, the child's exit
// code.
//
// A child is loaded as the first program was (dos_program.h), from the DOS
// drive, beside its parent in the arena, with a PSP whose parent is the
// caller and whose INT 22h is the caller's return; it runs with an
// inherited copy of the parent's handles, its own DTA and its own stack.
// When it ends, its memory goes (unless it stays resident), its handles
// close (the parent's stay open), the INT 22h, 23h and 24h vectors come back
// from its PSP, and the parent goes on after its INT 21h with its registers
// as it made the call and the carry clear. The end of the first program
// ends the run with its exit code.
//
// EXEC loads DOS programs only: a file that is neither an .EXE nor a .COM
// image (a batch file, a host program) is refused with 0Bh (bad format);
// nothing of the host is ever executed.
#pragma once

#include <cstdint>

#include "platform/dos/dos_kernel.h"
#include "platform/machine/cpu_regs.h"

namespace fossilkit::dos {

// 4Bh: AL 00h load and execute, 03h load an overlay; other subfunctions
// are error 1.
void Exec(DosKernel& dos, machine::CpuRegs& regs);

// The running program ends with `code`; a resident one keeps
// `keep_paragraphs` of its memory block (at least 6, the PSP and a little).
void EndProgram(DosKernel& dos, machine::CpuRegs& regs, uint8_t code, DosEndKind kind,
                uint16_t keep_paragraphs = 0);

// 4Dh: AL the code and AH the kind of the child that ended last, once;
// 0000h afterwards, as DOS answers it.
void ChildExitCode(DosKernel& dos, machine::CpuRegs& regs);

}  // namespace fossilkit::dos
