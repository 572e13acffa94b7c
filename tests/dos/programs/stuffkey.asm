; SPDX-License-Identifier: MIT
; Stuffs keys into the BIOS keyboard buffer as programs do: each word
; written at the tail (0040:001Ch) and the tail moved on, starting on the
; ring's last slot so the words wrap to its start. One more key goes in
; through INT 16h 05h, behind them; INT 16h 00h must then give all four in
; order. Then INT 16h 05h fills the buffer until it says it is full; the
; keys it took are read back and must leave the buffer empty. Prints the
; four characters; exits with the number of keys the full buffer took, or
; FFh when it was not left empty.
        org 100h
        mov ax, 40h
        mov es, ax
        mov bx, [es:82h]
        sub bx, 2
        mov [es:1Ah], bx
        mov [es:1Ch], bx
        mov si, stuffed
        mov cx, 3
stuff:  lodsw
        mov bx, [es:1Ch]
        mov [es:bx], ax
        add bx, 2
        cmp bx, [es:82h]
        jb .keep
        mov bx, [es:80h]
.keep:  mov [es:1Ch], bx
        loop stuff
        mov ah, 05h
        mov cx, 0221h                   ; '!'
        int 16h
        mov cx, 4
read:   xor ah, ah
        int 16h
        mov ah, 0Eh
        xor bx, bx
        int 10h
        loop read

        xor bp, bp
fill:   mov ah, 05h
        mov cx, 2E63h                   ; 'c'
        int 16h
        test al, al
        jnz full
        inc bp
        jmp fill
full:   mov cx, bp
drain:  xor ah, ah
        int 16h
        loop drain
        mov ax, [es:1Ah]
        cmp ax, [es:1Ch]
        jne wrong
        mov ax, bp
        mov ah, 4Ch
        int 21h
wrong:  mov ax, 4CFFh
        int 21h

stuffed dw 2064h, 1769h, 1372h          ; 'd', 'i', 'r'
