; SPDX-License-Identifier: MIT
; INT through a vector the program sets itself: the handler sees IF clear
; and the return address after the INT, and IRET gives back the caller's
; flags. Results: the handler's flags, the return address it found, the
; address after the INT, AX from the handler, the caller's flags after.
%include "test_program.inc"

        xor     ax, ax
        mov     es, ax
        mov     word [es:61h * 4], handler
        mov     [es:61h * 4 + 2], cs
        sti
        stc
        int     61h
after:  pushf
        pop     word [RESULTS + 8]
        mov     word [RESULTS + 4], after
        mov     [RESULTS + 6], ax
        hlt

handler:
        pushf
        pop     word [RESULTS]
        mov     bp, sp
        mov     bx, [bp]                ; the IP pushed
        mov     [RESULTS + 2], bx
        mov     ax, 1234h
        iret
