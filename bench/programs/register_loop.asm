; SPDX-License-Identifier: MIT
; The benchmark's register loop: five instructions a pass that touch no
; memory but their own code, for ever.
        cpu     8086
        org     100h

again:  inc     ax
        add     bx, ax
        xor     dx, bx
        rol     si, 1
        jmp     again
