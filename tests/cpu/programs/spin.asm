; SPDX-License-Identifier: MIT
; Runs for ever, changing registers, flags and memory at every step, so that
; a run cut anywhere and resumed can be compared with one that was not.
%include "test_program.inc"

        mov     di, RESULTS
again:  inc     ax
        add     bx, ax
        rol     dx, 1
        xor     dx, bx
        mov     [di], dx
        inc     di
        and     di, 80FFh
        jmp     again
