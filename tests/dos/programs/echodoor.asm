; SPDX-License-Identifier: MIT
; A door as a bulletin-board system starts one per caller, as a DOS program:
; it opens port 0 through the FOSSIL driver (INT 14h), arms the carrier
; watchdog and sends back every byte it receives until the caller hangs up.
; It waits inside the driver's receive (02h), so an idle node costs nothing;
; what else has come is taken as a block (18h) and sent back as one (19h).
        org 100h

PORT    equ 0
BLOCK   equ 4096

start:  mov ah, 04h             ; initialise the port
        mov dx, PORT
        int 14h
        cmp ax, 1954h
        jne no_driver
        mov ax, 1401h           ; the watchdog: a carrier drop ends the run
        mov dx, PORT
        int 14h
        mov ah, 03h
        mov dx, PORT
        int 14h
        test al, 80h            ; a caller gone before the watchdog was armed
        jz done

next:   mov ah, 02h             ; wait for a byte
        mov dx, PORT
        int 14h
        mov [buffer], al
        mov ax, 1800h           ; and take what else has come
        mov cx, BLOCK - 1
        mov dx, PORT
        push ds
        pop es
        mov di, buffer + 1
        int 14h
        inc ax
        mov si, ax              ; bytes in the buffer
        mov bx, buffer
send:   mov ax, 1900h           ; write what the output takes
        mov cx, si
        mov dx, PORT
        push ds
        pop es
        mov di, bx
        int 14h
        add bx, ax
        sub si, ax
        jz next
        mov ah, 01h             ; the output is full: wait for room for one
        mov al, [bx]
        mov dx, PORT
        int 14h
        inc bx
        dec si
        jnz send
        jmp next

no_driver:
        mov ah, 09h
        mov dx, message
        int 21h
        mov ax, 4C01h
        int 21h
done:   mov ax, 4C00h
        int 21h

message db 'echo door: no FOSSIL driver on port 0', 13, 10, '$'
buffer:
