# SPDX-License-Identifier: MIT
"""The demonstration program in a real terminal, beside the default driver."""

import re
import sys
import time
import unittest

import tmux_harness
from tmux_harness import TerminalSession

DEMO = sys.argv.pop(1)

ENTER = "Enter"
ESC = "Escape"


class DemoInTerminal(unittest.TestCase):
    def setUp(self):
        self.term = TerminalSession(DEMO)
        self.addCleanup(self.term.close)
        self.term.wait_for("Select:")

    def set_up_port(self, port="0", rate="38400"):
        self.term.send("1", *port, ENTER, *rate, ENTER)
        self.term.wait_for("FOSSIL Initialized...")
        self.term.wait_for(f"(Now Port {port} at {rate} Baud)")

    def quit(self):
        self.term.send("q")
        self.assertEqual(self.term.wait_for_exit(), 0)
        self.assertTrue(self.term.terminal_restored())

    def test_menu_set_up_and_quit(self):
        screen = self.term.screen()
        self.assertIn("-- Demo Menu --", screen)
        self.assertIn("[1] Set Port Parameters (NOT Set Yet...)", screen)
        self.assertIn("[7] Test FossilPeek()                 [G] Reboot - FossilReboot()", screen)
        self.set_up_port()
        self.quit()

    def test_sent_message_comes_back_on_loopback(self):
        self.set_up_port()
        self.term.send("2")
        self.term.wait_for("Sending Data... Press ESC to Abort")
        self.term.send(ESC)
        self.term.wait_for_menu()
        # Item 2 writes only its heading to the console; the message itself
        # on the screen can only have come back through the port. The
        # heading of item 5 scrolls away as the buffered messages pour in.
        self.assertNotIn("Sending Data with FossilPutchWait()", self.term.screen())
        self.term.send("5")
        self.term.wait_for("Sending Data with FossilPutchWait()")
        self.term.send(ESC)
        self.term.wait_for_menu()
        self.quit()

    def test_information_and_local_services(self):
        self.set_up_port()
        self.term.send("9")
        self.term.wait_for("FOSSIL Rev/Ver: 5 (")
        self.term.wait_for("Speed         : 38400 baud")
        self.term.send("x")
        self.term.send("c")
        self.term.wait_for("The Cursor is at Row")
        self.term.send("e")
        self.term.wait_for("This is ANSI????")
        self.term.send("f")
        self.term.wait_for("Print Using the BIOS?  Why???")
        self.term.send("d", "0", ENTER, "0", ENTER)
        self.term.wait_for("<--*** The Cursor Moved to Here. ***  Press a Key...")
        self.term.send("x")
        self.term.send("g")
        self.term.wait_for("Do a W)arm Boot, C)old Boot or N)either?")
        self.term.send("n")
        self.term.wait_for("Do a W)arm Boot, C)old Boot or N)either? N")
        self.quit()


class DemoInTallTerminal(unittest.TestCase):
    """A window with a row below the PC screen, for the status line."""

    def setUp(self):
        self.term = TerminalSession(DEMO, height=26)
        self.addCleanup(self.term.close)
        self.term.wait_for("Select:")

    def status_line(self):
        return self.term.screen().splitlines()[25]

    def test_title_and_status_line_name_the_ports(self):
        self.assertEqual(self.term.pane_format("pane_title"), "fossil-demo: port 0 loopback, port 1 loopback")
        self.term.wait_for("Ctrl+] Q ends")
        self.assertRegex(self.status_line(), r"^ 0:loopback CD 19200 in 0 out 0 \| 1:loopback CD 19200 in 0 out 0 +Ctrl\+\] Q ends$")
        self.term.send("C-]")
        self.term.wait_for("Ctrl+] then: Q ends the run, Ctrl+] sends one Ctrl+], any other key sends both")
        self.term.send("C-]")
        self.term.wait_for("Ctrl+] Q ends")
        self.term.send("q")
        self.assertEqual(self.term.wait_for_exit(), 0)
        self.assertTrue(self.term.terminal_restored())

    def test_status_line_follows_the_rate_and_the_bytes(self):
        self.term.send("1", "0", ENTER, *"38400", ENTER)
        self.term.wait_for("(Now Port 0 at 38400 Baud)")
        self.term.send("2")
        self.term.wait_for("Sending Data... Press ESC to Abort")
        time.sleep(1)
        self.term.send(ESC)
        self.term.wait_for("Select:")
        time.sleep(1)
        counts = re.match(r"^ 0:loopback CD 38400 in (\d+k?) out (\d+k?) \|", self.status_line())
        self.assertIsNotNone(counts, self.status_line())
        self.assertNotEqual(counts.group(1), "0")
        self.assertNotEqual(counts.group(2), "0")
        self.term.send("q")
        self.assertEqual(self.term.wait_for_exit(), 0)


class DemoFatalEnd(unittest.TestCase):
    def test_runtime_error_leaves_the_screen_above_the_report(self):
        term = TerminalSession(DEMO)
        self.addCleanup(term.close)
        term.wait_for("Select:")
        term.send("1", *"99999", ENTER)
        self.assertEqual(term.wait_for_exit(), 3)
        self.assertEqual(term.pane_flag("alternate_on"), 0)
        lines = [line.rstrip() for line in term.screen().splitlines()]
        menu = next(i for i, line in enumerate(lines) if "-- Demo Menu --" in line)
        typed = next(i for i, line in enumerate(lines) if "99999" in line)
        self.assertLess(menu, typed)
        self.assertLess(typed, lines.index("fossil-demo: Overflow"))
        self.assertTrue(term.terminal_restored())


if __name__ == "__main__":
    tmux_harness.main()
