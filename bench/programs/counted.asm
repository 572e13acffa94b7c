; SPDX-License-Identifier: MIT
; The benchmark's memory loop (write_loop.asm), counted so that it ends:
; the same five instructions a pass, LOOP in place of JMP, 65536 passes a
; round and as many rounds as the command tail's decimal number says, then
; exit. A round is 5 * 65536 + 3 instructions.
        cpu     8086
        org     100h

        xor     di, di
        mov     si, 81h
skip:   lodsb
        cmp     al, ' '
        je      skip
digit:  sub     al, '0'
        cmp     al, 9
        ja      start
        mov     cx, di                  ; di * 10 + digit
        shl     di, 1
        shl     di, 1
        add     di, cx
        shl     di, 1
        cbw
        add     di, ax
        lodsb
        jmp     digit
start:  test    di, di
        jz      done
round:  xor     cx, cx
pass:   mov     [bx + 800h], ax
        inc     ax
        add     bx, 2
        and     bx, 07FEh
        loop    pass
        dec     di
        jnz     round
done:   mov     ax, 4C00h
        int     21h
