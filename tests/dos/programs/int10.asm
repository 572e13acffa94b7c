; SPDX-License-Identifier: MIT
; INT 10h: cursor set and read back, characters written with an attribute
; CX times, a window scrolled up and one scrolled down. Exits with 0 when
; every value read back is what was set, else with the number of the check
; that failed.
        org 100h
        mov ah, 02h                     ; cursor to row 1, column 5
        xor bh, bh
        mov dx, 0105h
        int 10h
        mov ah, 03h
        int 10h
        mov bp, 1
        cmp dx, 0105h
        jne failed
        mov ax, 0958h                   ; eight X on 1Eh, cursor stays
        mov bx, 001Eh
        mov cx, 8
        int 10h
        mov ah, 03h
        int 10h
        mov bp, 2
        cmp dx, 0105h
        jne failed
        mov ah, 08h                     ; the cell under the cursor
        int 10h
        mov bp, 3
        cmp ax, 1E58h
        jne failed
        mov ax, 0A2Dh                   ; three '-' keeping the attribute
        mov cx, 3
        int 10h

        mov ah, 02h                     ; lines to scroll, rows 3 to 6
        mov dx, 0300h
        int 10h
        mov si, lines
        call print
        mov ax, 0601h                   ; up one line, rows 3-6, columns 0-9
        mov bh, 07h
        mov cx, 0300h
        mov dx, 0609h
        int 10h
        mov ax, 0702h                   ; down two lines, rows 8-10
        mov cx, 0800h
        mov dx, 0A4Fh
        int 10h

        mov ah, 02h
        xor bh, bh
        mov dx, 0C00h
        int 10h
        mov ax, 4C00h
        int 21h
failed: mov ax, bp
        mov ah, 4Ch
        int 21h

; Teletypes the zero-ended text at DS:SI.
print:  lodsb
        test al, al
        jz .done
        mov ah, 0Eh
        int 10h
        jmp print
.done:  ret

lines   db 'first line', 13, 10, 'second line', 13, 10, 'third line', 13, 10
        db 'fourth line', 13, 10, 13, 10, 'eighth', 13, 10, 'ninth', 13, 10, 'tenth', 0
