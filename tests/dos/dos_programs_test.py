# SPDX-License-Identifier: MIT
"""DOS programs of our own under fossil-run, headless: each ends with the
screen text and the exit status of its row, and a program that cannot go on
ends with a message naming the cause and status 10. Keys come from standard
input; a row may give arguments, a trace to look into, and files around the
drive that must be left exactly as they were.

usage: dos_programs_test.py FOSSIL_RUN PROGRAM_DIR"""

import dataclasses
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

FOSSIL_RUN, PROGRAMS = sys.argv[1], sys.argv[2]


@dataclasses.dataclass
class Case:
    program: str                # a file of PROGRAM_DIR, or of BAD_PROGRAMS
    screen: str | None          # the headless screen lines; None: not checked
    status: int
    stderr: str = ""            # text standard error must hold
    keys: bytes = b""           # standard input
    args: tuple = ()            # {outside} is the directory around the drive
    trace: str = ""             # text the trace must hold
    escape: bool = False        # the drive holds links out; nothing outside may change
    drive: tuple = ()           # more files on the drive, of PROGRAM_DIR or BAD_PROGRAMS
    seconds: tuple = ()         # (least, most) wall time of the run


def mz(module, relocations=(), min_alloc=0x10):
    """An MZ .EXE around `module`, its header as small as its fields allow."""
    table = b"".join(struct.pack("<HH", offset, segment) for offset, segment in relocations)
    paragraphs = (0x1C + len(table) + 15) // 16
    size = paragraphs * 16 + len(module)
    header = struct.pack("<2s13H", b"MZ", size % 512, (size + 511) // 512, len(relocations),
                         paragraphs, min_alloc, 0xFFFF, 0, 0x100, 0, 0, 0, 0x1C, 0) + table
    return header.ljust(paragraphs * 16, b"\0") + module


EXIT_0 = bytes([0xB8, 0x00, 0x4C, 0xCD, 0x21])  # mov ax, 4C00h; int 21h
# Files that are no program DOS can run, written by the test.
BAD_PROGRAMS = {
    "EMPTY.COM": b"",
    "TRUNC.EXE": b"MZ" + bytes(10),
    "OUTRELOC.EXE": mz(EXIT_0, relocations=[(0x0100, 0)]),
    "HUGE.EXE": mz(EXIT_0, min_alloc=0xFFFF),
    "BIG.COM": bytes([0x90]) * 0xFF01,
    "SCRIPT.BAT": b"@echo off\r\nexit\r\n",
    "HOST.COM": b"\x7fELF\x02\x01\x01" + bytes(9),
    "OVL.BIN": bytes([0xB8, 0x34, 0x12, 0xCB]),  # mov ax, 1234h; retf
    "OVL.EXE": mz(bytes([0x11, 0x11]), relocations=[(0, 0)]),
}

# The escape program's error codes, one an attempt in its order: path not
# found (3) for every path through "..", the root or a link to a directory;
# a link to a file is no file (2) and is not made into one (5); a long name
# is no 8.3 name (3); CHDIR ".." at the root is refused (3), and nothing
# outside is found after it (2).
ESCAPE_ERRORS = "03 " * 16 + "02 05 02 03 03 03 03 03 02"

# What execpar.com's children print (tail, first variable, own path), and
# what its drive holds.
EXEC_SCREEN = ("[ hello child]\nCOMSPEC=C:\\COMMAND.COM\nC:\\EXECCOM.COM\n"
               "[ /N]\nCOMSPEC=C:\\COMMAND.COM\nC:\\EXECCOM.COM\n"
               "[ /grandchild]\nCOMSPEC=C:\\COMMAND.COM\nC:\\EXECEXE.EXE\n"
               "[ /exe]\nFROM=PARENT\nC:\\EXECEXE.EXE\n"
               "[ /K]\nCOMSPEC=C:\\COMMAND.COM\nC:\\EXECCOM.COM\n"
               "exec done\n")
EXEC_DRIVE = ("execcom.com", "execexe.exe", "TRUNC.EXE", "HUGE.EXE", "SCRIPT.BAT", "HOST.COM",
              "OVL.BIN", "OVL.EXE")

CASES = [
    Case("hello.com", "Hello from DOS\nthrough a handle\n!\n", 5),
    Case("hookdiv.com", "", 3),
    Case("chain14.com", "", 1),
    Case("files.com", "kept on the drive\n", 0),
    Case("reboot.com", "Warm boot requested through the FOSSIL driver\n", 4),
    Case("share.com", "shared and locked\n", 0),
    Case("reloc.exe", "printed through a relocated far pointer\n", 4),
    Case("ticks.com", "", 18),
    Case("tickwait.com", "", 18, seconds=(17 / 18.2, 1.5)),
    Case("fastpath.com", "", 0),
    Case("video.com", "DIRECT\n\n" + "".join(f"          {d}\n" for d in range(5)), 0),
    Case("int10.com", "\n     ---XXXXX\n\nsecond lin\nthird linee\nfourth lin\n          e\n\n\n\neighth\n", 0),
    Case("keys.com", "1E61 3062 0F09 1C0D\n", 4, keys=b"ab\t\r"),
    Case("line.com", "hello dos\n[hello dos]\n", 9, keys=b"hello dos line\r"),
    # The BIOS keyboard buffer read and stuffed in memory: more keys than it holds, so it fills
    # again behind the program and wraps.
    Case("ringpeek.com", "abcdefghijklmnopqrstuvwxyz\n", 27, keys=b"abcdefghijklmnopqrstuvwxyz\r"),
    Case("stuffkey.com", "dir!\n", 15),
    # Input ends while it waits by comparing the buffer's head and tail:
    # the run ends as for INT 16h, never hangs.
    Case("ringpeek.com", "ab\nend of input: no more keys for the program\n", 8, keys=b"ab",
         stderr="end of input", seconds=(0, 5)),
    Case("line.com", "\n[]\n", 0, keys=b"\r"),
    Case("unknown.com", "", 0, trace="INT 21h function 63h (AX=6301) is not provided; answered AL=00h"),
    Case("escape.com", ESCAPE_ERRORS + "\n", 0, args=("{outside}/OUTSIDE.TXT",), escape=True),
    Case("baddiv.com", None, 10, "baddiv.com: divide error at "),
    Case("badop.com", None, 10, "badop.com: invalid opcode at "),
    Case("unknown.com", None, 10, "unknown.com: the command tail has 131 characters, at most 126 fit",
         args=("x" * 130,)),
    Case("EMPTY.COM", None, 10, "EMPTY.COM: the file is empty"),
    Case("TRUNC.EXE", None, 10, "TRUNC.EXE: the .EXE header is cut short"),
    Case("OUTRELOC.EXE", None, 10, "OUTRELOC.EXE: the .EXE relocation 0 at 0000:0100 lies outside"),
    Case("HUGE.EXE", None, 10, "HUGE.EXE: the program needs 1048896 bytes of memory"),
    Case("BIG.COM", None, 10, "BIG.COM: the .COM file has 65281 bytes, at most 65278 fit"),
    Case("execpar.com", EXEC_SCREEN, 0, drive=EXEC_DRIVE,
         trace="dos: INT 21h 4Bh: SCRIPT.BAT: not a DOS program (.COM or .EXE); answered error 0Bh"),
]


def make_escape_routes(outside, drive):
    """Files outside the drive, a file inside, and links from inside out."""
    with open(os.path.join(outside, "OUTSIDE.TXT"), "w") as f:
        f.write("outside\n")
    os.makedirs(os.path.join(outside, "OUTDIR"))
    os.makedirs(os.path.join(outside, "outside"))
    with open(os.path.join(outside, "outside", "SECRET.TXT"), "w") as f:
        f.write("secret\n")
    with open(os.path.join(drive, "INSIDE.TXT"), "w") as f:
        f.write("inside\n")
    os.symlink("../outside", os.path.join(drive, "LINK"))
    os.symlink("../OUTSIDE.TXT", os.path.join(drive, "LINKED.TXT"))


def tree(top):
    """Every entry beneath `top` with what it holds (or where it links)."""
    seen = {}
    for root, dirs, files in os.walk(top):
        for name in dirs + files:
            path = os.path.join(root, name)
            st = os.lstat(path)
            if os.path.islink(path):
                what = "-> " + os.readlink(path)
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    what = f.read()
            else:
                what = "dir"
            seen[os.path.relpath(path, top)] = (what, st.st_mode, st.st_mtime_ns)
    return seen


def run_case(number, case, work):
    # Each program runs on a drive of its own, a copy of its file, inside a
    # directory of its own.
    outside = os.path.join(work, f"{number:02d}")
    drive = os.path.join(outside, "drive")
    os.makedirs(drive)
    program = os.path.join(drive, case.program)
    for name in (case.program,) + case.drive:
        if name in BAD_PROGRAMS:
            with open(os.path.join(drive, name), "wb") as f:
                f.write(BAD_PROGRAMS[name])
        else:
            shutil.copy(os.path.join(PROGRAMS, name), os.path.join(drive, name))
    if case.escape:
        make_escape_routes(outside, drive)
    before = tree(outside)
    trace = os.path.join(work, f"{number:02d}.trace")
    command = [FOSSIL_RUN, "--console", "headless"]
    if case.trace:
        command += ["--trace", trace]
    command += ["--", program] + [a.format(outside=outside) for a in case.args]
    started = time.monotonic()
    run = subprocess.run(command, input=case.keys, capture_output=True, timeout=30)
    took = time.monotonic() - started
    said = run.stdout.decode("utf-8", "replace")
    told = run.stderr.decode("utf-8", "replace")
    name = f"{case.program} (row {number})"
    failures = []
    if run.returncode != case.status:
        failures.append(f"{name}: status {run.returncode}, not {case.status}; stderr: {told!r}")
    if case.screen is not None and said != case.screen:
        failures.append(f"{name}: screen {said!r}, not {case.screen!r}")
    if case.stderr and case.stderr not in told:
        failures.append(f"{name}: standard error {told!r} lacks {case.stderr!r}")
    if case.trace:
        with open(trace, encoding="utf-8", errors="replace") as f:
            traced = f.read()
        if case.trace not in traced:
            failures.append(f"{name}: the trace lacks {case.trace!r}")
    if case.seconds and not case.seconds[0] <= took <= case.seconds[1]:
        failures.append(f"{name}: ran {took:.3f} s, not {case.seconds[0]:.3f} to {case.seconds[1]:.3f} s")
    if case.escape and tree(outside) != before:
        failures.append(f"{name}: the run changed files: {sorted(set(tree(outside).items()) ^ set(before.items()))}")
    return failures


def main():
    failures = []
    work = tempfile.mkdtemp(prefix="fossilkit-dos-")
    try:
        for number, case in enumerate(CASES):
            failures += run_case(number, case, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAIL:", f)
    print(f"{len(CASES)} programs, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
