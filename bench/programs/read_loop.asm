; SPDX-License-Identifier: MIT
; The benchmark's read loop: five instructions a pass, one of them reading
; a word of memory beside its code, for ever.
        cpu     8086
        org     100h

again:  mov     ax, [bx + 800h]
        inc     ax
        add     bx, 2
        and     bx, 07FEh
        jmp     again
