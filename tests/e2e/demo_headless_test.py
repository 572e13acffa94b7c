# SPDX-License-Identifier: MIT
"""The demonstration program without a terminal: keys from standard input, the screen as text."""

import os
import subprocess
import sys
import unittest

DEMO = sys.argv.pop(1)


def run(keys, env=None):
    full_env = dict(os.environ)
    full_env.update(env or {})
    return subprocess.run([DEMO], input=keys.encode(), capture_output=True, timeout=30,
                          env=full_env)


class DemoHeadless(unittest.TestCase):
    def test_scripted_set_up_and_quit(self):
        r = run("10\n38400\nq")
        self.assertEqual(r.returncode, 0)
        out = r.stdout.decode()
        self.assertIn("Port Number (0 for COM1): 0\n", out)
        self.assertIn("FOSSIL Initialized...\n", out)
        self.assertIn("[1] Set Port Parameters (Now Port 0 at 38400 Baud)\n", out)
        self.assertTrue(out.rstrip().endswith("Select: Q"))
        self.assertEqual(r.stderr, b"")

    def test_end_of_input_is_not_a_spin(self):
        r = run("2")
        self.assertEqual(r.returncode, 8)
        self.assertIn(b"Need to Set the Port Parameters First...", r.stdout)
        self.assertIn(b"end of input", r.stderr)

    def test_a_typed_number_out_of_range_is_the_fatal_overflow(self):
        r = run("199999\n")
        self.assertEqual(r.returncode, 3)
        self.assertTrue(r.stdout.decode().rstrip().endswith("Overflow"))
        self.assertIn(b"Overflow", r.stderr)

    def test_without_a_driver_item_one_fails(self):
        r = run("10\n2400\nq", env={"FOSSILKIT_DRIVER": "none"})
        self.assertEqual(r.returncode, 0)
        self.assertIn(b"Bad Port Parameters or No FOSSIL Loaded...", r.stdout)
        self.assertIn(b"(NOT Set Yet...)", r.stdout.split(b"Bad Port")[1])

    def test_reboot_ends_the_run_with_its_status(self):
        for key, status in (("w", 4), ("c", 5)):
            r = run("g" + key)
            self.assertEqual(r.returncode, status, key)
            self.assertIn(b"Do a W)arm Boot, C)old Boot or N)either?", r.stdout)


class DemoCommandLine(unittest.TestCase):
    """Answered before the hosted PC starts: no key is read, no menu drawn."""

    def test_options(self):
        cases = (
            # arguments, status, text on stdout, text on stderr
            (["--version"], 0, "fossil-demo (fossilkit) ", ""),
            (["-V"], 0, "fossil-demo (fossilkit) ", ""),
            (["--help"], 0, "usage: fossil-demo", ""),
            (["-h"], 0, "demonstration program", ""),
            (["--verbose"], 2, "", "unexpected argument --verbose"),
            (["--version", "now"], 2, "", "unexpected argument now"),
            (["COM1"], 2, "", "unexpected argument COM1"),
        )
        for args, status, out, err in cases:
            with self.subTest(args=args):
                # Keys are waiting, yet no menu may appear.
                r = subprocess.run([DEMO, *args], input=b"q", capture_output=True, timeout=30)
                self.assertEqual(r.returncode, status)
                self.assertIn(out, r.stdout.decode())
                self.assertIn(err, r.stderr.decode())
                self.assertNotIn(b"Demo Menu", r.stdout)

    def test_an_answer_that_cannot_be_written_fails(self):
        with open("/dev/full", "w") as full:
            r = subprocess.run([DEMO, "--help"], stdout=full, stderr=subprocess.PIPE, timeout=30)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"standard output", r.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
