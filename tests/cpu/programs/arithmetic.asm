; SPDX-License-Identifier: MIT
; Arithmetic and the flags it leaves: each case a value and the flags after
; it, in the order of the test's table.
%include "test_program.inc"

        mov     di, RESULTS

        mov     ax, 0FFFFh              ; carry out of 16 bits
        add     ax, 1
        RESULT  ax
        mov     ax, 7FFFh               ; signed overflow
        add     ax, 1
        RESULT  ax
        mov     ax, 5                   ; a borrow
        sub     ax, 7
        RESULT  ax
        mov     ax, 0FFFFh              ; 32 bits: 0001FFFFh + 1 by ADD and ADC
        mov     dx, 0001h
        add     ax, 1
        adc     dx, 0
        RESULT  dx
        stc                             ; INC keeps the carry
        mov     ax, 0FFFFh
        inc     ax
        RESULT  ax
        mov     ax, 1234h               ; unsigned product spills into DX
        mov     bx, 100h
        mul     bx
        RESULT  dx
        mov     ax, -3                  ; signed product fits in AX
        mov     bx, 4
        imul    bx
        RESULT  ax
        xor     dx, dx                  ; 1000 / 7
        mov     ax, 1000
        mov     bx, 7
        div     bx
        RESULT  ax
        RESULT  dx
        mov     ax, 0081h               ; the bit shifted out and the overflow
        shl     al, 1
        RESULT  ax
        clc                             ; rotation through the carry
        mov     ax, 8001h
        rcl     ax, 1
        RESULT  ax
        mov     ax, 0019h               ; packed BCD: 19 + 28 = 47
        add     al, 28h
        daa
        RESULT  ax
        mov     ax, 0                   ; NEG of zero clears the carry
        neg     ax
        RESULT  ax
        mov     ax, 0080h               ; sign extension to DX:AX
        cbw
        cwd
        RESULT  dx
        hlt
