#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What a node costs: N nodes started as real processes, one per caller, by
socket activation (fossil-run, detached, port 0 on the caller's connection),
each with a telnet caller connected and idle. Measures, for each kind of node
and each N:
  - the processor time of all nodes over an idle window (the run time of
    every thread of every node process, from /proc/PID/task/TID/schedstat),
    in cores and per node, and their wake-ups (context switches of all their
    threads) per second per node;
  - memory per node: resident (VmRSS) and proportional (Pss from
    /proc/PID/smaps_rollup, which shares out what nodes map in common);
  - with all N connected, the round trip of a byte from one caller through
    its node's echo door: p50 and p99, beside the same through a plain socat
    echo measured in the same run.
The kinds: the native echo door (ECHO_DOOR, waiting inside the driver's
blocking services); with --dos-door, a DOS echo door (the assembly door
echodoor.com) run inside fossil-run's own process, numbered by --node auto
as the DOS recipes start it; with --program, any other program (the
demonstration program waits at its menu in a poll loop). Every figure is
printed beside its limit as a ratio as it is measured, and all of them
again at the end as one table.

usage: nodes_bench.py FOSSIL_RUN ECHO_DOOR [--dos-door DOOR.COM] [--program PROGRAM]
                      [--nodes 10,100,1000] [--idle SECONDS] [--echoes COUNT]
                      [--kind telnet-fd|fd] [--direct]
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
# Tasks (processes and threads) a node may have, for what fits the machine;
# a DOS node under fossil-run has three.
TASKS_PER_NODE = 4


def figure(name, value, unit, goal=None, baseline=None, lower_is_better=True):
    line = f"  {name:<34} {value:>11.4f} {unit:<8}"
    if goal is not None:
        ratio = value / goal if goal else float("inf")
        verdict = "ok" if (ratio <= 1) == lower_is_better else "OVER"
        line += f" goal {goal:g} {unit}: {ratio:6.2f}x ({verdict})"
    if baseline is not None:
        line += f"  baseline {baseline:.4f} {unit}: {value / baseline if baseline else float('inf'):6.2f}x"
    print(line, flush=True)


def per_task(pid, read):
    """The sum of read(path of a task) over the threads of process pid."""
    total = 0
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return 0
    for task in tasks:
        try:
            total += read(f"/proc/{pid}/task/{task}")
        except (OSError, ValueError, IndexError):
            pass
    return total


def cpu_ns(pid):
    """Nanoseconds every thread of pid has run, as the scheduler counts them
    (finer than the tick counts of /proc/PID/stat, which round a node's
    short wake-ups away)."""
    def read(task):
        with open(task + "/schedstat") as f:
            return int(f.read().split()[0])
    return per_task(pid, read)


def switches(pid):
    def read(task):
        total = 0
        with open(task + "/status") as f:
            for line in f:
                if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                    total += int(line.split()[1])
        return total
    return per_task(pid, read)


def threads(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/task"))
    except OSError:
        return 0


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
    if is_dos(program):
        return os.path.realpath(args.fossil_run)
    return os.path.realpath(program)


def is_dos(program):
    return os.path.splitext(program)[1].lower() in (".com", ".exe")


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
        if is_dos(program):
            # As the DOS recipes start a door: a node number of its own.
            node = [args.fossil_run, "--console", "detached", "--node", "auto", "--node-dir",
                    os.path.join(work, "nodes"), "--port", f"0={args.kind}:3", "--", program]
        elif args.direct:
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
        self.callers = []
        self.seen = set()
        if not wait_until(lambda: listening(self.port), 10):
            self.close()
            raise RuntimeError("the socket-activation engine does not listen")

    def processes(self):
        found = list(live(descendants(self.engine.pid)))
        self.seen.update(found)
        return found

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
            self.seen.update(table)
            return [pid for pid, (_, exe) in table.items() if os.path.realpath(exe) == real]
        if not wait_until(lambda: len(programs()) >= count, 60):
            raise RuntimeError(f"only {len(programs())} of {count} nodes started")

    def close(self):
        """Ends every node and the engine, and makes sure none is left: a node
        that does not end on SIGTERM and its callers' hang-up is killed."""
        for pid in self.processes():
            try:
                os.kill(pid, 15)
            except ProcessLookupError:
                pass
        for c in self.callers:
            c.sock.close()
        self.callers = []
        if not wait_until(lambda: not self.processes(), 30, step=0.05):
            for pid in self.processes():
                try:
                    os.kill(pid, 9)
                except ProcessLookupError:
                    pass
            wait_until(lambda: not self.processes(), 30, step=0.05)
        self.engine.terminate()
        self.engine.wait()
        # Nodes outlive their engine: none of those seen may be running now.
        left = [pid for pid in self.seen if os.path.exists(f"/proc/{pid}") and alive(pid)]
        for pid in left:
            os.kill(pid, 9)
        if left:
            print(f"nodes_bench: {len(left)} nodes outlived their engine and were killed", flush=True)


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rfind(")") + 2] != "Z"


def measure(args, label, program, counts, echoes, baseline, results):
    """Each N in turn under one engine, growing the nodes; results[(label,
    N)] gets the figures."""
    work = tempfile.mkdtemp(prefix="fossilkit-nodes-")
    real = node_executable(args, program)
    nodes = None
    try:
        nodes = Nodes(args, program, work)
        for n in counts:
            started = time.monotonic()
            nodes.grow(n, real)
            took = time.monotonic() - started
            time.sleep(args.settle)  # start-up work over before the window opens
            pids = nodes.processes()
            cpu0 = {p: cpu_ns(p) for p in pids}
            switches0 = {p: switches(p) for p in pids}
            t0 = time.monotonic()
            time.sleep(args.idle)
            window = time.monotonic() - t0
            ran = sum(max(0, cpu_ns(p) - cpu0[p]) for p in pids) / 1e9
            woken = sum(max(0, switches(p) - switches0[p]) for p in pids)
            cores = ran / window
            is_program = {p: os.path.realpath(exe) == real
                          for p, (_, exe) in live(descendants(nodes.engine.pid)).items()}
            memory = [memory_kb(p) for p in pids]
            rss_total = sum(r for r, _ in memory)
            rss_program = sum(r for p, (r, _) in zip(pids, memory) if is_program.get(p))
            pss_total = sum(p for _, p in memory) if all(p is not None for _, p in memory) else None
            tasks = sum(threads(p) for p in pids)
            print(f"{label}: {n} nodes ({len(pids)} processes, {tasks / n:.1f} threads a node, "
                  f"started in {took:.1f} s), idle window {window:.1f} s", flush=True)
            row = {"cores": cores, "rss": rss_total / n / 1024,
                   "pss": pss_total / n / 1024 if pss_total is not None else None,
                   "wakeups": woken / window / n}
            figure("idle CPU, all nodes", cores, "cores", goal=GOAL_CORES_PER_1000 * n / 1000)
            figure("idle CPU per node", cores / n * 100, "% core", goal=GOAL_CORES_PER_1000 / 10)
            figure("wake-ups per node", row["wakeups"], "/s")
            figure("VmRSS per node", row["rss"], "MB", goal=GOAL_RSS_MB)
            if rss_program != rss_total:
                figure("  of which the program", rss_program / n / 1024, "MB")
                figure("  of which fossil-run", (rss_total - rss_program) / n / 1024, "MB")
            if row["pss"] is not None:
                figure("PSS per node", row["pss"], "MB")
            if echoes:
                times = nodes.callers[0].round_trips(echoes)
                base99 = percentile(baseline, 0.99) * 1000 if baseline else None
                base50 = percentile(baseline, 0.50) * 1000 if baseline else None
                row["p50"] = statistics.median(times) * 1000
                row["p99"] = percentile(times, 0.99) * 1000
                figure("echo round trip p50", row["p50"], "ms", baseline=base50)
                figure("echo round trip p99", row["p99"], "ms", goal=GOAL_ECHO_P99_MS, baseline=base99)
            results[(label, n)] = row
    finally:
        if nodes is not None:
            nodes.close()
        shutil.rmtree(work, ignore_errors=True)


def table(results, labels, counts, baseline):
    """Every figure of the run, one column a kind and N, each beside its
    limit as a ratio."""
    def cell(value, limit=None):
        if value is None:
            return "-"
        text = f"{value:.4f}"
        return text + (f" ({value / limit:.2f}x)" if limit else "")

    rows = [
        ("idle CPU, all nodes (cores)", "0.1 core per 1000 nodes",
         lambda r, n: cell(r["cores"], GOAL_CORES_PER_1000 * n / 1000)),
        ("wake-ups per node (/s)", "", lambda r, n: cell(r["wakeups"])),
        ("VmRSS per node (MB)", f"{GOAL_RSS_MB:g} MB", lambda r, n: cell(r["rss"], GOAL_RSS_MB)),
        ("PSS per node (MB)", "", lambda r, n: cell(r["pss"])),
        ("echo p50 (ms)", "", lambda r, n: cell(r.get("p50"))),
        ("echo p99 (ms)", f"{GOAL_ECHO_P99_MS:g} ms", lambda r, n: cell(r.get("p99"), GOAL_ECHO_P99_MS)),
    ]
    columns = [(label, n) for label in labels for n in counts if (label, n) in results]
    print()
    print("| figure | limit | " + " | ".join(f"{label} {n}" for label, n in columns) + " |")
    print("|---|---|" + "---|" * len(columns))
    for name, limit, value in rows:
        print(f"| {name} | {limit} | " + " | ".join(value(results[c], c[1]) for c in columns) + " |")
    if baseline:
        print(f"(a plain socat echo in the same run: p50 {percentile(baseline, 0.5) * 1000:.4f} ms, "
              f"p99 {percentile(baseline, 0.99) * 1000:.4f} ms; ratios are value / limit)")


def room():
    """The most nodes this process and machine can hold, and what bounds it."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
        soft = hard
    procs = resource.getrlimit(resource.RLIMIT_NPROC)[0]
    # One caller socket each here, with room for the rest of this script.
    limits = {"open files": soft - 64,
              "processes": (procs - 200) // TASKS_PER_NODE if procs != resource.RLIM_INFINITY else 10 ** 9}
    # Every task on the machine takes a process id; leave others theirs.
    with open("/proc/sys/kernel/pid_max") as f:
        pid_max = int(f.read())
    in_use = sum(threads(int(p)) for p in os.listdir("/proc") if p.isdigit())
    limits["process ids"] = (pid_max - in_use - 2000) // TASKS_PER_NODE
    with open("/proc/meminfo") as f:
        available = next(int(line.split()[1]) for line in f if line.startswith("MemAvailable:"))
    # Half of what is free, at a generous 8 MB a node, leaves the machine
    # usable.
    limits["memory"] = available // 2 // (8 * 1024)
    return limits


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("fossil_run")
    parser.add_argument("echo_door", help="the native echo door")
    parser.add_argument("--dos-door", help="also measure nodes of this DOS echo door (echodoor.com)")
    parser.add_argument("--program", help="also measure idle nodes of this program (e.g. fossil-demo)")
    parser.add_argument("--nodes", default="10,100,1000")
    parser.add_argument("--idle", type=float, default=10.0, help="seconds of the idle window")
    parser.add_argument("--settle", type=float, default=2.0, help="seconds before the window opens")
    parser.add_argument("--echoes", type=int, default=2000)
    parser.add_argument("--kind", default="telnet-fd", choices=["telnet-fd", "fd"])
    parser.add_argument("--malloc-arena-max", type=int, default=0)
    parser.add_argument("--direct", action="store_true",
                        help="start native programs themselves, without fossil-run, their ports in "
                             "FOSSILKIT_DRIVER")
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
    kinds = [(os.path.basename(args.echo_door), args.echo_door, args.echoes)]
    if args.dos_door:
        kinds.append((os.path.basename(args.dos_door), args.dos_door, args.echoes))
    if args.program:
        kinds.append((os.path.basename(args.program), args.program, 0))
    results = {}
    for label, program, echoes in kinds:
        measure(args, label, os.path.abspath(program), counts, echoes, baseline, results)
    table(results, [label for label, _, _ in kinds], counts, baseline)


if __name__ == "__main__":
    main()
