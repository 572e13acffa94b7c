#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Many callers in one DOS door at once. Every node of logdoor.com greets its
caller by the name in its drop file and its node number, waits for the
caller's key (sent once every caller is greeted, so that all nodes run at
once), then signs the shared log under a region lock while the others do.
Afterwards every caller has had its own name and its own number from 1 to
the number of callers, every node has ended, and the log holds each node's
records exactly once, whole, in each node's order.

MODE says who starts the nodes:
  bbs                this script, as a BBS: it answers CALLERS callers, takes
                     each one's name from a login line, and starts a
                     fossil-run for it with the connection handed over,
                     --node auto, --caller, the shared C: and a D: of its own;
  socket_activation  the DOS door service's ExecStart as this build makes it,
                     under systemd-socket-activate;
  inetd, socat       fossil-dos-node as the generated inetd line and the
                     README's socat line start it.
In the recipes nobody logs in: the callers are the drop file's Guest.

usage: shared_log_test.py MODE FOSSIL_RUN PROGRAM_DIR [RECIPES_DIR]"""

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
from doors_test import Telnet, descendants, free_port, listening, live, wait_until  # noqa: E402

CALLERS = 50
RECORDS = 20  # each node's records, as logdoor.asm has it
# Generous: the machine running the tests may be busy.
LIMIT = 120.0
RECORD = re.compile(rb"N(\d{4}) #(\d{3}) (.{25})\r\n", re.S)
RECORD_LENGTH = 38


class Caller:
    def __init__(self, index, port, login):
        self.index = index
        self.name = f"Caller{index:02d} O'Neill-Smith" if login else "Guest"
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=LIMIT)
        # The login line for the BBS, then telnet for the node.
        self.sock.sendall((self.name.encode() + b"\r\n" if login else b"") + Telnet.opening())
        self.sock.setblocking(False)
        self.codec = Telnet()
        self.text = b""
        self.ended = False

    def on_readable(self):
        try:
            wire = self.sock.recv(4096)
        except BlockingIOError:
            return
        except ConnectionResetError:
            wire = b""  # a node gone without a word: what it sent shows the rest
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


GREETING = re.compile(rb"Hello, (.*), this is node (\d+)\.\r\n")


def visit(callers, deadline, log):
    """Failures of the callers' visit, from their greetings to the log."""
    failures = []
    serve(callers, lambda c: GREETING.search(c.text), deadline, "no greeting")
    numbers = {}
    for c in callers:
        name, number = GREETING.search(c.text).groups()
        if name.decode() != c.name:
            failures.append(f"caller {c.index} greeted as {name!r}, not {c.name!r}")
        numbers.setdefault(int(number), []).append(c.index)
    if sorted(numbers) != list(range(1, len(callers) + 1)):
        failures.append(f"node numbers (number: callers): {numbers}")
    for c in callers:
        c.sock.sendall(b"g")
    serve(callers, lambda c: c.ended, deadline, "the node did not end")
    for c in callers:
        if not c.text.endswith(b"You are in the log.\r\n"):
            failures.append(f"caller {c.index} last saw {c.text[-40:]!r}")
    if not failures:
        failures += check_log(log, {int(GREETING.search(c.text)[2]): c.name for c in callers})
    return failures


def bbs(fossil_run, door, shared, node_dir, work):
    """Failures with this script as the BBS."""
    listener = socket.create_server(("127.0.0.1", 0))
    port = listener.getsockname()[1]
    nodes, callers, failures = [], [], []
    try:
        deadline = time.monotonic() + LIMIT
        callers = [Caller(i, port, login=True) for i in range(CALLERS)]
        for i in range(CALLERS):
            connection, _ = listener.accept()
            name = login(connection)
            own = os.path.join(work, f"node-{i}")
            os.makedirs(own)
            errors = open(os.path.join(work, f"node-{i}.err"), "w+")
            nodes.append((subprocess.Popen(
                [fossil_run, "--console", "detached", "--node", "auto", "--node-dir", node_dir,
                 "--dos-drive", f"C={shared}", "--dos-drive", f"D={own}", "--dropfile", "door.sys",
                 "--caller", name, "--port", f"0=telnet-fd:{connection.fileno()}", "--",
                 door, "{dropfile}", "{node}"],
                stdin=subprocess.DEVNULL, stdout=errors, stderr=errors,
                pass_fds=(connection.fileno(),)), errors))
            # The connection is the node's now: its end is the caller's hang-up.
            connection.close()
        failures += visit(callers, deadline, os.path.join(shared, "DOORLOG.DAT"))
        for i, (node, errors) in enumerate(nodes):
            status = node.wait(timeout=max(1.0, deadline - time.monotonic()))
            errors.seek(0)
            said = errors.read()
            if status != 0 or said:
                failures.append(f"node of caller {i}: status {status}, said {said!r}")
    finally:
        for node, errors in nodes:
            if node.poll() is None:
                node.kill()
                node.wait()
            errors.close()
        for c in callers:
            c.sock.close()
        listener.close()
    return failures


