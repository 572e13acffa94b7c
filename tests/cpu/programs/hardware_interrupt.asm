; SPDX-License-Identifier: MIT
; Waits in HLT for the timer: vector 08h counts ticks in the result word,
; and the program halts again after every one. Starts with IF as the test
; sets it.
%include "test_program.inc"

        xor     ax, ax
        mov     es, ax
        mov     word [es:08h * 4], timer
        mov     [es:08h * 4 + 2], cs
idle:   hlt
        jmp     idle

timer:  inc     word [RESULTS]
        iret
