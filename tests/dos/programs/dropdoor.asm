; SPDX-License-Identifier: MIT
; A door's start: prints its command tail between brackets, then the drop
; file the tail's first word names, then tries to make a file on D:. Exits
; 0 when it could, else with the DOS error (5 on a read-only drive); 1 when
; the drop file cannot be read.
        org 100h
        mov ah, 09h
        mov dx, before
        int 21h
        mov cl, [80h]           ; the tail's length, then the tail itself
        xor ch, ch
        mov bx, 1
        mov dx, 81h
        mov ah, 40h
        int 21h
        mov ah, 09h
        mov dx, after
        int 21h

        mov si, 81h             ; the first word, made ASCIIZ in place
skip:   cmp byte [si], ' '
        jne word_start
        inc si
        jmp skip
word_start:
        mov dx, si
find_end:
        mov al, [si]
        cmp al, ' '
        je word_end
        cmp al, 13
        je word_end
        inc si
        jmp find_end
word_end:
        mov byte [si], 0

        mov ax, 3D00h
        int 21h
        jc unreadable
        mov bx, ax
        mov ah, 3Fh
        mov cx, buffer_end - buffer
        mov dx, buffer
        int 21h
        jc unreadable
        mov cx, ax
        mov ah, 3Eh
        int 21h
        mov bx, 1
        mov dx, buffer
        mov ah, 40h
        int 21h

        mov ah, 3Ch
        xor cx, cx
        mov dx, made
        int 21h
        jc refused
        mov bx, ax
        mov ah, 3Eh
        int 21h
        mov ax, 4C00h
        int 21h
refused:
        mov ah, 4Ch             ; AL holds the error
        int 21h
unreadable:
        mov ax, 4C01h
        int 21h

before  db 'tail:[$'
after   db ']', 13, 10, '$'
made    db 'D:\MADE.TXT', 0
buffer  times 2048 db 0
buffer_end:
