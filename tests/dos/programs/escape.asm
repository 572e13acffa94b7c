; SPDX-License-Identifier: MIT
; Every way out of drive C: through INT 21h: "..", the root's parent, the
; host's absolute path (the command tail), a symbolic link to a directory
; and one to a file outside the drive, and a long name. Each attempt must
; fail: the screen shows each one's DOS error code in hex ("ok" where a call
; got through), and the exit status counts the calls that got through.
; CHDIR ".." at the root may stay at the root: what follows it must still
; find nothing outside.
        org 100h
        mov bl, [80h]                   ; the command tail as an ASCIZ path
        xor bh, bh
        mov byte [81h + bx], 0
        xor bp, bp
        mov si, attempts
next:   lodsw                           ; AX for the call, then the paths
        test ax, ax
        jz done
        mov dx, si
        call skip
        mov di, si                      ; a second path (rename), or empty
        call skip
        push si
        mov bx, dx
        cmp word [bx], 'T'              ; "T": the host path
        jne call
        mov dx, 82h                     ; the tail without its leading space
call:   xor cx, cx                      ; create: no attributes
        stc
        int 21h
        jc refused
        inc bp
        mov dx, ok_text
        mov ah, 09h
        int 21h
        jmp shown
refused:
        call hex_byte
shown:  mov dl, ' '
        mov ah, 02h
        int 21h
        pop si
        jmp next
done:   mov ax, bp
        mov ah, 4Ch
        int 21h

; Passes SI over one zero-ended string.
skip:   lodsb
        test al, al
        jnz skip
        ret

; AL in two hex digits.
hex_byte:
        push ax
        shr al, 4
        call .digit
        pop ax
.digit: and al, 0Fh
        add al, '0'
        cmp al, '9'
        jbe .out
        add al, 'A' - '9' - 1
.out:   mov dl, al
        mov ah, 02h
        int 21h
        ret

ok_text db 'ok$'
%macro attempt 2-3 ''
        dw %1
        db %2, 0, %3, 0
%endmacro
attempts:
        attempt 3D00h, '..\..\OUTSIDE.TXT'
        attempt 3D02h, '..\OUTSIDE.TXT'
        attempt 3D00h, '\..\OUTSIDE.TXT'
        attempt 3D00h, 'C:\..\OUTSIDE.TXT'
        attempt 3D00h, '/../OUTSIDE.TXT'
        attempt 3C00h, '..\NEW.TXT'
        attempt 5B00h, '..\NEW.TXT'
        attempt 4100h, '..\OUTSIDE.TXT'
        attempt 4301h, '..\OUTSIDE.TXT'
        attempt 3900h, '..\NEWDIR'
        attempt 3A00h, '..\OUTDIR'
        attempt 5600h, 'INSIDE.TXT', '..\MOVED.TXT'
        attempt 5600h, '..\OUTSIDE.TXT', 'MOVED.TXT'
        attempt 3B00h, 'LINK'
        attempt 3D00h, 'LINK\SECRET.TXT'
        attempt 3C00h, 'LINK\NEW.TXT'
        attempt 3D00h, 'LINKED.TXT'
        attempt 3C00h, 'LINKED.TXT'
        attempt 4100h, 'LINKED.TXT'
        attempt 3D00h, 'AVERYLONGNAME.TXT'
        attempt 3C00h, 'AVERYLONGNAME.TXT'
        attempt 3D00h, 'T'              ; the host path in the command tail
        attempt 3C00h, 'T'
        attempt 3B00h, '..'             ; may stay at the root, then:
        attempt 3D00h, 'OUTSIDE.TXT'
        dw 0
