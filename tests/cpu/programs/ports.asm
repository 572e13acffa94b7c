; SPDX-License-Identifier: MIT
; Every form of IN and OUT, in the order of the test's table; what each IN
; reads is stored as a result.
%include "test_program.inc"

        mov     di, RESULTS
        mov     al, 12h
        out     40h, al                 ; byte, port in the instruction
        mov     dx, 3D4h
        mov     ax, 0A0Eh
        out     dx, ax                  ; word, port in DX
        mov     dx, 3DAh
        mov     al, 34h
        out     dx, al                  ; byte, port in DX
        in      al, 61h                 ; byte, port in the instruction
        RESULT  ax
        mov     dx, 3D5h
        in      ax, dx                  ; word, port in DX
        RESULT  ax
        in      al, dx                  ; byte, port in DX
        RESULT  ax
        mov     dx, 300h
        mov     eax, 87654321h
        out     dx, eax                 ; a 386 doubleword: two words
        hlt
