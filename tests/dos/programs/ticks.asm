; SPDX-License-Identifier: MIT
; Hooks INT 1Ch, waits in HLT until its handler has counted 18 ticks (about
; a second), puts the vector back and exits with the count: the status
; proves the ticks came. The handler chains to the entry it replaced.
TICKS   equ 18
        org 100h
        mov ax, 351Ch
        int 21h
        mov [old], bx
        mov [old + 2], es
        mov ax, 251Ch
        mov dx, tick
        int 21h
        sti
pause:  hlt
        cmp byte [count], TICKS
        jb pause
        push ds
        lds dx, [old]
        mov ax, 251Ch
        int 21h
        pop ds
        mov ah, 4Ch
        mov al, [count]
        int 21h
tick:   inc byte [cs:count]
        pushf
        call far [cs:old]
        iret
old     dd 0
count   db 0
