; SPDX-License-Identifier: MIT
; Exits at once: what starting a DOS program costs.
        org 100h
        mov ax, 4C00h
        int 21h
