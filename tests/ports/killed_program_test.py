# SPDX-License-Identifier: MIT
"""A program killed by a signal under fossil-run, which stays its parent while
a terminal is on standard input (with a pty port or without any port of its
own to undo): the terminal comes back as it was before the run (modes, main
screen, cursor shown), fossil-run says what killed the program and exits
with 128 + the signal."""

import os
import shlex
import shutil
import signal
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
import tmux_harness  # noqa: E402
from tmux_harness import TerminalSession  # noqa: E402

FOSSIL_RUN = sys.argv.pop(1)
DEMO = sys.argv.pop(1)

# What a full-screen program leaves when it dies without a word: raw modes,
# the alternate screen, the cursor hidden.
BREAK_TERMINAL = r"stty raw -echo; printf '\033[?1049h\033[?25l'; echo broken"


def child_of(pid):
    with open(f"/proc/{pid}/task/{pid}/children") as f:
        children = f.read().split()
    return int(children[0]) if children else None


class KilledProgram(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="fossilkit-killed-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)  # after the session ends
        self.link = os.path.join(self.dir, "com1")
        self.pid_file = os.path.join(self.dir, "pid")

    # The port maps: one that leaves a link to remove, and the default one,
    # which leaves nothing but the terminal.
    def port_maps(self):
        return {"a pty port": f"--port 0=pty:{self.link}", "the default ports": ""}

    def start(self, program, ports):
        """fossil-run with `ports` and `program`, its pid kept."""
        run = f"{FOSSIL_RUN} {ports} -- {program}"
        # Wide, so that the line naming the program is never wrapped.
        term = TerminalSession(f"sh -c {shlex.quote(f'echo $$ > {self.pid_file}; exec {run}')}", width=250)
        self.addCleanup(term.close)
        return term

    def fossil_run_pid(self):
        deadline = time.time() + 10
        while time.time() < deadline:
            if os.path.exists(self.pid_file):
                with open(self.pid_file) as f:
                    content = f.read().strip()
                if content:
                    return int(content)
            time.sleep(0.05)
        self.fail("fossil-run never started")

    def check_end(self, term, program, number, name):
        self.assertEqual(term.wait_for_exit(), 128 + number)
        term.wait_for(f"fossil-run: {program} was killed by signal {number} ({name})")
        self.assertTrue(term.terminal_restored(), "stty -g differs after the run")
        self.assertEqual(term.pane_flag("alternate_on"), 0, "still on the alternate screen")
        self.assertEqual(term.pane_flag("cursor_flag"), 1, "the cursor is still hidden")
        self.assertFalse(os.path.lexists(self.link))

    def test_a_program_that_kills_itself(self):
        for what, ports in self.port_maps().items():
            for sig in (signal.SIGKILL, signal.SIGSEGV):
                with self.subTest(ports=what, signal=sig.name):
                    program = "sh -c " + shlex.quote(f"{BREAK_TERMINAL}; kill -{sig.name[3:]} $$")
                    term = self.start(program, ports)
                    self.check_end(term, "sh", sig.value, sig.name)
                    term.close()

    def test_the_demo_killed_at_its_menu(self):
        for what, ports in self.port_maps().items():
            with self.subTest(ports=what):
                if os.path.exists(self.pid_file):
                    os.remove(self.pid_file)
                term = self.start(DEMO, ports)
                term.wait_for("Select:", timeout=20)
                demo = child_of(self.fossil_run_pid())
                self.assertIsNotNone(demo)
                # SIGKILL, which no handler can catch: a sanitizer's own
                # SIGSEGV handler would turn a SIGSEGV into an abort.
                os.kill(demo, signal.SIGKILL)
                self.check_end(term, DEMO, signal.SIGKILL.value, "SIGKILL")
                term.close()


if __name__ == "__main__":
    tmux_harness.main()
