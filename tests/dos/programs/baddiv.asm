; SPDX-License-Identifier: MIT
; A divide error the program does not handle.
        org 100h
        xor cx, cx
        mov ax, 1
        div cx
        mov ax, 4C00h
        int 21h
