; SPDX-License-Identifier: MIT
; Files on drive C: create a file, write it, read it back, delete a file
; that is not there (error 2), and print what was read.
        org 100h
        mov ah, 3Ch
        xor cx, cx
        mov dx, name
        int 21h
        jc failed
        mov bx, ax
        mov ah, 40h
        mov cx, text_end - text
        mov dx, text
        int 21h
        mov ah, 3Eh
        int 21h
        mov ax, 3D00h           ; open for reading
        mov dx, name
        int 21h
        jc failed
        mov bx, ax
        mov ah, 3Fh
        mov cx, 64
        mov dx, buffer
        int 21h
        mov si, ax
        mov byte [buffer + si], '$'
        mov ah, 3Eh
        int 21h
        mov ah, 41h
        mov dx, missing
        int 21h
        jnc failed
        cmp ax, 2
        jne failed
        mov ah, 09h
        mov dx, buffer
        int 21h
        mov ax, 4C00h
        int 21h
failed: mov ax, 4C01h
        int 21h
name    db 'DATA.TXT', 0
missing db 'NOWHERE.TXT', 0
text    db 'kept on the drive', 13, 10
text_end:
buffer  times 65 db 0
