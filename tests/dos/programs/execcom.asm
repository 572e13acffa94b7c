; SPDX-License-Identifier: MIT
; A .COM child of execpar.com: prints its command tail and its path, checks
; what EXEC gave it (its DTA at PSP:0080h, a parent other than itself, the
; first FCB its parent made rather than one parsed from the tail), hooks
; INT 23h and 24h, which its parent must find restored, writes to handle 5
; where its parent left a file open for it, makes a file of its own and
; leaves it open, and exits with 21h; with "/K" in its tail it stays
; resident instead (31h, code 7); with "/N" it first shrinks itself and runs
; execexe.exe as its own child (42h from 4Dh). Exits with 1 when a check
; fails.
        org 100h
STACK   equ 200h
        call print_tail_and_path
        mov ah, 2Fh
        int 21h
        mov ax, es
        mov cx, cs
        cmp ax, cx
        jne wrong
        cmp bx, 80h
        jne wrong
        cmp [16h], cx
        je wrong
        cmp byte [5Dh], 'F'
        jne wrong
        mov ax, 2523h
        mov dx, handler
        int 21h
        mov ax, 2524h
        int 21h
        cmp word [82h], '/N'
        jne .alone
        mov sp, program_end + STACK
        mov ah, 4Ah             ; ES is the PSP
        mov bx, (program_end - $$ + 100h + STACK + 15) / 16
        int 21h
        jc wrong
        mov [block + 4], cs
        mov [block + 8], cs
        mov [block + 12], cs
        mov ax, 4B00h
        mov bx, block
        mov dx, grandchild
        int 21h
        jc wrong
        mov ah, 4Dh
        int 21h
        cmp ax, 0042h
        jne wrong
.alone: mov ah, 40h             ; the parent's file, if it left one
        mov bx, 5
        mov cx, 10
        mov dx, from_child
        int 21h
        mov ah, 3Ch             ; a file left open at the end
        xor cx, cx
        mov dx, own_file
        int 21h
        jc wrong
        cmp word [82h], '/K'
        je resident
        mov ax, 4C21h
        int 21h
resident:
        mov ax, 3107h
        mov dx, (program_end - $$ + 100h + 15) / 16
        int 21h
wrong:  mov ax, 4C01h
        int 21h

handler:
        iret

grandchild db 'EXECEXE.EXE', 0
grand_tail db 12, ' /grandchild', 13
block      dw 0, grand_tail, 0, 5Ch, 0, 6Ch, 0
from_child db 'from child'
own_file   db 'CHILD.TXT', 0

%include "exec_child.inc"
program_end:
