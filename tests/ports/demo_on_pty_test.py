# SPDX-License-Identifier: MIT
"""fossil-demo under fossil-run with port 0 on a pty, and a peer program on the
pty's link: what item 4 sends arrives whole, and what the peer types item 5
shows."""

import os
import select
import shutil
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
import tmux_harness  # noqa: E402
from tmux_harness import TerminalSession  # noqa: E402

FOSSIL_RUN = sys.argv.pop(1)
DEMO = sys.argv.pop(1)
MESSAGE = b"Sending Data with FossilPutb()\r\n"


def read_quietly(fd, quiet=0.5, limit=20.0):
    """Everything the peer gets until the line has been quiet for `quiet` s."""
    data = bytearray()
    end = time.time() + limit
    while time.time() < end:
        ready, _, _ = select.select([fd], [], [], quiet)
        if not ready:
            break
        data += os.read(fd, 65536)
    return bytes(data)


class DemoOnPty(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="fossilkit-pty-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)  # after the session ends
        self.link = os.path.join(self.dir, "com1")
        self.term = TerminalSession(f"{FOSSIL_RUN} --port 0=pty:{self.link} -- {DEMO}")
        self.addCleanup(self.term.close)
        self.term.wait_for("Select:", timeout=20)
        self.assertTrue(os.path.islink(self.link))
        # The peer: a terminal program on the other end, raw.
        import termios
        import tty
        self.peer = os.open(self.link, os.O_RDWR | os.O_NOCTTY)
        self.addCleanup(os.close, self.peer)
        tty.setraw(self.peer, termios.TCSANOW)
        self.term.send("1", "0", "Enter", *"38400", "Enter")
        self.term.wait_for("FOSSIL Initialized...", timeout=20)

    def test_item_4_sends_whole_messages_and_item_5_shows_what_the_peer_types(self):
        # The peer reads all along, as a terminal program does; the demo
        # waits for room while nobody reads.
        received = bytearray()
        stop = threading.Event()

        def reader():
            while not stop.is_set():
                if select.select([self.peer], [], [], 0.05)[0]:
                    received.extend(os.read(self.peer, 65536))

        thread = threading.Thread(target=reader)
        thread.start()
        self.term.send("4")
        self.term.wait_for("Sending Data... Press ESC to Abort", timeout=20)
        deadline = time.time() + 10
        while len(received) < 100 * len(MESSAGE) and time.time() < deadline:
            time.sleep(0.05)
        self.term.send("Escape")
        self.term.wait_for_menu(timeout=20)
        stop.set()
        thread.join()
        data = bytes(received) + read_quietly(self.peer)
        self.assertGreater(len(data), 0)
        count = len(data) // len(MESSAGE)
        self.assertEqual(len(data) % len(MESSAGE), 0, data[-80:])
        self.assertEqual(data, MESSAGE * count)

        self.term.send("5")
        self.term.wait_for("Receiving Data... Press ESC to Abort", timeout=20)
        os.write(self.peer, b"typed on the far end")
        self.term.wait_for("typed on the far end", timeout=20)
        self.term.send("Escape")
        self.term.wait_for_menu(timeout=20)
        self.term.send("q")
        self.assertEqual(self.term.wait_for_exit(timeout=20), 0)
        self.assertTrue(self.term.terminal_restored())
        self.assertFalse(os.path.lexists(self.link))  # fossil-run removed it


if __name__ == "__main__":
    tmux_harness.main()
