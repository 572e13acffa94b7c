; SPDX-License-Identifier: MIT
; A jump into bytes that are no instruction.
        org 100h
        db 0Fh, 0FFh, 0FFh, 0FFh
