# SPDX-License-Identifier: MIT
"""The README's first program, run as its walk-through says: fossil-run
gives it COM1 on a new pseudo-terminal named by a link, and a caller opens
the link as a terminal program does, types, reads it back in capitals, and
ends it with Ctrl+D.

    first_program.py FOSSIL_RUN HELLO WORK_DIR
"""
import os
import select
import subprocess
import sys
import termios
import time
import tty


def fail(message):
    print(f"first program: {message}", file=sys.stderr)
    sys.exit(1)


def read_until(fd, wanted, seconds=10):
    got = b""
    deadline = time.monotonic() + seconds
    while wanted not in got:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            fail(f"waited for {wanted!r}, the caller read {got!r}")
        got += os.read(fd, 4096)
    return got


def main():
    fossil_run, hello, work_dir = sys.argv[1:4]
    os.makedirs(work_dir, exist_ok=True)
    link = os.path.join(work_dir, "com1")
    run = subprocess.Popen(
        [fossil_run, "--console", "headless", "--port", f"0=pty:{link}", "--", hello],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + 10
        while not os.path.islink(link):
            if run.poll() is not None or time.monotonic() > deadline:
                fail(f"no {link} appeared: {run.communicate()}")
            time.sleep(0.05)
        # As picocom opens the line: raw, 38400 bit/s.
        caller = os.open(link, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(caller)
        modes = termios.tcgetattr(caller)
        modes[4] = modes[5] = termios.B38400
        termios.tcsetattr(caller, termios.TCSANOW, modes)
        # The program answers a byte it has read, so what is typed before it
        # sees the carrier is not lost.
        os.write(caller, b"hello there")
        read_until(caller, b"HELLO THERE")
        os.write(caller, b"\x04")
        read_until(caller, b"\r\nBye.\r\n")
        out, err = run.communicate(timeout=20)
        os.close(caller)
    finally:
        if run.poll() is None:
            run.kill()
            run.wait()
    if run.returncode != 0:
        fail(f"fossil-run ended with {run.returncode}: {err.decode(errors='replace')}")
    if b"hello there" not in out:
        fail(f"the PC's screen did not show what was typed: {out!r}")
    if os.path.lexists(link):
        fail(f"{link} was left behind")


if __name__ == "__main__":
    main()
