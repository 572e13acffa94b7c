#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A caller who hangs up ends the node with status 6 (the carrier watchdog),
a native door and a DOS door alike, whether standard error is the
operator's or, as inetd leaves it, the caller's connection that has just
gone: fossil-run's report of the lost carrier then has nowhere to go, and
must not cost the status.

usage: hang_up_test.py FOSSIL_RUN NATIVE_ECHO_DOOR DOS_ECHO_DOOR"""

import socket
import subprocess
import sys
import time

FOSSIL_RUN = sys.argv[1]
DOORS = {"native": sys.argv[2], "DOS": sys.argv[3]}
CARRIER_LOST = 6
LIMIT = 10.0  # seconds for the echo to come back, and for the node to end


def visit(door, stderr_on_connection):
    """Status of a node whose caller is echoed once and hangs up, and what
    reached standard error where it is the operator's."""
    listener = socket.create_server(("127.0.0.1", 0))
    caller = socket.create_connection(listener.getsockname())
    connection, _ = listener.accept()
    listener.close()
    node = subprocess.Popen(
        [FOSSIL_RUN, "--console", "detached", "--port", "0=telnet-fd:0", "--", door],
        stdin=connection, stdout=connection,
        stderr=connection if stderr_on_connection else subprocess.PIPE)
    connection.close()
    caller.settimeout(LIMIT)
    seen = b""
    deadline = time.monotonic() + LIMIT
    caller.sendall(b"ping")
    while b"ping" not in seen and time.monotonic() < deadline:
        chunk = caller.recv(4096)
        if not chunk:
            break
        seen += chunk
    caller.close()
    try:
        status = node.wait(timeout=LIMIT)
    except subprocess.TimeoutExpired:
        node.kill()
        node.wait()
        return None, seen, ""
    told = "" if stderr_on_connection else node.stderr.read().decode(errors="replace")
    return status, seen, told


def main():
    failures = []
    for kind, door in DOORS.items():
        for on_connection in (False, True):
            where = "the connection" if on_connection else "apart"
            status, seen, told = visit(door, on_connection)
            if b"ping" not in seen:
                failures.append(f"{kind} door, stderr {where}: no echo, only {seen!r}")
            if status != CARRIER_LOST:
                failures.append(f"{kind} door, stderr {where}: status {status}, not {CARRIER_LOST}")
            if not on_connection and "Carrier lost on port 0" not in told:
                failures.append(f"{kind} door, stderr apart: no carrier report, only {told!r}")
    for failure in failures:
        print("FAIL: " + failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
