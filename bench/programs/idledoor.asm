; SPDX-License-Identifier: MIT
; A door that waits for its caller the ways DOS programs do, one way a run,
; chosen by the first letter of the command tail: s polls the port status
; (INT 14h 03h), k the keyboard (INT 16h 01h), h waits in HLT, t hooks the
; timer (INT 1Ch) and waits in HLT, c reads the tick count at 0040:006Ch,
; r reads the display status port 3DAh, i calls INT 28h, m INT 2Fh 1680h.
; It never ends by itself but when the caller hangs up (the watchdog).
        org 100h
        mov ah, 04h                     ; initialise port 0, arm the watchdog
        xor dx, dx
        int 14h
        mov ax, 1401h
        int 14h
        mov al, [82h]
        mov si, ways
find:   cmp byte [si], 0
        je unknown
        cmp al, [si]
        je found
        add si, 3
        jmp find
found:  sti
        jmp [si + 1]
unknown:
        mov ax, 4C01h
        int 21h

status: mov ah, 03h
        xor dx, dx
        int 14h
        jmp status

keyboard:
        mov ah, 01h
        int 16h
        jmp keyboard

halt:   hlt
        jmp halt

timer:  mov ax, 251Ch
        mov dx, tick
        int 21h
        jmp halt
tick:   inc word [cs:ticks]
        iret

clock:  mov ax, 40h
        mov es, ax
.loop:  mov ax, [es:6Ch]
        cmp ax, [es:6Ch]
        je .loop
        jmp .loop

retrace:
        mov dx, 3DAh
.loop:  in al, dx
        test al, 8
        jz .loop
        jmp .loop

idle:   int 28h
        jmp idle

release:
        mov ax, 1680h
        int 2Fh
        jmp release

ticks   dw 0
ways    db 's'
        dw status
        db 'k'
        dw keyboard
        db 'h'
        dw halt
        db 't'
        dw timer
        db 'c'
        dw clock
        db 'r'
        dw retrace
        db 'i'
        dw idle
        db 'm'
        dw release
        db 0
