; SPDX-License-Identifier: MIT
; Waits 18 ticks (about a second) by reading the BIOS tick count at
; 0040:006Ch in a loop, as programs without a timer handler wait, and exits
; with the ticks it saw go by: the count moves while the program polls it.
TICKS   equ 18
        org 100h
        mov ax, 40h
        mov es, ax
        mov bx, [es:6Ch]
poll:   mov ax, [es:6Ch]
        sub ax, bx
        cmp ax, TICKS
        jb poll
        mov ah, 4Ch
        int 21h
