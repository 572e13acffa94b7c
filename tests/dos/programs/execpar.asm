; SPDX-License-Identifier: MIT
; A parent running children through EXEC (4Bh): refused for lack of memory
; before it shrinks itself (4Ah), then a .COM and an .EXE child with their
; command tails and its own FCBs, their exit codes from 4Dh (once each), an
; environment of its own for the .EXE (0 for the others: a copy of its
; own), a child running a child of its own, a child that stays resident
; (4Dh type 3); after each child its INT 23h and 24h, its DTA and its stack
; are as before, and a child that ended gave back its memory. The first
; child writes to a file through a handle it inherited, and the file it
; left open is closed at its end (it can be deleted), unlike the resident
; child's. Then the refusals: a missing file (2), a missing directory (3),
; a directory (5), a truncated and an oversized .EXE (0Bh and 8), a batch
; file and a host program (0Bh), an unknown subfunction (1); and overlays
; (4B03h), a .COM image called far and an .EXE's relocation with the
; factor added. Exits with the number of the first step that went wrong, 0
; and a line when none did.
        org 100h
STACK   equ 400h
PARAGRAPHS equ (program_end - $$ + 100h + STACK + 15) / 16

; Fail unless the call before failed with error %1.
%macro refused 1
        jnc failed
        cmp ax, %1
        jne failed
%endmacro

%macro step 1
        mov byte [current], %1
%endmacro

; EXEC of the ASCIZ name at %1 with the command tail at %2.
%macro exec 2
        mov dx, %1
        mov ax, %2
        call run
%endmacro

        mov sp, program_end + STACK

        step 1                  ; the parent holds all memory yet
        exec com_name, tail_com
        refused 8

        step 2
        mov ah, 4Ah             ; ES is the PSP
        mov bx, PARAGRAPHS
        int 21h
        jc failed
        mov ax, 3523h
        int 21h
        mov [old23], bx
        mov [old23 + 2], es
        mov ax, 3524h
        int 21h
        mov [old24], bx
        mov [old24 + 2], es
        mov ah, 1Ah
        mov dx, dta
        int 21h
        call largest
        mov [free_before], bx

        step 3
        mov ah, 3Ch             ; handle 5, for the child
        xor cx, cx
        mov dx, shared_name
        int 21h
        jc failed
        cmp ax, 5
        jne failed
        exec com_name, tail_com
        jc failed
        call same_as_before
        mov bx, 0021h
        call exit_code_is
        call largest
        cmp bx, [free_before]
        jne failed

        step 4                  ; the handle is the parent's still
        mov ah, 40h
        mov bx, 5
        mov cx, 11
        mov dx, and_parent
        int 21h
        jc failed
        mov ax, 4200h
        xor cx, cx
        xor dx, dx
        int 21h
        mov ah, 3Fh
        mov cx, 32
        mov dx, dta
        int 21h
        cmp ax, 21
        jne failed
        mov si, dta
        mov di, from_both
        mov cx, 21
        push cs
        pop es
        repe cmpsb
        jne failed
        mov ah, 3Eh
        int 21h
        mov ah, 41h
        mov dx, shared_name
        int 21h
        jc failed
        mov ah, 41h             ; the child's own file was closed at its end
        mov dx, child_name
        int 21h
        jc failed

        step 5                  ; a child with a child of its own
        exec com_name, tail_nest
        jc failed
        call same_as_before
        mov bx, 0021h
        call exit_code_is
        call largest
        cmp bx, [free_before]
        jne failed
        mov ah, 41h
        mov dx, child_name
        int 21h
        jc failed

        step 6
        mov ax, cs
        add ax, (environment - $$ + 100h) / 16
        mov [block], ax
        exec exe_name, tail_exe
        jc failed
        mov word [block], 0
        call same_as_before
        mov bx, 0042h
        call exit_code_is

        step 7
        exec com_name, tail_keep
        jc failed
        call same_as_before
        mov bx, 0307h
        call exit_code_is
        call largest
        cmp bx, [free_before]
        jae failed
        mov ah, 41h             ; a resident child keeps its files open
        mov dx, child_name
        int 21h
        refused 5

        step 8
        exec missing_name, tail_com
        refused 2
        step 9
        exec nodir_name, tail_com
        refused 3
        step 10
        mov ah, 39h
        mov dx, dir_name
        int 21h
        jc failed
        exec dir_name, tail_com
        refused 5
        mov ah, 3Ah
        mov dx, dir_name
        int 21h
        step 11
        exec trunc_name, tail_com
        refused 0Bh
        step 12
        exec huge_name, tail_com
        refused 8
        step 13
        exec bat_name, tail_com
        refused 0Bh
        step 14
        exec host_name, tail_com
        refused 0Bh
        step 15
        mov ax, 4B05h
        mov dx, com_name
        int 21h
        refused 1

        step 16                 ; an overlay: code for a far call
        mov ah, 48h
        mov bx, 10h
        int 21h
        jc failed
        mov [overlay], ax
        mov [overlay_call + 2], ax
        mov dx, ovl_name
        call load_overlay
        jc failed
        xor ax, ax
        call far [overlay_call]
        cmp ax, 1234h
        jne failed

        step 17                 ; an .EXE overlay: its relocation gets the factor
        mov word [overlay + 2], 1000h
        mov dx, ovl_exe_name
        call load_overlay
        jc failed
        mov es, [overlay]
        cmp word [es:0], 1111h + 1000h
        jne failed

        mov ah, 09h
        mov dx, done
        int 21h
        mov ax, 4C00h
        int 21h

