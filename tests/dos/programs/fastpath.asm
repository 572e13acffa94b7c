; SPDX-License-Identifier: MIT
; Calls each service twice, by INT while its vector is still the machine's
; own, and through that vector by PUSHF and CALL FAR as a program chaining to
; it would, and compares what the two calls give back: AX and the flags.
; Exits with 0 when every pair matched, else the number of the first pair
; that did not.
FLAGS   equ 0ED5h               ; OF DF IF SF ZF AF PF CF

        org 100h

; both VECTOR, AX, DX, CARRY (stc or clc): one pair of calls.
%macro both 4
        inc byte [case]
        mov ax, %2
        mov dx, %3
        %4
        int %1
        pushf
        pop word [flags1]
        mov [ax1], ax
        mov ax, %2
        mov dx, %3
        %4
        pushf
        call far [es:%1 * 4]
        pushf
        pop word [flags2]
        cmp ax, [ax1]
        jne differ
        mov ax, [flags2]
        xor ax, [flags1]
        test ax, FLAGS
        jnz differ
%endmacro

        xor ax, ax
        mov es, ax              ; the vector table
        sti
        both 14h, 0300h, 0, clc         ; port status
        both 14h, 0300h, 0, stc
        both 21h, 3000h, 0, stc         ; version
        both 21h, 3D00h, missing, clc   ; open a file that is not there: CF, 2
        both 21h, 6300h, 0, stc         ; not provided: AL = 0, CF as it was
        both 21h, 6300h, 0, clc
        both 16h, 0200h, 0, stc         ; shift flags
        both 11h, 0, 0, clc             ; equipment
        both 10h, 0F00h, 0, stc         ; video mode
        cli
        both 21h, 3000h, 0, clc         ; with interrupts off
        sti
        mov ax, 4C00h
        int 21h

differ: mov ah, 4Ch
        mov al, [case]
        int 21h

missing db "NOFILE.XYZ", 0
case    db 0
ax1     dw 0
flags1  dw 0
flags2  dw 0
