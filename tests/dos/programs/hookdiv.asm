; SPDX-License-Identifier: MIT
; A program's own divide-error handler runs, through vector 0.
        org 100h
        mov ax, 2500h           ; set vector 0
        mov dx, handler
        int 21h
        xor cx, cx
        mov ax, 1
        div cx                  ; the handler ends the program
        mov ax, 4C01h
        int 21h
handler:
        mov ax, 4C03h
        int 21h
