; SPDX-License-Identifier: MIT
; INT 21h 0Ah: reads a line into a buffer of 10 (9 characters and the CR),
; then prints it in brackets with its length as the exit status.
        org 100h
        mov ah, 0Ah
        mov dx, buffer
        int 21h
        mov ah, 02h
        mov dl, 10
        int 21h
        mov dl, '['
        int 21h
        xor ch, ch
        mov cl, [buffer + 1]
        mov si, buffer + 2
        jcxz close
print:  lodsb
        mov dl, al
        int 21h
        loop print
close:  mov dl, ']'
        int 21h
        cmp byte [si], 13               ; DOS ends the line with its CR
        jne failed
        mov ah, 4Ch
        mov al, [buffer + 1]
        int 21h
failed: mov ax, 4CFFh
        int 21h
buffer  db 10, 0
        times 10 db 0
