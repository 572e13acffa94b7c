; SPDX-License-Identifier: MIT
; Stores characters and attributes straight into video memory at B800h,
; then reads every cell back through INT 10h 08h and exits with the number
; of cells the BIOS sees otherwise (0: the two views are one screen).
; Row 0 gets "DIRECT", row 2 a column of digits with changing attributes.
        org 100h
        mov ax, 0B800h
        mov es, ax
        xor di, di
        mov si, word_text
        mov cx, word_cells
        rep movsw                       ; row 0, column 0
        mov di, 2 * 80 * 2 + 10 * 2     ; row 2, column 10
        mov ax, 0730h                   ; '0' on attribute 07h
digit:  stosw
        add di, 80 * 2 - 2              ; the next row, same column
        inc al
        add ah, 11h
        cmp al, '5'
        jb digit

        xor bp, bp                      ; cells that differ
        mov si, word_text               ; row 0 back, cell by cell
        xor dx, dx
        mov cx, word_cells
        call compare
        mov dx, 020Ah                   ; the column of digits
        mov bx, 0730h
column: push bx
        mov ah, 02h
        xor bh, bh
        int 10h
        mov ah, 08h
        int 10h
        pop bx
        cmp ax, bx
        je same
        inc bp
same:   inc dh
        inc bl
        add bh, 11h
        cmp bl, '5'
        jb column
        mov dx, 0900h                   ; the cursor below it all
        mov ah, 02h
        xor bh, bh
        int 10h
        mov ax, bp
        mov ah, 4Ch
        int 21h

; Compares CX cells from DH:DL onwards with the words at DS:SI.
compare:
        mov ah, 02h
        xor bh, bh
        int 10h
        mov ah, 08h
        int 10h
        cmp ax, [si]
        je .same
        inc bp
.same:  add si, 2
        inc dl
        loop compare
        ret

word_text dw 1F44h, 2E49h, 0752h, 4045h, 7043h, 0854h
word_cells equ ($ - word_text) / 2
