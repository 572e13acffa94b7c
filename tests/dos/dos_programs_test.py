# SPDX-License-Identifier: MIT
"""DOS programs of our own under fossil-run, headless: each ends with the
screen text and the exit status of its row, and a program that cannot go on
ends with a message naming the cause and status 10.

usage: dos_programs_test.py FOSSIL_RUN PROGRAM_DIR"""

import os
import shutil
import subprocess
import sys
import tempfile

FOSSIL_RUN, PROGRAMS = sys.argv[1], sys.argv[2]

# program, expected standard output (headless screen lines), expected
# status, text expected on standard error
CASES = [
    ("hello.com", "Hello from DOS\nthrough a handle\n!\n", 5, ""),
    ("hookdiv.com", "", 3, ""),
    ("chain14.com", "", 1, ""),
    ("files.com", "kept on the drive\n", 0, ""),
    ("reboot.com", "Warm boot requested through the FOSSIL driver\n", 4, ""),
    ("share.com", "shared and locked\n", 0, ""),
    ("baddiv.com", None, 10, "baddiv.com: divide error at "),
    ("badop.com", None, 10, "badop.com: invalid opcode at "),
]


def main():
    failures = []
    work = tempfile.mkdtemp(prefix="fossilkit-dos-")
    try:
        empty = os.path.join(work, "EMPTY.COM")
        open(empty, "wb").close()
        cases = [(os.path.join(PROGRAMS, p), out, status, err) for p, out, status, err in CASES]
        cases.append((empty, None, 10, "EMPTY.COM: the file is empty"))
        for path, out, status, err in cases:
            # Each program runs on a drive of its own, a copy of its file.
            drive = os.path.join(work, os.path.basename(path) + ".d")
            os.makedirs(drive)
            program = os.path.join(drive, os.path.basename(path))
            shutil.copy(path, program)
            run = subprocess.run([FOSSIL_RUN, "--console", "headless", "--", program],
                                 stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
            said = run.stdout.decode("utf-8", "replace")
            told = run.stderr.decode("utf-8", "replace")
            name = os.path.basename(path)
            if run.returncode != status:
                failures.append(f"{name}: status {run.returncode}, not {status}; stderr: {told!r}")
            if out is not None and said != out:
                failures.append(f"{name}: screen {said!r}, not {out!r}")
            if err and err not in told:
                failures.append(f"{name}: standard error {told!r} lacks {err!r}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAIL:", f)
    print(f"{len(cases)} programs, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
