# SPDX-License-Identifier: MIT
"""Runs a program in a real terminal (a detached tmux session) and reads its screen."""

import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest


class TerminalSession:
    def __init__(self, command, width=80, height=25, env=None):
        self.dir = tempfile.mkdtemp(prefix="fossilkit-e2e-")
        self.socket = os.path.join(self.dir, "tmux.sock")
        self.status_file = os.path.join(self.dir, "status")
        self.stty_before = os.path.join(self.dir, "stty-before")
        self.stty_after = os.path.join(self.dir, "stty-after")
        exports = " ".join(f"{k}={shlex.quote(v)}" for k, v in (env or {}).items())
        script = (
            f"stty -g > {self.stty_before}; "
            f"env {exports} {command}; echo $? > {self.status_file}; "
            f"stty -g > {self.stty_after}; sleep 30"
        )
        try:
            self._tmux("new-session", "-d", "-x", str(width), "-y", str(height), "sh", "-c", script)
        except BaseException:
            self.close()
            raise

    def _tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-S", self.socket, *args], check=check,
                              capture_output=True, text=True)

    def screen(self):
        return self._tmux("capture-pane", "-p").stdout

    def send(self, *keys):
        for key in keys:
            self._tmux("send-keys", "-l", key) if len(key) == 1 else self._tmux("send-keys", key)
            time.sleep(0.05)

    def wait_for(self, text, timeout=10.0):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if text in self.screen():
                return True
            time.sleep(0.05)
        raise AssertionError(f"never saw {text!r}; the screen was:\n{self.screen()}")

    def wait_for_menu(self, timeout=10.0):
        """Until the menu stands written again, waiting for its key."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            lines = [line.rstrip() for line in self.screen().splitlines() if line.strip()]
            if lines and lines[-1] == "Select:":
                return True
            time.sleep(0.05)
        raise AssertionError(f"the menu did not come back; the screen was:\n{self.screen()}")

    def wait_for_exit(self, timeout=10.0):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if os.path.exists(self.status_file):
                with open(self.status_file) as f:
                    content = f.read().strip()
                if content:
                    time.sleep(0.1)
                    return int(content)
            time.sleep(0.05)
        raise AssertionError(f"the program did not end; the screen was:\n{self.screen()}")

    def pane_flag(self, name):
        """A tmux pane flag, such as alternate_on or cursor_flag, as 0 or 1."""
        return int(self.pane_format(name))

    def pane_format(self, name):
        """A tmux pane variable, such as pane_title, as text."""
        return self._tmux("display-message", "-p", f"#{{{name}}}").stdout.rstrip("\n")

    def terminal_restored(self):
        with open(self.stty_before) as a, open(self.stty_after) as b:
            return a.read() == b.read()

    def close(self):
        """Ends the session and removes everything it made."""
        self._tmux("kill-server", check=False)
        shutil.rmtree(self.dir, ignore_errors=True)


def main():
    """unittest.main, with every temporary file of the run (this process's
    and its children's) in a directory of its own: the run fails if anything
    is left in it at the end."""
    scratch = tempfile.mkdtemp(prefix="fossilkit-e2e-run-")
    tempfile.tempdir = scratch
    os.environ["TMPDIR"] = scratch
    try:
        result = unittest.main(verbosity=2, exit=False).result
        left = sorted(os.listdir(scratch))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if left:
        print(f"the tests left temporary files behind: {left}", file=sys.stderr)
    sys.exit(0 if result.wasSuccessful() and not left else 1)
