; SPDX-License-Identifier: MIT
; Asks port 0 for its status (INT 14h 03h) and peeks at its input (0Ch)
; 65536 times for each unit of the digit in the command tail, then exits.
; The peek finds the byte left waiting, so the loop is never an idle one.
        org 100h
        mov bl, [82h]
        sub bl, '0'
        xor cx, cx
pass:   mov ah, 03h
        xor dx, dx
        int 14h
        mov ah, 0Ch
        int 14h
        loop pass
        dec bl
        jnz pass
        mov ax, 4C00h
        int 21h
