; SPDX-License-Identifier: MIT
; The host entered from a vector's handler as the DOS machine does it: a
; stub of OUT to a reserved port and IRET, reached through INT 60h. The host
; answers inside the OUT (AX doubled into BX) or stops the run there.
%include "test_program.inc"

HOST_PORT equ   0E0h

        xor     ax, ax                  ; vector 60h -> the stub below
        mov     es, ax
        mov     word [es:60h * 4], stub
        mov     [es:60h * 4 + 2], cs
        mov     ax, 21
        int     60h
        mov     [RESULTS], bx
        hlt

stub:   out     HOST_PORT, al
        iret
