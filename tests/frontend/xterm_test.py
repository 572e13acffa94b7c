# SPDX-License-Identifier: MIT
"""The terminal front end in a real xterm with its default settings, on a
virtual X display: the colours it paints (the pixels of a brown cell) for
each colour depth, Alt+letter and Alt+digit as xterm sends them, the window
title naming the port, and the terminal as it was once the run ends (its
modes, its title, Alt keys sent as xterm sends them by default).

    xterm_test.py FOSSIL_RUN KEY_ECHO_PROGRAM

Skipped (status 77) where Xvfb, xterm, xdotool or xwd is missing; none of
them is needed to build or test fossilkit.
"""
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

SKIP = 77
COLUMNS, ROWS = 80, 26
BORDER = 2  # xterm's internalBorder
# The key echo program's second line: attribute 0x10 * (a % 8) + a, then a
# full block, for each PC colour a; brown (6) is the block in column 12.
BROWN_CELL = (1, 12)
TITLE_BEFORE = "before the run"

# How each depth is asked for, and the brown it must paint: the VGA's, the
# nearest of xterm's 256, and the 16-colour palette's yellow (xterm's own).
CASES = [
    ("COLORTERM=truecolor", ["env", "COLORTERM=truecolor"], [], 0xAA5500),
    ("--colours 256", [], ["--colours", "256"], 0xAF5F00),
    ("--colours 16", [], ["--colours", "16"], 0xCDCD00),
]

# Run inside xterm: the terminal's modes and title before and after the
# program, its status, then the first two bytes typed after it ended.
WRAPPER = r"""
work=$1; shift
printf '\033]2;%s\007' "$TITLE_BEFORE"
stty -g > "$work/modes-before"
"$@"
echo $? > "$work/status"
stty -g > "$work/modes-after"
stty raw -echo
head -c 2 > "$work/typed-after"
stty "$(cat "$work/modes-before")"
"""


def fail(message):
    print(f"xterm: {message}", file=sys.stderr)
    sys.exit(1)


def wait_for(what, probe, seconds=30):
    deadline = time.monotonic() + seconds
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            fail(f"gave up waiting for {what}")
        time.sleep(0.1)


