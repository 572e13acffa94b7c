; SPDX-License-Identifier: MIT
; An MZ .EXE whose header is written out field by field: code, data and
; stack in segments of their own, two relocations (the data segment loaded
; into DS, the segment of a far pointer kept in the data), the stack from
; the header. Prints through the far pointer and exits with 4 when SS:SP
; is where the header put it.
STACK_SIZE equ 200h
%define CODE(label) (label - code)      ; an offset in the code segment
%define DATA(label) (label - data)      ; an offset in the data segment

header: db 'MZ'
        dw (file_end - header) % 512    ; bytes in the last page
        dw (file_end - header + 511) / 512
        dw (relocations_end - relocations) / 4
        dw (code - header) / 16         ; header paragraphs
        dw STACK_SIZE / 16              ; the least memory after the image
        dw 0FFFFh                       ; the most
        dw (file_end - code) / 16       ; SS, from the load module's start
        dw STACK_SIZE                   ; SP
        dw 0                            ; checksum
        dw CODE(start)                  ; IP
        dw 0                            ; CS
        dw relocations - header         ; where the table is
        dw 0                            ; overlay
relocations:
        dw CODE(data_segment_word), 0   ; a word in the code segment
        dw DATA(pointer) + 2, (data - code) / 16  ; a word in the data segment
relocations_end:
        align 16, db 0

code:
start:  mov ax, (data - code) / 16
data_segment_word equ $ - 2
        mov ds, ax
        lds dx, [DATA(pointer)]         ; through the relocated far pointer
        mov ah, 09h
        int 21h
        mov ax, ss
        mov bx, es                      ; ES is the PSP's segment
        sub ax, bx
        cmp ax, 10h + (file_end - code) / 16  ; the PSP is 10h paragraphs
        jne wrong
        cmp sp, STACK_SIZE
        jne wrong
        mov ax, 4C04h
        int 21h
wrong:  mov ax, 4C01h
        int 21h
        align 16, db 0

data:
pointer dw DATA(message), (data - code) / 16
message db 'printed through a relocated far pointer', 13, 10, '$'
        align 16, db 0
file_end:
