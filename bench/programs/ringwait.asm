; SPDX-License-Identifier: MIT
; A door that waits for a key the way programs that read the BIOS keyboard
; buffer themselves do: a loop comparing its head (0040:001Ah) with its
; tail (001Ch). It never ends by itself but when the caller hangs up (the
; watchdog).
        org 100h
        mov ah, 04h                     ; initialise port 0, arm the watchdog
        xor dx, dx
        int 14h
        mov ax, 1401h
        int 14h
        mov ax, 40h
        mov es, ax
        sti
poll:   mov ax, [es:1Ah]
        cmp ax, [es:1Ch]
        je poll
        mov [es:1Ch], ax                ; a key: the buffer emptied, and on
        jmp poll
