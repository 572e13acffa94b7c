; SPDX-License-Identifier: MIT
; Addresses past 1 MiB wrap to 0 (A20 off): FFFF:0010 is linear 0, and a
; word at FFFF:000F has its low byte at linear FFFFFh and its high byte at
; 0. The byte read from FFFF:0011 (linear 1, set by the test) is stored as
; the result.
%include "test_program.inc"

        mov     ax, 0FFFFh
        mov     es, ax
        mov     byte [es:10h], 5Ah
        mov     word [es:0Fh], 0BBAAh
        mov     al, [es:11h]
        mov     [RESULTS], al
        hlt