def recipe_engine(mode, port, fossil_run, door, shared, node_dir, recipes, work):
    """The engine's command line and environment as the generated recipe
    has it, with this build's programs and the test's directories in place
    of the installed ones."""
    def recipe(name):
        with open(os.path.join(recipes, name)) as f:
            return [line.split() for line in f if line.strip() and not line.startswith("#")]

    # fossil-dos-node naming this build's fossil-run.
    with open(os.path.join(recipes, "fossil-dos-node")) as f:
        script = f.read()
    installed_run = re.search(r"^(/\S*/fossil-run) ", script, re.M)
    if installed_run is None:
        raise RuntimeError("fossil-dos-node starts no fossil-run")
    node_script = os.path.join(os.path.dirname(work), "fossil-dos-node")
    with open(node_script, "w") as f:
        f.write(script.replace(installed_run[1], fossil_run))
    os.chmod(node_script, 0o755)
    settings = dict(TMPDIR=work, FOSSIL_DOS_DOOR_DIR=shared, FOSSIL_DOS_DOOR=os.path.basename(door),
                    FOSSIL_DOS_NODE_DIR=node_dir)
    environment = dict(os.environ, **settings)
    listen = f"127.0.0.1:{port}"
    if mode == "socket_activation":
        words = next(line for line in recipe("fossil-dos-door@.service") if line[0].startswith("ExecStart="))
        words[0] = fossil_run
        private = os.path.join(os.path.dirname(work), "tmp")
        os.makedirs(private, exist_ok=True)
        fixed = {"C=/var/lib/fossil-dos-door": f"C={shared}", "/run/fossil-dos-door": node_dir,
                 "D=/tmp": f"D={private}", "/var/lib/fossil-dos-door/DOOR.EXE": door}
        node = [fixed.get(w, w) for w in words]
        if node[node.index("--") + 1] != door or f"D={private}" not in node:
            raise RuntimeError(f"the service starts no door of its state directory on D=/tmp: {words}")
        # systemd's PrivateTmp gives every node a /tmp of its own: here an
        # empty file system of its own on D:'s directory, in a mount
        # namespace of its own.
        private_tmp = ["unshare", "--map-root-user", "--mount", "sh", "-c",
                       'mount -t tmpfs tmpfs "$0" && exec "$@"', private]
        return ["systemd-socket-activate", "--accept", "-l", listen] + private_tmp + node, environment
    if mode == "inetd":
        # PORT stream tcp nowait.N USER PROGRAM ARGV0 ARGUMENTS
        (words,) = recipe("fossil-dos-door.inetd.conf")
        if os.path.basename(words[5]) != "fossil-dos-node":
            raise RuntimeError(f"the inetd line does not start fossil-dos-node: {words}")
        # inetd, like systemd-socket-activate, passes on no environment of its own.
        given = [f"--setenv={name}={value}" for name, value in settings.items()]
        return ["systemd-socket-activate", "--accept", "--inetd", "-l", listen] + given + \
            [node_script] + words[7:], environment
    if mode == "socat":
        return ["socat", f"TCP-LISTEN:{port},bind=127.0.0.1,fork,reuseaddr,max-children=100,backlog=128",
                f"EXEC:'{node_script} 0'"], environment
    raise RuntimeError("unknown mode " + mode)


def by_recipe(mode, fossil_run, door, shared, node_dir, recipes, work):
    """Failures with the nodes started by a generated recipe."""
    engine_name = "socat" if mode == "socat" else "systemd-socket-activate"
    if shutil.which(engine_name) is None:
        print(f"SKIP: {engine_name} is not installed")
        sys.exit(77)
    if mode == "socket_activation" and subprocess.run(
            ["unshare", "--map-root-user", "--mount", "true"], capture_output=True).returncode != 0:
        print("SKIP: no user and mount namespace for a node's private /tmp")
        sys.exit(77)
    engine, callers, failures = None, [], []
    errors = tempfile.TemporaryFile()
    try:
        deadline = time.monotonic() + LIMIT
        # A port chosen free can be taken before the engine binds it: try again.
        for _ in range(5):
            port = free_port()
            command, environment = recipe_engine(mode, port, fossil_run, door, shared, node_dir,
                                                 recipes, work)
            engine = subprocess.Popen(command, cwd=work, env=environment, stdin=subprocess.DEVNULL,
                                      stdout=errors, stderr=errors)
            if wait_until(lambda: engine.poll() is not None or listening(port), LIMIT) and \
                    engine.poll() is None:
                break
            engine.wait()
            engine = None
        if engine is None:
            raise RuntimeError(f"{engine_name} could not listen")
        callers = [Caller(i, port, login=False) for i in range(CALLERS)]
        failures += visit(callers, deadline, os.path.join(shared, "DOORLOG.DAT"))
        if not wait_until(lambda: not live(descendants(engine.pid)), max(1.0, deadline - time.monotonic())):
            failures.append(f"nodes still running: {live(descendants(engine.pid))}")
        # The nodes' own D: drives are gone with them.
        left = os.listdir(work)
        if left:
            failures.append(f"files left behind: {left}")
    finally:
        for c in callers:
            c.sock.close()
        if engine is not None:
            for pid in live(descendants(engine.pid)):
                try:
                    os.kill(pid, 9)
                except ProcessLookupError:
                    pass
            engine.terminate()
            engine.wait()
        errors.seek(0)
        said = errors.read().decode(errors="replace")
        if (failures or sys.exc_info()[0] is not None) and said:
            print("engine and nodes said:\n" + said, file=sys.stderr)
        errors.close()
    return failures


def main():
    if len(sys.argv) not in (4, 5):
        print(__doc__, file=sys.stderr)
        return 2
    mode, fossil_run, programs = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3]
    root = tempfile.mkdtemp(prefix="fossilkit-shared-log-")
    shared = os.path.join(root, "door")
    work = os.path.join(root, "work")
    node_dir = os.path.join(root, "nodes")
    for directory in (shared, work):
        os.makedirs(directory)
    door = os.path.join(shared, "LOGDOOR.COM")
    shutil.copy(os.path.join(programs, "logdoor.com"), door)
    try:
        if mode == "bbs":
            failures = bbs(fossil_run, door, shared, node_dir, work)
        else:
            failures = by_recipe(mode, fossil_run, door, shared, node_dir, sys.argv[4], work)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    for f in failures[:20]:
        print("FAIL:", f)
    print(f"{mode}: {CALLERS} callers, {CALLERS * RECORDS} records in the shared log, "
          f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
