; SPDX-License-Identifier: MIT
; A program that hooks INT 14h and chains to the entry it replaced, as a
; resident program does: every call still reaches the driver, and the
; program's hook counts them. Initialises port 0 through the chain and exits
; with 1 when the driver answered 1954h and the hook saw the call.
        org 100h
        mov ax, 3514h           ; the old vector
        int 21h
        mov [old], bx
        mov [old + 2], es
        mov ax, 2514h
        mov dx, hook
        int 21h
        mov ah, 04h
        xor dx, dx
        int 14h
        cmp ax, 1954h
        jne failed
        cmp byte [calls], 1
        jne failed
        mov ax, 4C01h
        int 21h
failed: mov ax, 4C02h
        int 21h
hook:   inc byte [cs:calls]
        pushf
        call far [cs:old]
        iret
old     dd 0
calls   db 0
