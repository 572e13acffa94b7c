#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""One node per caller, end to end: an engine that starts a program for every
caller (systemd's socket activation, inetd style, socat) runs the echo door
under fossil-run, detached; callers on 127.0.0.1 each send every byte value
and must get exactly their own bytes back; a caller hanging up ends its node
within a second and leaves no process and no file behind. RECIPE "units"
checks that systemd takes the example units as this build makes them.

usage: doors_test.py RECIPE FOSSIL_RUN ECHO_DOOR RECIPES_DIR
"""
import os
import re
import selectors
import shutil
import socket
import subprocess
import sys
import tempfile
import time

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
BINARY, ECHO, SGA = 0, 1, 3

PAYLOAD = 64 * 1024  # bytes each caller sends: every byte value 256 times
HANG_UP_LIMIT = 1.0  # seconds from a caller's hang-up to its node's end
STARTUP_LIMIT = 30.0
TRANSFER_LIMIT = 60.0


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


class Telnet:
    """The caller's side of telnet as a BBS caller's client speaks it: binary
    both ways, FFh doubled on the way out and undoubled on the way in."""

    def __init__(self):
        self.state = "data"
        self.will_binary = self.do_binary = False

    @staticmethod
    def opening():
        return bytes([IAC, WILL, BINARY, IAC, DO, BINARY])

    @staticmethod
    def encode(data):
        return data.replace(b"\xff", b"\xff\xff")

    def ready(self):
        return self.will_binary and self.do_binary

    def decode(self, wire, answer):
        """The data in `wire`; replies to negotiation go to `answer`."""
        data = bytearray()
        for b in wire:
            if self.state == "data":
                if b == IAC:
                    self.state = "iac"
                else:
                    data.append(b)
            elif self.state == "iac":
                if b == IAC:
                    data.append(IAC)
                    self.state = "data"
                elif b in (DO, DONT, WILL, WONT):
                    self.state = b
                elif b == SB:
                    self.state = "sb"
                else:
                    self.state = "data"
            elif self.state == "sb":
                self.state = "sb-iac" if b == IAC else "sb"
            elif self.state == "sb-iac":
                self.state = "data" if b == SE else "sb"
            else:
                verb, self.state = self.state, "data"
                if verb == DO:
                    if b == BINARY:
                        self.do_binary = True
                    else:
                        answer += bytes([IAC, WONT, b])
                elif verb == WILL:
                    if b == BINARY:
                        self.will_binary = True
                    elif b in (ECHO, SGA):
                        answer += bytes([IAC, DO, b])
                    else:
                        answer += bytes([IAC, DONT, b])
        return bytes(data)


class Raw:
    def opening(self):
        return b""

    def encode(self, data):
        return data

    def ready(self):
        return True

    def decode(self, wire, answer):
        return wire


class Caller:
    def __init__(self, index, port, telnet):
        self.index = index
        self.codec = Telnet() if telnet else Raw()
        # Every byte value, each caller's run starting elsewhere, so that
        # bytes crossing between nodes cannot go unnoticed.
        self.payload = bytes((i + 37 * index) % 256 for i in range(PAYLOAD))
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=STARTUP_LIMIT)
        self.sock.setblocking(False)
        self.out = bytearray(self.codec.opening())
        self.received = bytearray()
        self.sent_payload = False

    def wants_write(self):
        return bool(self.out) or (not self.sent_payload and self.codec.ready())

    def on_writable(self):
        if not self.sent_payload and self.codec.ready():
            self.out += self.codec.encode(self.payload)
            self.sent_payload = True
        if self.out:
            try:
                n = self.sock.send(self.out)
            except BlockingIOError:
                return
            del self.out[:n]

    def on_readable(self):
        try:
            wire = self.sock.recv(65536)
        except BlockingIOError:
            return True
        if not wire:
            return False
        answer = bytearray()
        self.received += self.codec.decode(wire, answer)
        self.out += answer
        return True

    def done(self):
        return len(self.received) >= PAYLOAD


def exchange(callers):
    """Every caller sends its payload and reads its echo, all at once."""
    selector = selectors.DefaultSelector()
    for c in callers:
        selector.register(c.sock, selectors.EVENT_READ, c)
    deadline = time.monotonic() + TRANSFER_LIMIT
    while not all(c.done() for c in callers):
        if time.monotonic() > deadline:
            short = [f"{c.index}: {len(c.received)}" for c in callers if not c.done()]
            fail("echoes incomplete after %ds (caller: bytes back): %s" % (TRANSFER_LIMIT, ", ".join(short)))
        for c in callers:
            events = selectors.EVENT_READ | (selectors.EVENT_WRITE if c.wants_write() else 0)
            selector.modify(c.sock, events, c)
        for key, events in selector.select(timeout=0.5):
            c = key.data
            if events & selectors.EVENT_WRITE:
                c.on_writable()
            if events & selectors.EVENT_READ and not c.on_readable():
                fail(f"caller {c.index}: the node hung up after {len(c.received)} bytes")
    selector.close()
    for c in callers:
        if bytes(c.received) != c.payload:
            first = next(i for i, (a, b) in enumerate(zip(c.received, c.payload)) if a != b)
            fail(f"caller {c.index}: echo differs from byte {first} on ({len(c.received)} bytes back)")


def processes():
    """pid -> (parent pid, state, executable) of every process visible."""
    table = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rfind(")") + 2:].split()
        try:
            exe = os.readlink(f"/proc/{name}/exe")
        except OSError:
            exe = ""
        table[int(name)] = (int(fields[1]), fields[0], exe)
    return table


def descendants(root):
    table = processes()
    found, frontier = {}, [root]
    while frontier:
        parent = frontier.pop()
        for pid, (ppid, state, exe) in table.items():
            if ppid == parent and pid not in found:
                found[pid] = (state, exe)
                frontier.append(pid)
    return found


def live(found):
    return {pid: info for pid, info in found.items() if info[0] != "Z"}


def wait_until(predicate, limit, step=0.005):
    deadline = time.monotonic() + limit
    while True:
        value = predicate()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(step)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def node_command(fossil_run, door, descriptor, telnet):
    kind = "telnet-fd" if telnet else "fd"
    return [fossil_run, "--console", "detached", "--port", f"0={kind}:{descriptor}", "--", door]


def installed_node(recipes, name, fossil_run, door):
    """The node's command line as the installed recipe NAME has it (the
    service's ExecStart, the inetd line's program and arguments), with this
    build's fossil-run and door in place of the installed ones."""
    with open(os.path.join(recipes, name)) as f:
        lines = [line.split() for line in f if line.strip() and not line.startswith("#")]
    if name.endswith(".service"):
        words = next((line for line in lines if line[0].startswith("ExecStart=")), None)
        if words is None:
            fail(f"{name}: no ExecStart=")
        words[0] = words[0][len("ExecStart="):]
    else:
        # PORT stream tcp nowait.N USER PROGRAM ARGV0 ARGUMENTS
        if len(lines) != 1 or len(lines[0]) < 7:
            fail(f"{name}: not one inetd.conf line: {lines}")
        words = lines[0][5:6] + lines[0][7:]
    if os.path.basename(words[0]) != "fossil-run" or "--" not in words:
        fail(f"{name}: the node is not FOSSIL-RUN ... -- DOOR: {words}")
    return [fossil_run] + words[1:-1] + [door]


def engine_command(recipe, port, fossil_run, door, recipes):
    """The engine's command line, as the README and the installed recipes
    give it, and how many callers it is tried with."""
    if recipe == "socket_activation":
        node = installed_node(recipes, "fossil-door@.service", fossil_run, door)
        if node != node_command(fossil_run, door, 3, TELNET):
            fail(f"the service's node differs from the README's: {node}")
        return ["systemd-socket-activate", "--accept", "-l", f"127.0.0.1:{port}"] + node, 50
    if recipe == "inetd":
        # inetd hands the connection over as standard input and output.
        node = installed_node(recipes, "fossil-door.inetd.conf", fossil_run, door)
        if node != node_command(fossil_run, door, 0, TELNET):
            fail(f"the inetd line's node differs from the README's: {node}")
        return ["systemd-socket-activate", "--accept", "--inetd", "-l", f"127.0.0.1:{port}"] + node, 8
    if recipe == "socat":
        # socat's EXEC runs the node with the connection on standard input
        # and output; quoted, the command keeps its ":" from socat's own
        # address syntax.
        node = " ".join(node_command(fossil_run, door, 0, TELNET))
        return ["socat", f"TCP-LISTEN:{port},bind=127.0.0.1,fork,reuseaddr,max-children=100", f"EXEC:'{node}'"], 8
    fail("unknown recipe " + recipe)


# The callers speak telnet, and the node's port kind with them.
TELNET = True


def verify_units(units, fossil_run, door):
    """The example units as systemd reads them, the native door's and the DOS
    door's: every directive known, every value taken, the programs they name
    found (here, this build's in place of the installed ones the units
    name)."""
    if shutil.which("systemd-analyze") is None:
        print("SKIP: systemd-analyze is not installed")
        return 77
    work = tempfile.mkdtemp(prefix="fossilkit-units-")
    try:
        for names in (["fossil-door.socket", "fossil-door@.service"],
                      ["fossil-dos-door.socket", "fossil-dos-door@.service"]):
            for name in names:
                with open(os.path.join(units, name)) as f:
                    text = f.read()
                # ExecStart=FOSSIL-RUN ARGUMENTS -- DOOR [DOOR'S ARGUMENTS]
                exec_start = re.search(r"^ExecStart=(\S+) .* -- (\S+)( .*)?$", text, re.M)
                if name.endswith(".service"):
                    if exec_start is None:
                        fail(f"{name}: no ExecStart=FOSSIL-RUN ... -- DOOR")
                    text = text.replace(exec_start.group(1), fossil_run).replace(exec_start.group(2), door)
                with open(os.path.join(work, name), "w") as f:
                    f.write(text)
            result = subprocess.run(["systemd-analyze", "verify"] + [os.path.join(work, n) for n in names],
                                    capture_output=True, text=True)
            # systemd names what it ignores on standard error and still succeeds.
            if result.returncode != 0 or result.stderr.strip():
                fail(f"systemd-analyze verify {' '.join(names)} (status {result.returncode}):\n{result.stderr}")
            print("units: systemd takes every line of " + ", ".join(names))
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run(recipe, fossil_run, door, recipes):
    if recipe == "units":
        return verify_units(recipes, fossil_run, door)
    engine_name = "socat" if recipe == "socat" else "systemd-socket-activate"
    if shutil.which(engine_name) is None:
        print(f"SKIP: {engine_name} is not installed")
        return 77
    work = tempfile.mkdtemp(prefix="fossilkit-doors-")
    environment = dict(os.environ, TMPDIR=work)
    engine = None
    # Outside the work directory, which must stay empty.
    errors = tempfile.TemporaryFile()
    try:
        # A port chosen free can be taken before the engine binds it: try again.
        for _ in range(5):
            port = free_port()
            command, count = engine_command(recipe, port, fossil_run, door, recipes)
            engine = subprocess.Popen(command, cwd=work, env=environment, stdin=subprocess.DEVNULL,
                                      stderr=errors)
            if wait_until(lambda: engine.poll() is not None or listening(port), STARTUP_LIMIT) and \
                    engine.poll() is None:
                break
            engine.wait()
            engine = None
        if engine is None:
            fail(f"{engine_name} could not listen")

        callers = [Caller(i, port, TELNET) for i in range(count)]

        # A DOS door runs inside fossil-run's own process.
        node_program = fossil_run if door.lower().endswith((".com", ".exe")) else door

        def nodes():
            return {pid for pid, (state, exe) in live(descendants(engine.pid)).items()
                    if os.path.realpath(exe) == os.path.realpath(node_program)}

        if len(wait_until(lambda: len(nodes()) >= count and nodes(), STARTUP_LIMIT) or ()) != count:
            fail(f"{len(nodes())} door nodes running for {count} callers")
        exchange(callers)

        hung_up = time.monotonic()
        for c in callers:
            c.sock.close()
        gone = wait_until(lambda: not live(descendants(engine.pid)), 10 * HANG_UP_LIMIT)
        took = time.monotonic() - hung_up
        if not gone:
            fail("nodes still running 10 s after their callers hung up: %s" % live(descendants(engine.pid)))
        if took > HANG_UP_LIMIT:
            fail(f"the last node ended {took:.2f} s after its caller hung up (limit {HANG_UP_LIMIT} s)")
        if wait_until(lambda: not descendants(engine.pid), 10) is False:
            fail("processes left unreaped: %s" % descendants(engine.pid))
        left = os.listdir(work)
        if left:
            fail(f"files left behind: {left}")
        print(f"{recipe}: {count} callers, {PAYLOAD} bytes each echoed exactly; "
              f"all nodes ended {took * 1000:.0f} ms after the hang-up")
        return 0
    finally:
        # Nodes outlive their engine: a run that failed stops its own.
        if engine is not None:
            for pid in live(descendants(engine.pid)):
                try:
                    os.kill(pid, 9)
                except ProcessLookupError:
                    pass
        if engine is not None and engine.poll() is None:
            engine.terminate()
            try:
                engine.wait(timeout=10)
            except subprocess.TimeoutExpired:
                engine.kill()
                engine.wait()
        errors.seek(0)
        text = errors.read().decode(errors="replace")
        if text:
            print("engine and nodes said:\n" + text, file=sys.stderr)
        errors.close()
        shutil.rmtree(work, ignore_errors=True)


def listening(port):
    try:
        with open("/proc/net/tcp") as f:
            lines = f.readlines()[1:]
    except OSError:
        return False
    wanted = "0100007F:%04X" % port
    return any(line.split()[1] == wanted and line.split()[3] == "0A" for line in lines)


if __name__ == "__main__":
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(run(sys.argv[1], os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]), sys.argv[4]))
