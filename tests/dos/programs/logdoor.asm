; SPDX-License-Identifier: MIT
; A door that many nodes run at once over one shared file: started as
; LOGDOOR.COM DROPFILE NODE, it reads the caller's name from line 10 of the
; door.sys drop file, greets the caller by name and node over port 0 (INT
; 14h), waits for a key, then signs the shared log C:\DOORLOG.DAT RECORDS
; times and ends. The log is a word, the count of records, then the records
; one after another; a record goes in by read-modify-write of the count, so
; it is done under a region lock on the count (5Ch) through a deny-none
; open (3Dh), and committed (68h) before the lock is given back. Without
; the lock, nodes that read the same count write over each other's record.
; Exits 0, or with the DOS error of the call that failed (1 for a command
; tail or a drop file it cannot use).
        cpu 8086
        org 100h

; Jumps to %2 when condition %1 holds, however far %2 is.
%macro exit_if 2
        j%-1 %%stay
        jmp %2
%%stay:
%endmacro

PORT    equ 0
RECORDS equ 20
HEADER  equ 2                   ; the count, before the first record
NAMELEN equ 25                  ; door.sys keeps 25 characters of the name
NAMELINE equ 10                 ; the caller's full name in door.sys

        cld
        mov si, 81h             ; the tail: the drop file, then the node
        call skip_spaces
        mov [drop_path], si
        call find_word_end
        mov byte [si], 0
        cmp al, 13
        exit_if e, bad_start
        inc si
        call skip_spaces
        mov [node_text], si
        call find_word_end
        mov cx, si
        sub cx, [node_text]
        exit_if z, bad_start
        cmp cx, 4
        exit_if a, bad_start
        mov [node_length], cx
        mov di, rec_node + 4    ; right-justified in the record, 0-padded
        sub di, cx
        mov si, [node_text]
        rep movsb

        mov ax, 3D40h           ; read the drop file, deny none
        mov dx, [drop_path]
        int 21h
        exit_if c, bad_start
        mov bx, ax
        mov ah, 3Fh
        mov cx, drop_end - drop
        mov dx, drop
        int 21h
        exit_if c, bad_start
        mov cx, ax
        mov ah, 3Eh
        int 21h
        mov si, drop            ; past NAMELINE - 1 line feeds
        mov bl, NAMELINE - 1
.line:  test cx, cx
        exit_if z, bad_start
        lodsb
        dec cx
        cmp al, 10
        jne .line
        dec bl
        jnz .line
        mov di, rec_name        ; the name, up to CR or the field's end
        mov dx, NAMELEN
.name:  jcxz .named
        lodsb
        dec cx
        cmp al, 13
        je .named
        cmp al, 10
        je .named
        stosb
        dec dx
        jnz .name
.named: mov ax, di
        sub ax, rec_name
        exit_if z, bad_start
        mov [name_length], ax

        mov ah, 04h             ; the port, with the carrier watchdog armed
        mov dx, PORT
        int 14h
        cmp ax, 1954h
        exit_if ne, bad_start
        mov ax, 1401h
        mov dx, PORT
        int 14h

        mov si, hello
        mov cx, hello_end - hello
        call send
        mov si, rec_name
        mov cx, [name_length]
        call send
        mov si, on_node
        mov cx, on_node_end - on_node
        call send
        mov si, [node_text]
        mov cx, [node_length]
        call send
        mov si, line_end
        mov cx, 3
        call send
        mov ah, 02h             ; the caller's key
        mov dx, PORT
        int 14h

open_log:
        mov ax, 3D42h           ; read and write, deny none
        mov dx, log_name
        int 21h
        jnc opened
        cmp ax, 20h             ; another node is making it
        je .again
        cmp ax, 2
        exit_if ne, failed
        mov ah, 5Bh             ; the first node makes it
        xor cx, cx
        mov dx, log_name
        int 21h
        jc .made
        mov bx, ax
        mov ah, 3Eh
        int 21h
        jmp open_log
.made:  cmp ax, 50h             ; another node made it first
        je open_log
        cmp ax, 20h             ; or opened it the moment this one made it
        exit_if ne, failed
        jmp open_log
.again: call pause
        jmp open_log
opened: mov [log], ax

        mov word [left], RECORDS
record: call next_sequence
take:   mov ax, 5C00h           ; the count: ours until unlocked
        call count_region
        int 21h
        jnc locked
        cmp ax, 21h
        exit_if ne, failed
        call pause
        jmp take
locked: xor dx, dx
        call seek
        mov word [count], 0     ; a file still empty holds no count
        mov ah, 3Fh
        mov cx, HEADER
        mov dx, count
        int 21h
        exit_if c, failed
        mov ax, [count]         ; the end: HEADER + count * record length
        mov cx, rec_end - rec
        mul cx
        add ax, HEADER
        adc dx, 0
        mov cx, dx
        mov dx, ax
        mov ax, 4200h
        int 21h
        exit_if c, failed
        mov ah, 40h
        mov cx, rec_end - rec
        mov dx, rec
        int 21h
        exit_if c, failed
        cmp ax, rec_end - rec
        mov ax, 27h             ; disk full
        exit_if ne, failed
        inc word [count]
        xor dx, dx
        call seek
        mov ah, 40h
        mov cx, HEADER
        mov dx, count
        int 21h
        exit_if c, failed
        mov ah, 68h
        int 21h
        exit_if c, failed
        mov ax, 5C01h
        call count_region
        int 21h
        exit_if c, failed
        dec word [left]
        jnz record

        mov ah, 3Eh
        int 21h
        mov si, logged
        mov cx, logged_end - logged
        call send
        mov ah, 08h             ; everything out before the line closes
        mov dx, PORT
        int 14h
        mov ax, 4C00h
        int 21h

bad_start:
        mov ax, 1
failed: mov ah, 4Ch             ; AL holds the error
        int 21h

; BX the log, CX:DX and SI:DI the count's bytes, for 5Ch.
count_region:
        mov bx, [log]
        xor cx, cx
        xor dx, dx
        xor si, si
        mov di, HEADER
        ret

; Moves the log's position to DX (CX:DX from the start).
seek:   mov ax, 4200h
        mov bx, [log]
        xor cx, cx
        int 21h
        exit_if c, failed
        ret

; A millisecond's wait before asking again (INT 15h 86h, CX:DX microseconds).
pause:  mov ah, 86h
        xor cx, cx
        mov dx, 1000
        int 15h
        ret

; The record's sequence number, three decimal digits, one up.
next_sequence:
        mov si, rec_sequence + 2
.carry: inc byte [si]
        cmp byte [si], '9'
        jbe .done
        mov byte [si], '0'
        dec si
        jmp .carry
.done:  ret

skip_spaces:
        cmp byte [si], ' '
        jne .done
        inc si
        jmp skip_spaces
.done:  ret

; SI to the first space or CR from SI on, AL that character.
find_word_end:
        mov al, [si]
        cmp al, ' '
        je .done
        cmp al, 13
        je .done
        inc si
        jmp find_word_end
.done:  ret

; Sends CX bytes from SI to the caller, waiting for room where the output
; is full.
send:   jcxz .done
        push cx
        mov ax, 1900h
        mov dx, PORT
        mov di, si
        int 14h
        pop cx
        add si, ax
        sub cx, ax
        jz .done
        test ax, ax
        jnz send
        mov ah, 01h
        mov al, [si]
        mov dx, PORT
        int 14h
        inc si
        dec cx
        jmp send
.done:  ret

log_name db 'C:\DOORLOG.DAT', 0
hello   db 'Hello, '
hello_end:
on_node db ', this is node '
on_node_end:
line_end db '.', 13, 10
logged  db 'You are in the log.', 13, 10
logged_end:

; A record: "N" node "#" sequence, the name, CR LF.
rec     db 'N'
rec_node db '0000'
        db ' #'
rec_sequence db '000'
        db ' '
rec_name times NAMELEN db ' '
        db 13, 10
rec_end:

drop_path dw 0
node_text dw 0
node_length dw 0
name_length dw 0
log     dw 0
left    dw 0
count   dw 0
drop    times 4096 db 0
drop_end:
