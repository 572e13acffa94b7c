#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What a DOS program costs as a process under fossil-run, each figure
beside its limit measured in the same run:
  - start-up: fossil-run running a .COM that exits at once, against
    fossil-run running /bin/true (median of many runs each);
  - an idle DOS door, for each way a DOS program waits (the echo door
    inside the driver's receive; loops on INT 14h 03h, INT 16h 01h, HLT,
    the timer hooked, 0040:006Ch, port 3DAh, INT 28h, INT 2Fh 1680h; the
    keyboard buffer's head against its tail, ringwait.com): its
    processor time (utime + stime, /proc/PID/stat) and wake-ups (context
    switches of all its threads, /proc/PID/task/*/status) over an idle
    window with a caller connected that sends nothing, against the native
    echo door in the same setting, and against the goals (0.01% of a core;
    no wake-ups, 18.2 a second for a program that hooked the timer);
  - where Debian's DOS emulator (dosbox) is on PATH, fossil-run beside it
    in the same run: the instructions a second of one counted loop .COM
    (counted.com, the CPU benchmark's memory loop) under each, with
    cycles=max; the start of a .COM that exits at once; and the processor
    time and resident memory of a DOS program waiting for a key under
    fossil-run against dosbox waiting at its prompt. dosbox runs headless
    (SDL's dummy video and audio drivers), with a generated configuration
    that mounts the programs' directory as C:, and runs only our own .COM
    programs.

usage: dos_bench.py FOSSIL_RUN BENCH_PROGRAMS ECHODOOR_COM NATIVE_ECHO_DOOR [--idle SECONDS] [--only WAYS]
                    [--rounds N] [--no-dosbox]"""
import argparse
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

TICK = os.sysconf("SC_CLK_TCK")
GOAL_START_MS = 10.0
GOAL_IDLE_PERCENT = 0.01
TIMER_HZ = 1193182 / 65536
# counted.com: 65536 passes of five instructions a round, three more to go
# round again.
INSTRUCTIONS_PER_ROUND = 5 * 65536 + 3

# (name, program, command tail letter, wake-ups a second it may have)
DOORS = [
    ("echo door (receive wait)", "echodoor.com", None, 0),
    ("INT 14h 03h loop", "idledoor.com", "s", 0),
    ("INT 16h 01h loop", "idledoor.com", "k", 0),
    ("HLT loop", "idledoor.com", "h", 0),
    ("INT 1Ch hooked, HLT", "idledoor.com", "t", TIMER_HZ),
    ("0040:006Ch loop", "idledoor.com", "c", 0),
    ("port 3DAh loop", "idledoor.com", "r", 0),
    ("INT 28h loop", "idledoor.com", "i", 0),
    ("INT 2Fh 1680h loop", "idledoor.com", "m", 0),
    ("0040:001Ah == 001Ch loop", "ringwait.com", "b", 0),
]


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        stat = f.read()
    fields = stat[stat.rfind(")") + 2:].split()
    return int(fields[11]) + int(fields[12])


def switches(pid):
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def resident_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def start_ms(command, runs, env=None):
    """Median wall time of `command` from spawn to exit, in milliseconds."""
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True, env=env, timeout=300)
        times.append((time.perf_counter() - t0) * 1000)
    return statistics.median(times)


def idle_node(fossil_run, program, letter, settle, window):
    """(percent of a core, wake-ups a second, resident MB at the end) of a
    node with a silent caller."""
    caller, node_end = socket.socketpair()
    command = [fossil_run, "--console", "detached", "--port", f"0=fd:{node_end.fileno()}", "--", program]
    if letter:
        command.append(letter)
    node = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, pass_fds=(node_end.fileno(),))
    node_end.close()
    try:
        time.sleep(settle)
        if node.poll() is not None:
            raise RuntimeError(f"{program} {letter or ''} ended: {node.stderr.read()!r}")
        ticks0, switches0, t0 = cpu_ticks(node.pid), switches(node.pid), time.monotonic()
        time.sleep(window)
        ticks, woken, seconds = cpu_ticks(node.pid) - ticks0, switches(node.pid) - switches0, time.monotonic() - t0
        resident = resident_mb(node.pid)
    finally:
        caller.close()  # the hang-up ends the node through its watchdog
        try:
            node.wait(5)
        except subprocess.TimeoutExpired:
            node.kill()
            node.wait()
    return ticks / TICK / seconds * 100, woken / seconds, resident


class Dosbox:
    """Debian's DOS emulator, headless, in a scratch directory of its own
    (its configuration, and HOME, so nothing of the user's is read or
    written), with `programs` mounted as C:."""

    def __init__(self, executable, programs):
        self.executable = executable
        self.programs = os.path.abspath(programs)
        self.scratch = tempfile.mkdtemp(prefix="fossilkit-dosbox-")
        self.env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=self.scratch)

    def close(self):
        shutil.rmtree(self.scratch, ignore_errors=True)

    def command(self, *autoexec):
        """The command line for a run whose autoexec goes on with `autoexec`
        after C: is mounted; with a program named it ends when that does."""
        conf = os.path.join(self.scratch, f"dosbox-{len(os.listdir(self.scratch))}.conf")
        with open(conf, "w") as f:
            f.write("[sdl]\noutput=surface\n[cpu]\ncore=dynamic\ncycles=max\n"
                    "[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n"
                    f"[autoexec]\nmount c \"{self.programs}\"\nc:\n"
                    + "".join(line + "\n" for line in autoexec + (("exit",) if autoexec else ())))
        return [self.executable, "-conf", conf] + (["-exit"] if autoexec else [])

    def idle(self, settle, window):
        """(percent of a core, resident MB at the end) at its prompt."""
        node = subprocess.Popen(self.command(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, env=self.env)
        try:
            time.sleep(settle)
            if node.poll() is not None:
                raise RuntimeError(f"dosbox ended at its prompt with status {node.returncode}")
            ticks0, t0 = cpu_ticks(node.pid), time.monotonic()
            time.sleep(window)
            ticks, seconds = cpu_ticks(node.pid) - ticks0, time.monotonic() - t0
            resident = resident_mb(node.pid)
        finally:
            node.terminate()
            try:
                node.wait(5)
            except subprocess.TimeoutExpired:
                node.kill()
                node.wait()
        return ticks / TICK / seconds * 100, resident


def loop_rate(command, rounds, empty_ms, runs, env=None):
    """(M instructions a second, median wall seconds) of counted.com run for
    `rounds` by `command`, its wall time less the start of an empty .COM."""
    wall_ms = start_ms(command, runs, env)
    return rounds * INSTRUCTIONS_PER_ROUND / ((wall_ms - empty_ms) / 1000) / 1e6, wall_ms / 1000


def against_dosbox(args, fossil_run, quit_ms):
    """The rows of fossil-run beside dosbox, or none with a line saying why."""
    executable = shutil.which("dosbox")
    if args.no_dosbox or executable is None:
        why = "--no-dosbox given" if args.no_dosbox else "dosbox is not on PATH (Debian: apt-get install dosbox)"
        print(f"The rows against Debian's DOS emulator are skipped: {why}.\n")
        return []
    dosbox = Dosbox(executable, args.programs)
    try:
        counted = os.path.join(args.programs, "counted.com")
        ours_rate, ours_wall = loop_rate([fossil_run, "--console", "detached", "--", counted, str(args.rounds)],
                                         args.rounds, quit_ms, args.loop_runs)
        empty_ms = start_ms(dosbox.command("QUIT.COM"), args.dosbox_starts, dosbox.env)
        theirs_rate, theirs_wall = loop_rate(dosbox.command(f"COUNTED.COM {args.rounds}"), args.rounds, empty_ms,
                                             args.loop_runs, dosbox.env)
        waiting = os.path.join(args.programs, "idledoor.com")
        ours_cpu, _, ours_mb = idle_node(fossil_run, waiting, "k", args.settle, args.idle)
        theirs_cpu, theirs_mb = dosbox.idle(max(args.settle, 2.0), args.idle)
    finally:
        dosbox.close()
    cpu_ratio = f"{ours_cpu / theirs_cpu:.2g}x" if theirs_cpu else "-"
    return [
        (f"counted.com, {args.rounds} rounds, fossil-run: {ours_rate:.1f} M instructions/s ({ours_wall:.2f} s)",
         f"dosbox, cycles=max, dynamic core: {theirs_rate:.1f} M instructions/s ({theirs_wall:.2f} s)",
         f"{ours_rate / theirs_rate:.2f}x", "-", None),
        (f"start, quit.com: {quit_ms:.2f} ms", f"dosbox -exit running quit.com: {empty_ms:.0f} ms",
         f"{quit_ms / empty_ms:.4f}x", f"<= {GOAL_START_MS:g} ms", quit_ms <= GOAL_START_MS),
        (f"waiting for a key (INT 16h 01h loop): {ours_cpu:.4f}% core, {ours_mb:.1f} MB resident",
         f"dosbox at its prompt: {theirs_cpu:.1f}% core, {theirs_mb:.1f} MB resident",
         f"{cpu_ratio} core, {ours_mb / theirs_mb:.3f}x memory", f"<= {GOAL_IDLE_PERCENT:g}% core",
         ours_cpu <= GOAL_IDLE_PERCENT),
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("fossil_run")
    parser.add_argument("programs", help="the directory holding idledoor.com and quit.com")
    parser.add_argument("echo_door", help="the assembly echo door, echodoor.com")
    parser.add_argument("native_door")
    parser.add_argument("--idle", type=float, default=10.0, help="seconds of each idle window")
    parser.add_argument("--settle", type=float, default=1.0)
    parser.add_argument("--starts", type=int, default=50)
    parser.add_argument("--only", default="", help="letters of the idle door's ways to measure (default all)")
    parser.add_argument("--rounds", type=int, default=1000,
                        help="rounds of counted.com beside dosbox (dosbox's cycles=max speeds up over its first second)")
    parser.add_argument("--loop-runs", type=int, default=3)
    parser.add_argument("--dosbox-starts", type=int, default=5)
    parser.add_argument("--no-dosbox", action="store_true", help="skip the rows against dosbox")
    args = parser.parse_args()
    fossil_run = os.path.abspath(args.fossil_run)
    rows = []

    quit_ms = start_ms([fossil_run, "--console", "detached", "--", os.path.join(args.programs, "quit.com")], args.starts)
    true_ms = start_ms([fossil_run, "--console", "detached", "--", "/bin/true"], args.starts)
    rows.append((f"start, quit.com: {quit_ms:.2f} ms", f"/bin/true under fossil-run: {true_ms:.2f} ms",
                 f"{quit_ms / true_ms:.2f}x", f"<= {GOAL_START_MS:g} ms", quit_ms <= GOAL_START_MS))

    native_cpu, native_wakes, _ = idle_node(fossil_run, os.path.abspath(args.native_door), None, args.settle, args.idle)
    rows.append((f"native echo door idle: {native_cpu:.4f}% core, {native_wakes:.2f} wake-ups/s", "-", "-",
                 f"<= {GOAL_IDLE_PERCENT:g}% core", native_cpu <= GOAL_IDLE_PERCENT))
    for name, program, letter, wakes_allowed in DOORS:
        if args.only and (letter or "e") not in args.only:
            continue
        path = args.echo_door if program == "echodoor.com" else os.path.join(args.programs, program)
        cpu, wakes, _ = idle_node(fossil_run, os.path.abspath(path), letter, args.settle, args.idle)
        ratio = f"{cpu / native_cpu:.1f}x" if native_cpu else ("1x" if cpu == 0 else "inf")
        wake_goal = f"{wakes_allowed:.1f}/s" if wakes_allowed else "0/s"
        met = cpu <= GOAL_IDLE_PERCENT and wakes <= max(1.0, wakes_allowed * 1.2)
        if wakes_allowed:
            met = cpu <= 10 * GOAL_IDLE_PERCENT and abs(wakes - wakes_allowed) <= wakes_allowed * 0.2 + 2
        rows.append((f"{name}: {cpu:.4f}% core, {wakes:.2f} wake-ups/s",
                     f"native echo door: {native_cpu:.4f}% core, {native_wakes:.2f}/s", ratio,
                     f"<= {GOAL_IDLE_PERCENT:g}% core, {wake_goal}", met))

    rows += against_dosbox(args, fossil_run, quit_ms)

    print(f"DOS programs under fossil-run, idle windows of {args.idle:g} s\n")
    print("| figure | limit in the same run | ratio | goal | met |\n|---|---|---|---|---|")
    for figure, limit, ratio, goal, met in rows:
        print(f"| {figure} | {limit} | {ratio} | {goal} | {'-' if met is None else 'yes' if met else 'no'} |", flush=True)


if __name__ == "__main__":
    sys.exit(main())
