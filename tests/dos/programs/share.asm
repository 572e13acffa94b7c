; SPDX-License-Identifier: MIT
; Sharing and locks through INT 21h, two opens of one file in one program:
; a deny-all open beside a deny-none one (20h), a lock kept from the other
; open (21h on lock, read and unlock), unlock, commit (68h and 6Ah), disk
; reset, new and unique files; delete and rename refused while the file is
; open (5, with 20h from 59h) and done once it is closed. Exits with the
; number of the first step that went wrong, 0 and a line when none did.
        org 100h

; Fail unless the call before failed with error %1.
%macro refused 1
        jnc failed
        cmp ax, %1
        jne failed
%endmacro

%macro step 1
        mov byte [current], %1
%endmacro

        step 1
        mov ah, 3Ch
        xor cx, cx
        mov dx, name
        int 21h
        jc failed
        mov bx, ax
        mov ah, 40h
        mov cx, 16
        mov dx, record
        int 21h
        jc failed
        mov ah, 3Eh
        int 21h

        step 2
        mov ax, 3D42h           ; both, deny none
        mov dx, name
        int 21h
        jc failed
        mov [first], ax

        step 3
        mov ax, 3D12h           ; both, deny all: the first open is there
        mov dx, name
        int 21h
        refused 20h

        step 4
        mov ax, 3D42h
        mov dx, name
        int 21h
        jc failed
        mov [second], ax

        step 5
        mov ax, 5C00h           ; lock bytes 4-7 through the first open
        mov bx, [first]
        xor cx, cx
        mov dx, 4
        xor si, si
        mov di, 4
        int 21h
        jc failed

        step 6
        mov ax, 5C00h           ; bytes 6-7 through the second
        mov bx, [second]
        xor cx, cx
        mov dx, 6
        xor si, si
        mov di, 2
        int 21h
        refused 21h

        step 7
        mov bx, [second]
        call read_byte_5
        refused 21h

        step 8
        mov ax, 5C01h           ; the second open did not lock them
        mov bx, [second]
        xor cx, cx
        mov dx, 4
        xor si, si
        mov di, 4
        int 21h
        refused 21h

        step 9
        mov ax, 5C01h
        mov bx, [first]
        int 21h
        jc failed
        mov bx, [second]
        call read_byte_5
        jc failed
        cmp byte [byte_read], '5'
        jne failed

        step 10
        mov ax, 5C02h
        int 21h
        refused 1

        step 11
        mov ah, 68h
        mov bx, [first]
        int 21h
        jc failed
        mov ah, 6Ah
        int 21h
        jc failed
        mov ah, 0Dh
        int 21h

        step 12
        mov ah, 5Bh             ; new file: the name is taken
        xor cx, cx
        mov dx, name
        int 21h
        refused 50h

        step 13
        mov ah, 5Ah             ; unique file in the current directory
        xor cx, cx
        mov dx, unique
        int 21h
        jc failed
        mov bx, ax
        mov ah, 3Eh
        int 21h
        mov ah, 41h
        mov dx, unique
        int 21h
        jc failed

        step 14
        mov ah, 41h             ; delete: the file is open
        mov dx, name
        int 21h
        refused 5
        mov ah, 59h             ; the cause: a sharing violation
        xor bx, bx
        int 21h
        cmp ax, 20h
        jne failed

        step 15
        call rename_it
        refused 5

        step 16
        mov ah, 3Eh             ; closed, the file renames and goes
        mov bx, [first]
        int 21h
        mov ah, 3Eh
        mov bx, [second]
        int 21h
        call rename_it
        jc failed
        mov ah, 41h
        mov dx, renamed
        int 21h
        jc failed

        mov ah, 09h
        mov dx, done
        int 21h
        mov ax, 4C00h
        int 21h

failed: mov ah, 4Ch
        mov al, [current]
        int 21h

; Byte 5 of the file through handle BX into byte_read; the carry and AX as
; the read left them.
read_byte_5:
        mov ax, 4200h
        xor cx, cx
        mov dx, 5
        int 21h
        jc .out
        mov ah, 3Fh
        mov cx, 1
        mov dx, byte_read
        int 21h
.out:   ret

; SHARE.DAT renamed RENAMED.DAT; the carry and AX as 56h left them.
rename_it:
        push ds
        pop es
        mov ah, 56h
        mov dx, name
        mov di, renamed
        int 21h
        ret

name    db 'SHARE.DAT', 0
renamed db 'RENAMED.DAT', 0
record  db '0123456789ABCDEF'
done    db 'shared and locked', 13, 10, '$'
current db 0
first   dw 0
second  dw 0
byte_read db 0
unique  times 16 db 0
