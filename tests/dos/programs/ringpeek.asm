; SPDX-License-Identifier: MIT
; Reads keys as programs that look into the BIOS keyboard buffer do: waits
; until its head (0040:001Ah) differs from its tail (001Ch), takes the word
; at the head and moves the head on, wrapping from the end (0082h) to the
; start (0080h). Every other key is read with INT 16h 00h instead, which
; must give the next key, not one the program already took. Prints each
; character until Enter; exits with the number of keys read.
        org 100h
        mov ax, 40h
        mov es, ax
        xor bp, bp
next:   test bp, 1
        jnz bios
peek:   mov bx, [es:1Ah]
        cmp bx, [es:1Ch]
        je peek
        mov ax, [es:bx]
        add bx, 2
        cmp bx, [es:82h]
        jb .keep
        mov bx, [es:80h]
.keep:  mov [es:1Ah], bx
        jmp got
bios:   xor ah, ah
        int 16h
got:    inc bp
        cmp al, 13
        je done
        mov ah, 0Eh
        xor bx, bx
        int 10h
        jmp next
done:   mov ax, bp
        mov ah, 4Ch
        int 21h
