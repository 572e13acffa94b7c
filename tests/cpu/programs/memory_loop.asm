; SPDX-License-Identifier: MIT
; Memory written in a loop: 1000 words i * 3 from 2000:0000, then the same
; block copied to 3000:0000 with REP MOVSW and 16 bytes of 0EEh stored after
; the copy with REP STOSB.
%include "test_program.inc"

COUNT   equ     1000

        mov     ax, 2000h
        mov     es, ax
        xor     bx, bx
        xor     ax, ax
        mov     cx, COUNT
fill:   mov     [es:bx], ax
        add     ax, 3
        add     bx, 2
        loop    fill

        push    ds
        mov     ax, 2000h
        mov     ds, ax
        mov     ax, 3000h
        mov     es, ax
        xor     si, si
        xor     di, di
        mov     cx, COUNT
        cld
        rep movsw
        mov     al, 0EEh
        mov     cx, 16
        rep stosb
        pop     ds
        hlt
