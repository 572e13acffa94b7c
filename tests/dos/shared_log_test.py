#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Many callers in one DOS door at once, as a BBS runs it: this script is the
BBS, answering CALLERS telnet callers on 127.0.0.1, taking each one's name
from a login line and then starting a node for it, a fossil-run of its own
with the connection handed over, --node auto, the shared C: (the door and
its data) and a D: of its own for the drop file. Every node of logdoor.com
greets its caller by the name from its drop file and its node number, waits
for the caller's key (sent once every caller is greeted, so all nodes run at
once), then signs the shared log under a region lock while the others do.
Afterwards every caller has had its own name and its own number from 1 to
CALLERS, and the log holds each node's records exactly once, whole, in each
node's order.

usage: shared_log_test.py FOSSIL_RUN PROGRAM_DIR"""

import os
import re
import selectors
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "doors"))
from doors_test import Telnet  # noqa: E402

FOSSIL_RUN, PROGRAMS = sys.argv[1], sys.argv[2]
CALLERS = 50
RECORDS = 20  # each node's records, as logdoor.asm has it
# Generous: the machine running the tests may be busy.
LIMIT = 120.0
RECORD = re.compile(rb"N(\d{4}) #(\d{3}) (.{25})\r\n", re.S)
RECORD_LENGTH = 38


class Caller:
    def __init__(self, index, port):
        self.index = index
        self.name = f"Caller{index:02d} O'Neill-Smith"
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=LIMIT)
        # The login line for the BBS, then telnet for the node.
        self.sock.sendall(self.name.encode() + b"\r\n" + Telnet.opening())
        self.sock.setblocking(False)
        self.codec = Telnet()
        self.text = b""
        self.ended = False

    def on_readable(self):
        try:
            wire = self.sock.recv(4096)
        except BlockingIOError:
            return
        if not wire:
            self.ended = True
            return
        answer = bytearray()
        self.text += self.codec.decode(wire, answer)
        if answer:
            self.sock.sendall(answer)


def login(connection):
    """The caller's name: its first line, read a byte at a time so that nothing
    meant for the door is taken."""
    connection.settimeout(LIMIT)
    line = b""
    while not line.endswith(b"\r\n"):
        byte = connection.recv(1)
        if not byte:
            raise RuntimeError("a caller hung up at the login")
        line += byte
    return line[:-2].decode()


def serve(callers, until, deadline, what):
    """Reads every caller until `until(caller)` holds for all of them."""
    selector = selectors.DefaultSelector()
    for c in callers:
        if not c.ended:
            selector.register(c.sock, selectors.EVENT_READ, c)
    while not all(until(c) for c in callers):
        if time.monotonic() > deadline:
            waiting = [f"{c.index}: {c.text!r}" for c in callers if not until(c)]
            raise RuntimeError(f"{what} for {len(waiting)} callers: {'; '.join(waiting[:5])}")
        for key, _ in selector.select(timeout=0.5):
            key.data.on_readable()
            if key.data.ended:
                selector.unregister(key.data.sock)
    selector.close()


def check_log(path, names):
    """Failures in the log: a bad count or length, a torn or foreign record,
    a record missing, doubled or out of its node's order."""
    with open(path, "rb") as f:
        data = f.read()
    (count,) = struct.unpack("<H", data[:2])
    failures = []
    wanted = len(names) * RECORDS
    if count != wanted or len(data) != 2 + wanted * RECORD_LENGTH:
        failures.append(f"count {count} and {len(data)} bytes, not {wanted} records")
    seen = {}
    for offset in range(2, len(data), RECORD_LENGTH):
        match = RECORD.fullmatch(data[offset:offset + RECORD_LENGTH])
        if match is None:
            failures.append(f"record at {offset} torn: {data[offset:offset + RECORD_LENGTH]!r}")
            continue
        node, sequence = int(match[1]), int(match[2])
        name = match[3].decode().rstrip()
        if names.get(node) != name:
            failures.append(f"record at {offset}: node {node} with {name!r}, not {names.get(node)!r}")
        seen.setdefault(node, []).append(sequence)
    for node in names:
        if seen.get(node) != list(range(1, RECORDS + 1)):
            failures.append(f"node {node}'s records: {seen.get(node)}")
    return failures


def main():
    work = tempfile.mkdtemp(prefix="fossilkit-shared-log-")
    shared = os.path.join(work, "door")
    os.makedirs(shared)
    door = os.path.join(shared, "LOGDOOR.COM")
    shutil.copy(os.path.join(PROGRAMS, "logdoor.com"), door)
    node_dir = os.path.join(work, "nodes")
    listener = socket.create_server(("127.0.0.1", 0))
    port = listener.getsockname()[1]
    nodes, callers, failures = [], [], []
    try:
        deadline = time.monotonic() + LIMIT
        callers = [Caller(i, port) for i in range(CALLERS)]
        for i in range(CALLERS):
            connection, _ = listener.accept()
            name = login(connection)
            own = os.path.join(work, f"node-{i}")
            os.makedirs(own)
            errors = open(os.path.join(work, f"node-{i}.err"), "w+")
            nodes.append((subprocess.Popen(
                [FOSSIL_RUN, "--console", "detached", "--node", "auto", "--node-dir", node_dir,
                 "--dos-drive", f"C={shared}", "--dos-drive", f"D={own}", "--dropfile", "door.sys",
                 "--caller", name, "--port", f"0=telnet-fd:{connection.fileno()}", "--",
                 door, "{dropfile}", "{node}"],
                stdin=subprocess.DEVNULL, stdout=errors, stderr=errors,
                pass_fds=(connection.fileno(),)), errors))
            # The connection is the node's now: its end is the caller's hang-up.
            connection.close()

        greeting = re.compile(rb"Hello, (.*), this is node (\d+)\.\r\n")
        serve(callers, lambda c: greeting.search(c.text), deadline, "no greeting")
        numbers = {}
        for c in callers:
            name, number = greeting.search(c.text).groups()
            if name.decode() != c.name:
                failures.append(f"caller {c.index} greeted as {name!r}, not {c.name!r}")
            numbers.setdefault(int(number), []).append(c.index)
        if sorted(numbers) != list(range(1, CALLERS + 1)):
            failures.append(f"node numbers (number: callers): {numbers}")

        for c in callers:
            c.sock.sendall(b"g")
        serve(callers, lambda c: c.ended, deadline, "the node did not end")
        for c in callers:
            if not c.text.endswith(b"You are in the log.\r\n"):
                failures.append(f"caller {c.index} last saw {c.text[-40:]!r}")
        for i, (node, errors) in enumerate(nodes):
            status = node.wait(timeout=max(1.0, deadline - time.monotonic()))
            errors.seek(0)
            said = errors.read()
            if status != 0 or said:
                failures.append(f"node of caller {i}: status {status}, said {said!r}")
        if not failures:
            names = {int(greeting.search(c.text)[2]): c.name for c in callers}
            failures += check_log(os.path.join(shared, "DOORLOG.DAT"), names)
    finally:
        for node, errors in nodes:
            if node.poll() is None:
                node.kill()
                node.wait()
            errors.close()
        for c in callers:
            c.sock.close()
        listener.close()
        shutil.rmtree(work, ignore_errors=True)
    for f in failures[:20]:
        print("FAIL:", f)
    print(f"{CALLERS} callers, {CALLERS * RECORDS} records in the shared log, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
