; SPDX-License-Identifier: MIT
; A warm boot through the resident driver (17h, AL = 1): the run ends as a
; native program's does, status 4, and nothing after the call runs.
        org 100h
        mov ax, 1701h
        int 14h
        mov ax, 4C01h
        int 21h
