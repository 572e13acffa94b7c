; SPDX-License-Identifier: MIT
; Console output three ways (DOS $-string, DOS handle write, BIOS teletype)
; and an exit code.
        org 100h
        mov ah, 09h
        mov dx, greeting
        int 21h
        mov ah, 40h             ; write to standard output
        mov bx, 1
        mov cx, line_end - line
        mov dx, line
        int 21h
        mov ah, 0Eh
        mov al, '!'
        int 10h
        mov ax, 4C05h
        int 21h
greeting db 'Hello from DOS', 13, 10, '$'
line    db 'through a handle', 13, 10
line_end:
