#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The soak: a FOSSIL bridge (port 0 a pty, port 1 tcp-listen or
telnet-listen) under fossil-run, with far ends that echo everything back,
moving a large stream of every byte value and checking each byte.

Each run starts a fresh fossil-run with the bridge, then either
  - writes the stream into the pty and reads it back from the pty, with the
    network far end echoing (socat running cat for tcp-listen, a telnet
    client here for telnet-listen), or
  - sends the stream from the network side and reads it back there, with a
    peer on the pty echoing.
Runs cycle through block and character transfer, both network kinds and both
directions; every other run the reader pauses for a while halfway, so that
every buffer on the way fills. Busy processes load the processors meanwhile.

The closing line gives runs, bytes moved (into the bridge and back out of
it) and faults (runs that lost, changed, added or stalled data, or whose
bridge did not end cleanly); the exit status is 1 when there were faults.

  soak.py --fossil-run build/platform/fossil-run \
          --bridge build/bench/soak/fossil-soak-bridge --runs 200
"""

import argparse
import os
import random
import selectors
import socket
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

MIB = 1 << 20
CHUNK = 64 * 1024
# A run whose stream makes no progress for this long has stalled.
STALL_SECONDS = 30.0

# Transfer, network kind and where the stream enters: the first two already
# cover both of each.
COMBINATIONS = [
    ("block", "tcp", "pty"),
    ("character", "telnet", "net"),
    ("block", "telnet", "pty"),
    ("character", "tcp", "net"),
    ("block", "tcp", "net"),
    ("character", "telnet", "pty"),
    ("block", "telnet", "net"),
    ("character", "tcp", "pty"),
]

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
BINARY, ECHO, SGA, TIMING_MARK = 0, 1, 3, 6


class Fault(Exception):
    def __init__(self, what, moved=0):
        super().__init__(what)
        self.moved = moved


class Checker:
    """Compares what arrives with the stream sent, as it arrives."""

    REPORTED = 8

    def __init__(self, expected):
        self.expected = expected
        self.at = 0
        self.differences = []  # (offset, expected byte, received byte)
        self.changed = 0
        self.extra = 0

    def feed(self, data):
        end = self.at + len(data)
        if end > len(self.expected):
            self.extra += end - len(self.expected)
            data = data[: len(self.expected) - self.at]
            end = len(self.expected)
        if data != self.expected[self.at:end]:
            for i, (want, got) in enumerate(zip(self.expected[self.at:end], data)):
                if want != got:
                    self.changed += 1
                    if len(self.differences) < self.REPORTED:
                        self.differences.append((self.at + i, want, got))
        self.at = end

    def done(self):
        return self.at == len(self.expected)

    def faults(self):
        found = []
        if self.changed:
            where = ", ".join(f"offset {o}: {w:02X} became {g:02X}" for o, w, g in self.differences)
            found.append(f"{self.changed} bytes changed ({where})")
        if self.extra:
            found.append(f"{self.extra} bytes more than were sent")
        if not self.done():
            found.append(f"{len(self.expected) - self.at} bytes missing from offset {self.at}")
        return found


class TelnetWire:
    """The client side of telnet as the soak needs it: binary both ways, IAC
    doubled, and a timing mark whose answer shows that the server has taken
    the binary agreement before any data moves."""

    def __init__(self):
        self.state = "data"
        self.command = 0
        self.ready = False
        self.will_binary = self.do_binary = self.mark_sent = False

    def decode(self, wire):
        """Data bytes of `wire`, and the answers to send back."""
        data = bytearray()
        answers = bytearray()
        i = 0
        while i < len(wire):
            if self.state == "data":
                j = wire.find(IAC, i)
                if j < 0:
                    data += wire[i:]
                    break
                data += wire[i:j]
                i = j + 1
                self.state = "iac"
                continue
            byte = wire[i]
            i += 1
            if self.state == "iac":
                if byte == IAC:
                    data.append(IAC)
                    self.state = "data"
                elif byte in (DO, DONT, WILL, WONT):
                    self.command = byte
                    self.state = "option"
                elif byte == SB:
                    self.state = "sb"
                else:
                    self.state = "data"
            elif self.state == "option":
                answers += self._answer(self.command, byte)
                self.state = "data"
            elif self.state == "sb":
                if byte == IAC:
                    self.state = "sb-iac"
            elif self.state == "sb-iac":
                self.state = "data" if byte == SE else "sb"
        if self.will_binary and self.do_binary and not self.mark_sent:
            answers += bytes([IAC, DO, TIMING_MARK])
            self.mark_sent = True
        return bytes(data), bytes(answers)

    def _answer(self, command, option):
        if option == TIMING_MARK and command in (WILL, WONT):
            self.ready = self.mark_sent
            return b""
        if command == WILL:
            if option == BINARY:
                self.will_binary = True
            return bytes([IAC, DO if option in (BINARY, ECHO, SGA) else DONT, option])
        if command == DO:
            if option == BINARY:
                self.do_binary = True
            return bytes([IAC, WILL if option in (BINARY, SGA) else WONT, option])
        return b""

    @staticmethod
    def encode(data):
        return data.replace(b"\xff", b"\xff\xff")


class Stream:
    """Both ends of one run's stream on one descriptor (the pty, or the
    socket): a writer thread sends the stream, the caller's thread reads it
    back, pausing once if asked."""

    def __init__(self, fd, expected, pause, wire=None):
        self.fd = fd
        self.expected = expected
        self.pause = pause
        self.wire = wire
        self.checker = Checker(expected)
        self.sent = 0
        self.progress = time.monotonic()
        self.stop = threading.Event()
        self.write_error = None

    def _write_all(self, data):
        view = memoryview(data)
        sel = selectors.DefaultSelector()
        sel.register(self.fd, selectors.EVENT_WRITE)
        try:
            while view and not self.stop.is_set():
                if not sel.select(0.5):
                    continue
                n = os.write(self.fd, view[:CHUNK])
                view = view[n:]
                self.progress = time.monotonic()
        finally:
            sel.close()

    def _writer(self):
        try:
            for at in range(0, len(self.expected), CHUNK):
                if self.stop.is_set():
                    return
                piece = self.expected[at:at + CHUNK]
                self._write_all(TelnetWire.encode(piece) if self.wire else piece)
                self.sent = at + len(piece)
        except OSError as e:
            self.write_error = e

    def run(self):
        writer = threading.Thread(target=self._writer, daemon=True)
        writer.start()
        paused = not self.pause
        sel = selectors.DefaultSelector()
        sel.register(self.fd, selectors.EVENT_READ)
        try:
            while not self.checker.done():
                if not paused and self.checker.at >= len(self.expected) // 2:
                    paused = True
                    time.sleep(self.pause)
                    self.progress = time.monotonic()
                if time.monotonic() - self.progress > STALL_SECONDS:
                    raise Fault(f"stalled for {STALL_SECONDS:.0f} s")
                if not sel.select(0.5):
                    continue
                try:
                    chunk = os.read(self.fd, CHUNK)
                except BlockingIOError:
                    continue
                if not chunk:
                    raise Fault("the far end closed")
                if self.wire:
                    chunk, answers = self.wire.decode(chunk)
                    if answers:
                        raise Fault("telnet negotiation in the middle of the data")
                self.checker.feed(chunk)
                self.progress = time.monotonic()
        finally:
            sel.close()
            self.stop.set()
            writer.join(5)
        if self.write_error:
            raise Fault(f"writing the stream: {self.write_error}")


def echo_loop(fd, stop, wire=None):
    """Sends back everything that arrives on `fd` (decoding and encoding
    telnet when `wire` is given) until `stop`; holds its reader back while
    what it owes the far end is large, as a real echo does."""
    os.set_blocking(fd, False)
    owed = bytearray()
    sel = selectors.DefaultSelector()
    try:
        while not stop.is_set():
            events = selectors.EVENT_READ if len(owed) < 4 * CHUNK else 0
            if owed:
                events |= selectors.EVENT_WRITE
            sel.register(fd, events)
            ready = sel.select(0.2)
            sel.unregister(fd)
            if not ready:
                continue
            mask = ready[0][1]
            if mask & selectors.EVENT_READ:
                try:
                    chunk = os.read(fd, CHUNK)
                except (BlockingIOError, InterruptedError):
                    chunk = None
                except OSError:
                    return  # the peer went (EIO on a pty)
                if chunk == b"":
                    return
                if chunk:
                    if wire:
                        data, answers = wire.decode(chunk)
                        owed += answers + TelnetWire.encode(data)
                    else:
                        owed += chunk
            if owed and mask & selectors.EVENT_WRITE:
                try:
                    n = os.write(fd, owed)
                    del owed[:n]
                except BlockingIOError:
                    pass
                except OSError:
                    return
    finally:
        sel.close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def negotiate(sock):
    """Telnet negotiation as a client, until the server has taken binary."""
    wire = TelnetWire()
    sock.settimeout(10)
    while not wire.ready:
        chunk = sock.recv(4096)
        if not chunk:
            raise Fault("the telnet server closed during negotiation")
        data, answers = wire.decode(chunk)
        if data:
            raise Fault("data before the telnet negotiation ended")
        if answers:
            sock.sendall(answers)
    sock.settimeout(None)
    return wire


class Bridge:
    """fossil-run with the bridge on a pty and a listening port."""

    def __init__(self, args, transfer, network, workdir):
        self.link = os.path.join(workdir, "link")
        for _ in range(10):
            self.port = free_port()
            spec = f"{'telnet' if network == 'telnet' else 'tcp'}-listen:127.0.0.1:{self.port}"
            # Appending, so that reading it here never moves where fossil-run writes.
            self.log = open(os.path.join(workdir, f"bridge-{self.port}.log"), "a+b")
            self.process = subprocess.Popen(
                [args.fossil_run, "--port", f"0=pty:{self.link}", "--port", f"1={spec}", "--",
                 args.bridge, transfer],
                stdin=subprocess.PIPE, stdout=self.log, stderr=subprocess.STDOUT)
            # fossil-run says so once each port is open, before the bridge starts.
            end = time.monotonic() + 10
            while "listening on" not in self.output() and self.process.poll() is None:
                if time.monotonic() > end:
                    self.kill()
                    raise Fault("fossil-run never opened its ports: " + self.output())
                time.sleep(0.01)
            if self.process.poll() is None and os.path.exists(self.link):
                return
            self.process.wait()
            self.log.close()  # most likely the port was taken meanwhile: another one
        raise Fault("fossil-run would not start: " + self.output())

    def output(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace").strip()

    def end(self):
        """Asks the bridge to end as a user would (the key q); its status."""
        try:
            self.process.stdin.write(b"q")
            self.process.stdin.close()
        except OSError:
            pass
        try:
            return self.process.wait(15)
        except subprocess.TimeoutExpired:
            self.kill()
            return None

    def kill(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def open_pty(link):
    fd = os.open(link, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    tty.setraw(fd, termios.TCSANOW)
    return fd


def one_run(args, expected, transfer, network, origin, pause):
    """Returns the bytes moved; raises Fault with what went wrong."""
    with tempfile.TemporaryDirectory(prefix="fossil-soak-") as workdir:
        bridge = Bridge(args, transfer, network, workdir)
        far_ends = []
        stop = threading.Event()
        pty_fd = sock = None
        problems = []
        moved = 0
        try:
            pty_fd = open_pty(bridge.link)
            if origin == "pty":
                if network == "tcp":
                    far_ends.append(subprocess.Popen(
                        ["socat", f"TCP:127.0.0.1:{bridge.port}", "EXEC:cat"],
                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL))
                else:
                    sock = socket.create_connection(("127.0.0.1", bridge.port), timeout=10)
                    wire = negotiate(sock)
                    sock.setblocking(False)
                    thread = threading.Thread(target=echo_loop, args=(sock.fileno(), stop, wire),
                                              daemon=True)
                    thread.start()
                    far_ends.append(thread)
                stream = Stream(pty_fd, expected, pause)
            else:
                thread = threading.Thread(target=echo_loop, args=(pty_fd, stop), daemon=True)
                thread.start()
                far_ends.append(thread)
                sock = socket.create_connection(("127.0.0.1", bridge.port), timeout=10)
                wire = negotiate(sock) if network == "telnet" else None
                sock.setblocking(False)
                stream = Stream(sock.fileno(), expected, pause, wire)
            try:
                stream.run()
            except Fault as stalled:
                problems.append(str(stalled))
            moved = stream.sent + stream.checker.at
            problems += stream.checker.faults()
        finally:
            stop.set()
            for far_end in far_ends:
                if isinstance(far_end, threading.Thread):
                    far_end.join(5)
            if sock is not None:
                sock.close()
            if pty_fd is not None:
                os.close(pty_fd)
            status = bridge.end()
            for far_end in far_ends:
                if isinstance(far_end, subprocess.Popen):
                    try:
                        far_end.wait(10)
                    except subprocess.TimeoutExpired:
                        far_end.kill()
                        far_end.wait()
            log = bridge.output()
        if status != 0:
            problems.append(f"the bridge ended with status {status}: {log}")
        if problems:
            raise Fault("; ".join(problems), moved)
        return moved


def start_load(count, seconds):
    """Busy processes, each ending by itself after `seconds` at the latest,
    or as soon as the soak that started them is gone (killed, say)."""
    spin = (f"import os, time\nparent = {os.getpid()}\nend = time.monotonic() + {seconds}\n"
            "while time.monotonic() < end and os.getppid() == parent: pass\n")
    return [subprocess.Popen([sys.executable, "-c", spin]) for _ in range(count)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--fossil-run", required=True)
    parser.add_argument("--bridge", required=True)
    parser.add_argument("--runs", type=int, default=200)
    parser.add_argument("--mib", type=int, default=16, help="stream size of each run, in MiB")
    parser.add_argument("--pause", type=float, default=2.0,
                        help="seconds the reader pauses in every other run")
    parser.add_argument("--load", type=int, default=6, help="busy processes beside the soak")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--short", action="store_true",
                        help="the form CI runs: 4 runs of 4 MiB, a 1 s pause, 2 busy processes")
    args = parser.parse_args()
    if args.short:
        args.runs, args.mib, args.pause, args.load = 4, 4, 1.0, 2

    # Every byte value, in an order that shows a byte moved, lost or doubled.
    expected = random.Random(args.seed).randbytes(args.mib * MIB)
    load = start_load(args.load, args.runs * 120 + 60)
    moved = 0
    faults = 0
    started = time.monotonic()
    try:
        for run in range(args.runs):
            # Each combination twice in a row, the second time pausing.
            transfer, network, origin = COMBINATIONS[(run // 2) % len(COMBINATIONS)]
            pause = args.pause if run % 2 == 1 else 0
            what = (f"run {run + 1}: {transfer}, {network}-listen, from the "
                    f"{'pty' if origin == 'pty' else 'network'}"
                    f"{f', reader pausing {pause:g} s' if pause else ''}")
            begun = time.monotonic()
            try:
                moved += one_run(args, expected, transfer, network, origin, pause)
                print(f"{what}: ok, {time.monotonic() - begun:.1f} s", flush=True)
            except (Fault, OSError) as fault:
                faults += 1
                moved += getattr(fault, "moved", 0)
                print(f"{what}: FAULT: {fault}", flush=True)
    finally:
        for process in load:
            process.kill()
            process.wait()
    print(f"{time.monotonic() - started:.0f} s with {args.load} busy processes beside it")
    print(f"soak: {args.runs} runs, {moved} bytes moved, {faults} faults", flush=True)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
