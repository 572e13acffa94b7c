#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What a node costs: N nodes started as real processes, one per caller, by
socket activation (fossil-run, detached, port 0 on the caller's connection),
each with a telnet caller connected and idle. Prints, beside its goal and as
a ratio of it:
  - the processor time of all nodes over an idle window (utime + stime from
    /proc/PID/stat of every node process), in cores and per node, and their
    wake-ups (context switches of all their threads) per second per node;
  - resident memory per node (VmRSS, and PSS from /proc/PID/smaps_rollup);
  - with all N connected, the round trip of a byte from one caller through
    its node's echo door: p50 and p99, beside the same through a plain socat
    echo measured in the same run.
Two kinds of node: the echo door (waits inside the driver's blocking
services) and, with --program, any other program (the demonstration program
waits at its menu in a poll loop). Either may be a DOS program (a .COM or
.EXE, e.g. the assembly echo door echodoor.com), which runs inside
fossil-run's own process.

usage: nodes_bench.py FOSSIL_RUN ECHO_DOOR [--program PROGRAM] [--nodes 10,100,1000]
                      [--idle SECONDS] [--echoes COUNT] [--kind telnet-fd|fd] [--direct]
"""
import argparse
import os
import resource
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "doors"))
from doors_test import Raw, Telnet, descendants, free_port, listening, live, wait_until  # noqa: E402

GOAL_CORES_PER_1000 = 0.1   # 1000 idle nodes together
GOAL_RSS_MB = 4.0           # per node
GOAL_ECHO_P99_MS = 1.0      # a byte from one caller, all nodes connected
TICK = os.sysconf("SC_CLK_TCK")
PAGE_KB = os.sysconf("SC_PAGE_SIZE") // 1024


def figure(name, value, unit, goal=None, baseline=None, lower_is_better=True):
    line = f"  {name:<34} {value:>11.4f} {unit:<8}"
    if goal is not None:
        ratio = value / goal if goal else float("inf")
        verdict = "ok" if (ratio <= 1) == lower_is_better else "OVER"
        line += f" goal {goal:g} {unit}: {ratio:6.2f}x ({verdict})"
    if baseline is not None:
        line += f"  baseline {baseline:.4f} {unit}: {value / baseline if baseline else float('inf'):6.2f}x"
    print(line, flush=True)


def cpu_ticks(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return 0
    fields = stat[stat.rfind(")") + 2:].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def switches(pid):
    total = 0
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return 0
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def memory_kb(pid):
    """(VmRSS, PSS) in KiB; PSS None where smaps_rollup is missing."""
    rss = pss = None
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    rss = int(line.split()[1])
    except OSError:
        pass
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    pss = int(line.split()[1])
    except OSError:
        pass
    return rss or 0, pss


class Caller:
    def __init__(self, port, telnet):
        self.codec = Telnet() if telnet else Raw()
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=60)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sock.sendall(self.codec.opening())

    def settle(self, limit=10.0):
        """Answers the node's negotiation until binary is agreed both ways."""
        deadline = time.monotonic() + limit
        self.sock.settimeout(0.2)
        while not self.codec.ready() and time.monotonic() < deadline:
            try:
                wire = self.sock.recv(4096)
            except socket.timeout:
                continue
            if not wire:
                raise RuntimeError("the node hung up")
            answer = bytearray()
            self.codec.decode(wire, answer)
            if answer:
                self.sock.sendall(answer)
        self.sock.settimeout(None)
        return self.codec.ready()

    def round_trips(self, count):
        times = []
        for i in range(count):
            byte = bytes([i % 256])
            start = time.perf_counter()
            self.sock.sendall(self.codec.encode(byte))
            got = b""
            while not got:
                answer = bytearray()
                wire = self.sock.recv(64)
                if not wire:
                    raise RuntimeError("the node hung up during the echoes")
                got = self.codec.decode(wire, answer)
                if answer:
                    self.sock.sendall(answer)
            times.append(time.perf_counter() - start)
            if got != byte:
                raise RuntimeError(f"echo {got!r} for {byte!r}")
        return times


def node_executable(args, program):
    """What a node's program process runs: fossil-run itself for a DOS program."""
    if os.path.splitext(program)[1].lower() in (".com", ".exe"):
        return os.path.realpath(args.fossil_run)
    return os.path.realpath(program)


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * p))]


def socat_baseline(count):
    """A plain echo server's round trip through the same client code."""
    if shutil.which("socat") is None:
        return None
    port = free_port()
    engine = subprocess.Popen(["socat", f"TCP-LISTEN:{port},bind=127.0.0.1,reuseaddr", "PIPE"],
                              stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not wait_until(lambda: listening(port), 10):
            return None
        caller = Caller(port, telnet=False)
        times = caller.round_trips(count)
        caller.sock.close()
        return times
    finally:
        engine.terminate()
        engine.wait()


class Nodes:
    """N nodes under one socket-activation engine."""

    def __init__(self, args, program, work):
        self.telnet = args.kind == "telnet-fd"
        self.port = free_port()
        environment = []
        if args.direct:
            # The program alone, its console and port map given as fossil-run
            # would give them.
            node = [program]
            environment += ["-E", "FOSSILKIT_CONSOLE=detached", "-E", f"FOSSILKIT_DRIVER=0={args.kind}:3"]
        else:
            node = [args.fossil_run, "--console", "detached", "--port", f"0={args.kind}:3", "--", program]
        if args.malloc_arena_max:
            environment += ["-E", f"MALLOC_ARENA_MAX={args.malloc_arena_max}"]
        self.engine = subprocess.Popen(
            ["systemd-socket-activate", "--accept", "-l", f"127.0.0.1:{self.port}"] + environment + node,
            cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_until(lambda: listening(self.port), 10):
            raise RuntimeError("the socket-activation engine does not listen")
        self.callers = []

    def processes(self):
        return list(live(descendants(self.engine.pid)))

    def grow(self, count, real):
        batch = 50
        while len(self.callers) < count:
            for _ in range(min(batch, count - len(self.callers))):
                self.callers.append(Caller(self.port, self.telnet))
            for c in self.callers[-batch:]:
                if not c.settle():
                    raise RuntimeError("telnet negotiation did not finish")
        def programs():
            table = live(descendants(self.engine.pid))
            return [pid for pid, (_, exe) in table.items() if os.path.realpath(exe) == real]
        if not wait_until(lambda: len(programs()) >= count, 60):
            raise RuntimeError(f"only {len(programs())} of {count} nodes started")

    def close(self):
        for pid in self.processes():
            try:
                os.kill(pid, 15)
            except ProcessLookupError:
                pass
        for c in self.callers:
            c.sock.close()
        wait_until(lambda: not self.processes(), 30, step=0.05)
        self.engine.terminate()
        self.engine.wait()


def measure(args, program, counts, echoes, baseline):
    work = tempfile.mkdtemp(prefix="fossilkit-nodes-")
    nodes = Nodes(args, program, work)
    try:
        for n in counts:
            started = time.monotonic()
            nodes.grow(n, node_executable(args, program))
            took = time.monotonic() - started
            time.sleep(args.settle)  # start-up work over before the window opens
            pids = nodes.processes()
            ticks0 = {p: cpu_ticks(p) for p in pids}
            switches0 = {p: switches(p) for p in pids}
            t0 = time.monotonic()
            time.sleep(args.idle)
            window = time.monotonic() - t0
            ticks = sum(max(0, cpu_ticks(p) - ticks0[p]) for p in pids)
            woken = sum(max(0, switches(p) - switches0[p]) for p in pids)
            cores = ticks / TICK / window
            real = node_executable(args, program)
            is_program = {p: os.path.realpath(exe) == real for p, (_, exe) in live(descendants(nodes.engine.pid)).items()}
            rss = [memory_kb(p) for p in pids]
            rss_total = sum(r for r, _ in rss)
            rss_program = sum(r for p, (r, _) in zip(pids, rss) if is_program.get(p))
            pss_total = sum(p for _, p in rss if p is not None) if all(p is not None for _, p in rss) else None
            print(f"{os.path.basename(program)}: {n} nodes ({len(pids)} processes, started in {took:.1f} s), "
                  f"idle window {window:.1f} s", flush=True)
            figure("idle CPU, all nodes", cores, "cores", goal=GOAL_CORES_PER_1000 * n / 1000)
            figure("idle CPU per node", cores / n * 100, "% core", goal=GOAL_CORES_PER_1000 / 10)
            figure("wake-ups per node", woken / window / n, "/s")
            figure("VmRSS per node", rss_total / n / 1024, "MB", goal=GOAL_RSS_MB)
            if rss_program != rss_total:
                figure("  of which the program", rss_program / n / 1024, "MB")
                figure("  of which fossil-run", (rss_total - rss_program) / n / 1024, "MB")
            if pss_total is not None:
                figure("PSS per node", pss_total / n / 1024, "MB", goal=GOAL_RSS_MB)
            if echoes:
                times = nodes.callers[0].round_trips(echoes)
                base99 = percentile(baseline, 0.99) * 1000 if baseline else None
                base50 = percentile(baseline, 0.50) * 1000 if baseline else None
                figure("echo round trip p50", statistics.median(times) * 1000, "ms", baseline=base50)
                figure("echo round trip p99", percentile(times, 0.99) * 1000, "ms",
                       goal=GOAL_ECHO_P99_MS, baseline=base99)
    finally:
        nodes.close()
        shutil.rmtree(work, ignore_errors=True)


def room():
    """The most nodes this process and machine can hold, and what bounds it."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
        soft = hard
    procs = resource.getrlimit(resource.RLIMIT_NPROC)[0]
    # One caller socket each here, with room for the rest of this script;
    # a process (two where fossil-run stays as the parent) and a few threads
    # each.
    limits = {"open files": soft - 64,
              "processes": (procs - 200) // 6 if procs != resource.RLIM_INFINITY else 10 ** 9}
    with open("/proc/meminfo") as f:
        available = next(int(line.split()[1]) for line in f if line.startswith("MemAvailable:"))
    # Half of what is free, at a generous 6 MB a node, leaves the machine
    # usable.
    limits["memory"] = available // 2 // (6 * 1024)
    return limits


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("fossil_run")
    parser.add_argument("echo_door")
    parser.add_argument("--program", help="also measure idle nodes of this program (e.g. fossil-demo)")
    parser.add_argument("--nodes", default="10,100,1000")
    parser.add_argument("--idle", type=float, default=10.0, help="seconds of the idle window")
    parser.add_argument("--settle", type=float, default=2.0, help="seconds before the window opens")
    parser.add_argument("--echoes", type=int, default=2000)
    parser.add_argument("--kind", default="telnet-fd", choices=["telnet-fd", "fd"])
    parser.add_argument("--malloc-arena-max", type=int, default=0)
    parser.add_argument("--direct", action="store_true",
                        help="start the program itself, without fossil-run, its ports in FOSSILKIT_DRIVER")
    args = parser.parse_args()
    args.fossil_run = os.path.abspath(args.fossil_run)
    if shutil.which("systemd-socket-activate") is None:
        sys.exit("nodes_bench: needs systemd-socket-activate (Debian package systemd)")
    limits = room()
    most = min(limits.values())
    counts = []
    for n in sorted(int(x) for x in args.nodes.split(",")):
        if n > most:
            bound = min(limits, key=limits.get)
            print(f"nodes_bench: {n} nodes do not fit ({bound} allow {most}); measuring {most} instead")
            n = most
        if n not in counts:
            counts.append(n)
    baseline = socat_baseline(args.echoes) if args.echoes else None
    if baseline:
        print(f"baseline: socat echo, round trip p50 {statistics.median(baseline) * 1000:.4f} ms, "
              f"p99 {percentile(baseline, 0.99) * 1000:.4f} ms", flush=True)
    measure(args, os.path.abspath(args.echo_door), counts, args.echoes, baseline)
    if args.program:
        measure(args, os.path.abspath(args.program), counts, 0, None)


if __name__ == "__main__":
    main()
