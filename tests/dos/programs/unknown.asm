; SPDX-License-Identifier: MIT
; Calls INT 21h function 63h, which this DOS does not provide, once with
; the carry set and once with it clear: each answers AL = 0 and leaves the
; carry as it was. Exits with 0, or the number of the check that failed.
        org 100h
        mov ax, 6301h
        stc
        int 21h
        mov bl, 1
        jnc failed
        test al, al
        jnz failed
        mov ax, 6302h
        clc
        int 21h
        mov bl, 2
        jc failed
        test al, al
        jnz failed
        mov ax, 4C00h
        int 21h
failed: mov al, bl
        mov ah, 4Ch
        int 21h
