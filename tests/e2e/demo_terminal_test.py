# SPDX-License-Identifier: MIT
"""The demonstration program in a real terminal, beside the default driver."""

import sys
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


if __name__ == "__main__":
    tmux_harness.main()