def read_pixel(xwd_bytes, x, y):
    """The RGB value of one pixel of an xwd dump of a TrueColor window."""
    header = struct.unpack(">25I", xwd_bytes[:100])
    header_size, bits_per_pixel, bytes_per_line = header[0], header[11], header[12]
    byte_order, masks, ncolours = header[7], header[14:17], header[19]
    start = header_size + ncolours * 12 + y * bytes_per_line + x * (bits_per_pixel // 8)
    raw = xwd_bytes[start:start + bits_per_pixel // 8]
    value = int.from_bytes(raw, "little" if byte_order == 0 else "big")
    rgb = 0
    for mask in masks:
        shift = (mask & -mask).bit_length() - 1
        rgb = rgb << 8 | ((value & mask) >> shift) * 255 // (mask >> shift)
    return rgb, header[4], header[5]


class Display:
    def __init__(self):
        read_end, write_end = os.pipe()
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "800x600x24", "-nolisten",
             "tcp"], pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        if not number:
            fail("Xvfb did not start")
        # The number comes as the server starts listening; a client that
        # cannot reach it yet on a loaded machine ends at once.
        wait_for("Xvfb to take connections", lambda: self.reachable(number))
        self.env = dict(os.environ, DISPLAY=":" + number)
        for name in ("COLORTERM", "FOSSILKIT_COLOURS", "FOSSILKIT_CONSOLE", "FOSSILKIT_DRIVER"):
            self.env.pop(name, None)

    @staticmethod
    def reachable(number):
        with socket.socket(socket.AF_UNIX) as probe:
            try:
                probe.connect(f"/tmp/.X11-unix/X{number}")
                return True
            except OSError:
                return False

    def run(self, *args):
        return subprocess.run(args, env=self.env, capture_output=True, text=True,
                              timeout=30).stdout.strip()

    def close(self):
        self.server.terminate()
        self.server.wait()


def check_case(display, work, fossil_run, program, case, keys):
    name, env_prefix, options, brown = case
    for leftover in ("status", "typed-after", "screen"):
        if os.path.exists(os.path.join(work, leftover)):
            os.remove(os.path.join(work, leftover))
    command = ["xterm", "-geometry", f"{COLUMNS}x{ROWS}", "-e", "bash",
               os.path.join(work, "wrapper"), work, *env_prefix, fossil_run, "--port", "0=pty",
               *options, "--screen-log", os.path.join(work, "screen"), "--", program]
    env = dict(display.env, TITLE_BEFORE=TITLE_BEFORE)
    errors = open(os.path.join(work, "xterm-errors"), "w+")
    term = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=errors)

    def window_of_xterm():
        if term.poll() is not None:
            errors.seek(0)
            fail(f"{name}: xterm ended with {term.returncode}: {errors.read()}")
        return display.run("xdotool", "search", "--pid", str(term.pid))

    try:
        window = wait_for("the xterm window", window_of_xterm)
        window = window.split()[0]
        title = wait_for("the title to name the port", lambda: (
            lambda t: t if t.startswith("key_echo_program: port 0 pty /dev/pts/") else "")(
                display.run("xdotool", "getwindowname", window)))
        dump = os.path.join(work, "window.xwd")

        def painted():
            display.run("xwd", "-silent", "-id", window, "-out", dump)
            with open(dump, "rb") as f:
                image = f.read()
            _, width, height = read_pixel(image, 0, 0)
            cell_w, cell_h = (width - 2 * BORDER) // COLUMNS, (height - 2 * BORDER) // ROWS
            row, column = BROWN_CELL
            rgb, _, _ = read_pixel(image, BORDER + column * cell_w + cell_w // 2,
                                   BORDER + row * cell_h + cell_h // 2)
            return rgb

        deadline = time.monotonic() + 30
        while (rgb := painted()) != brown:
            if time.monotonic() > deadline:
                fail(f"{name}: the brown cell is {rgb:06X}, not {brown:06X}")
            time.sleep(0.2)
        display.run("xdotool", "windowfocus", "--sync", window)
        display.run("xdotool", "mousemove", "--window", window, "20", "20")
        display.run("xdotool", "key", "--delay", "80", *keys, "q")
        wait_for(f"{name}: the program to end",
                 lambda: os.path.exists(os.path.join(work, "status")))
        # After the run: the shell's title back, and Alt+X as xterm sends it
        # by default (the meta mode the front end asked for put back).
        wait_for(f"{name}: the title before the run", lambda: display.run(
            "xdotool", "getwindowname", window) == TITLE_BEFORE)
        display.run("xdotool", "key", "alt+x")
        typed = wait_for(f"{name}: Alt+X typed after the run", lambda: (
            lambda p: open(p, "rb").read() if os.path.exists(p) else b"")(
                os.path.join(work, "typed-after")))
        term.wait(timeout=15)
    finally:
        if term.poll() is None:
            term.kill()
            term.wait()
        errors.close()
    with open(os.path.join(work, "status")) as f:
        status = f.read().strip()
    with open(os.path.join(work, "modes-before")) as f, open(
            os.path.join(work, "modes-after")) as g:
        modes_kept = f.read() == g.read()
    with open(os.path.join(work, "screen"), errors="replace") as f:
        screen = f.read()
    if status != "0":
        fail(f"{name}: fossil-run ended with {status}: {screen}")
    if not modes_kept:
        fail(f"{name}: the terminal's modes differ after the run")
    if typed != b"\xc3\xb8":
        fail(f"{name}: after the run Alt+X sent {typed!r}, not xterm's own C3 B8")
    return title, screen


def main():
    fossil_run, program = sys.argv[1:3]
    missing = [tool for tool in ("Xvfb", "xterm", "xdotool", "xwd") if not shutil.which(tool)]
    if missing:
        print(f"xterm: skipped, {' '.join(missing)} not installed")
        return SKIP
    display = Display()
    try:
        with tempfile.TemporaryDirectory() as work:
            with open(os.path.join(work, "wrapper"), "w") as f:
                f.write(WRAPPER)
            for index, case in enumerate(CASES):
                keys = ["alt+x", "alt+1", "alt+a"] if index == 0 else []
                title, screen = check_case(display, work, fossil_run, program, case, keys)
                if keys and "2D00 7800 1E00" not in screen:
                    fail(f"Alt+X, Alt+1, Alt+A did not reach the program as 2D00 7800 1E00:\n"
                         f"{screen}")
                print(f"xterm: {case[0]}: brown {case[3]:06X}; title {title!r}")
    finally:
        display.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
