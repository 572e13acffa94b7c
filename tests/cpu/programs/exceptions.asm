; SPDX-License-Identifier: MIT
; A divide error and an invalid opcode through the program's own handlers
; (INT 0, INT 6). Each handler stores the address it was pushed and steps
; over the 2-byte instruction; beside each the program stores where the
; instruction was. Results: pushed and actual for the divide, then for the
; invalid opcode, then how many times each handler ran.
%include "test_program.inc"

        xor     ax, ax
        mov     es, ax
        mov     word [es:0 * 4], divide_error
        mov     [es:0 * 4 + 2], cs
        mov     word [es:6 * 4], invalid_opcode
        mov     [es:6 * 4 + 2], cs
        mov     word [RESULTS + 2], divide
        mov     word [RESULTS + 6], invalid
        xor     bx, bx
        mov     ax, 1
divide: div     bx
invalid:
        ud2
        hlt

divide_error:
        mov     bp, sp
        mov     ax, [bp]
        mov     [RESULTS], ax
        add     word [bp], 2
        inc     word [RESULTS + 8]
        iret

invalid_opcode:
        mov     bp, sp
        mov     ax, [bp]
        mov     [RESULTS + 4], ax
        add     word [bp], 2
        inc     word [RESULTS + 10]
        iret