failed: mov ah, 4Ch
        mov al, [current]
        int 21h

; EXEC (4B00h) of the name at DX with the tail at AX and this program's
; FCBs; the carry and AX as it left them. The stack must be as it was.
run:    mov [block + 2], ax
        mov [block + 4], cs
        mov [block + 8], cs
        mov [block + 12], cs
        push cs
        pop es
        mov bx, block
        mov ax, 4B00h
        mov [stack_at], sp
        int 21h
        pushf
        pop word [flags_after]
        cmp sp, [stack_at]
        jne failed
        push word [flags_after]
        popf
        ret

; 4B03h of the name at DX into the overlay block.
load_overlay:
        push cs
        pop es
        mov bx, overlay
        mov ax, 4B03h
        int 21h
        ret

; BX: the largest free block.
largest:
        mov ah, 48h
        mov bx, 0FFFFh
        int 21h
        ret

; 4Dh gives BX once, then 0.
exit_code_is:
        mov ah, 4Dh
        int 21h
        cmp ax, bx
        jne failed
        mov ah, 4Dh
        int 21h
        test ax, ax
        jnz failed
        ret

; INT 23h, 24h and the DTA as they were before the child ran.
same_as_before:
        mov ax, 3523h
        int 21h
        cmp bx, [old23]
        jne failed
        mov ax, es
        cmp ax, [old23 + 2]
        jne failed
        mov ax, 3524h
        int 21h
        cmp bx, [old24]
        jne failed
        mov ax, es
        cmp ax, [old24 + 2]
        jne failed
        mov ah, 2Fh
        int 21h
        cmp bx, dta
        jne failed
        mov ax, es
        mov bx, cs
        cmp ax, bx
        jne failed
        ret

shared_name  db 'SHARED.TXT', 0
child_name   db 'CHILD.TXT', 0
and_parent   db ' and parent'
from_both    db 'from child and parent'
com_name     db 'EXECCOM.COM', 0
exe_name     db 'C:\EXECEXE.EXE', 0
missing_name db 'MISSING.COM', 0
nodir_name   db 'NODIR\EXECCOM.COM', 0
dir_name     db 'EXECDIR', 0
trunc_name   db 'TRUNC.EXE', 0
huge_name    db 'HUGE.EXE', 0
bat_name     db 'SCRIPT.BAT', 0
host_name    db 'HOST.COM', 0
ovl_name     db 'OVL.BIN', 0
ovl_exe_name db 'OVL.EXE', 0
tail_com     db 12, ' hello child', 13
tail_exe     db 5, ' /exe', 13
tail_keep    db 3, ' /K', 13
tail_nest    db 3, ' /N', 13
fcb1         db 0, 'FCBNAME TXT', 0, 0, 0, 0
fcb2         db 0, '           ', 0, 0, 0, 0
block        dw 0                ; the caller's environment
             dw 0, 0             ; the tail
             dw fcb1, 0
             dw fcb2, 0
overlay      dw 0, 0             ; 4B03h: segment, relocation factor
overlay_call dw 0, 0             ; the overlay's offset 0000h
done         db 'exec done', 13, 10, '$'
current      db 0
stack_at     dw 0
flags_after  dw 0
old23        dw 0, 0
old24        dw 0, 0
free_before  dw 0
dta          times 128 db 0
             align 16, db 0
environment  db 'FROM=PARENT', 0, 0
program_end:
