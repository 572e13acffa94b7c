; SPDX-License-Identifier: MIT
; INT 16h: waits with 01h until a key is there (the key stays), reads it
; with 00h and prints its key word in hex, until Enter; exits with the
; number of keys read. 01h must give the same word that 00h then takes.
        org 100h
        xor bp, bp
next:   mov ah, 01h
        int 16h
        jz next
        mov bx, ax
        xor ah, ah
        int 16h
        cmp ax, bx
        jne failed
        inc bp
        call hex_word
        mov ax, 0E20h
        int 10h
        cmp bl, 13
        jne next
        mov ax, bp
        mov ah, 4Ch
        int 21h
failed: mov ax, 4CFFh
        int 21h

; BX in four hex digits through the teletype.
hex_word:
        mov cx, 4
        mov dx, bx
.digit: rol dx, 4
        mov al, dl
        and al, 0Fh
        add al, '0'
        cmp al, '9'
        jbe .out
        add al, 'A' - '9' - 1
.out:   mov ah, 0Eh
        int 10h
        loop .digit
        ret
