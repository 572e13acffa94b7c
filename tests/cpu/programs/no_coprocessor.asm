; SPDX-License-Identifier: MIT
; Coprocessor detection as programs do it, and ESC instructions of every
; length: with no 8087 each reads its operand and changes nothing, so the
; words at RESULTS keep their 5A5Ah, AX keeps 1234h and the program reaches
; the end (CX = 0BEEFh) with no byte skipped or run twice.
%include "test_program.inc"

        mov     word [RESULTS], 5A5Ah
        mov     word [RESULTS + 2], 5A5Ah
        fninit
        fnstsw  [RESULTS]               ; detection: 0 here means an FPU
        fnstcw  [RESULTS + 2]
        mov     ax, 1234h
        fnstsw  ax
        finit                           ; WAIT, then the ESC
        fld     st1                     ; register operand
        fld     qword [bx + si + 1234h] ; 16-bit displacement
        fst     dword [es:di + 12h]     ; segment prefix, 8-bit displacement
        fstp    dword [eax + ecx * 4 + 12345678h]  ; 32-bit addressing, SIB
        fild    word [nosplit ebp * 2 + 100h]   ; SIB with no base: 32-bit displacement
        fwait
        mov     cx, 0BEEFh
        hlt
