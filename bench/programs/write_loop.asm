; SPDX-License-Identifier: MIT
; The benchmark's memory loop: a word written at every pass into 2 KiB of
; its own code page, five instructions a pass, for ever.
        cpu     8086
        org     100h

again:  mov     [bx + 800h], ax
        inc     ax
        add     bx, 2
        and     bx, 07FEh
        jmp     again
