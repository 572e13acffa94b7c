; SPDX-License-Identifier: MIT
; An MZ .EXE child of execpar.com, one segment for code and data after a
; two-paragraph header: prints its command tail and its path and exits
; with 42h, or 1 when SS:SP is not where its header put it.
STACK_SIZE equ 100h

        section header start=0
        db 'MZ'
        dw (32 + IMAGE_SIZE) % 512      ; bytes in the last page
        dw (32 + IMAGE_SIZE + 511) / 512
        dw 0                            ; no relocations
        dw 2                            ; header paragraphs
        dw STACK_SIZE / 16              ; the least memory after the image
        dw 0FFFFh                       ; the most
        dw image_paragraphs             ; SS, past the image
        dw STACK_SIZE                   ; SP
        dw 0                            ; checksum
        dw start                        ; IP
        dw 0                            ; CS
        dw 1Ch                          ; where the (empty) table is
        dw 0                            ; overlay
        align 32, db 0

        section image follows=header vstart=0
start:  push cs
        pop ds                          ; ES stays the PSP
        call print_tail_and_path
        cmp sp, STACK_SIZE
        jne wrong
        mov ax, ss
        mov bx, cs
        sub ax, bx
        cmp ax, image_paragraphs
        jne wrong
        mov ax, 4C42h
        int 21h
wrong:  mov ax, 4C01h
        int 21h

%include "exec_child.inc"
        align 16, db 0
image_end:
IMAGE_SIZE equ image_end - start
image_paragraphs equ IMAGE_SIZE / 16
