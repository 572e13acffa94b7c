#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What a DOS program costs as a process under fossil-run, each figure
beside its limit measured in the same run:
  - start-up: fossil-run running a .COM that exits at once, against
    fossil-run running /bin/true (median of many runs each);
  - an idle DOS door, for each way a DOS program waits (the echo door
    inside the driver's receive; loops on INT 14h 03h, INT 16h 01h, HLT,
    the timer hooked, 0040:006Ch, port 3DAh, INT 28h, INT 2Fh 1680h): its
    processor time (utime + stime, /proc/PID/stat) and wake-ups (context
    switches of all its threads, /proc/PID/task/*/status) over an idle
    window with a caller connected that sends nothing, against the native
    echo door in the same setting, and against the goals (0.01% of a core;
    no wake-ups, 18.2 a second for a program that hooked the timer).

usage: dos_bench.py FOSSIL_RUN BENCH_PROGRAMS ECHODOOR_COM NATIVE_ECHO_DOOR [--idle SECONDS] [--only WAYS]"""
import argparse
import os
import socket
import statistics
import subprocess
import sys
import time

TICK = os.sysconf("SC_CLK_TCK")
GOAL_START_MS = 10.0
GOAL_IDLE_PERCENT = 0.01
TIMER_HZ = 1193182 / 65536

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


def start_ms(command, runs):
    """Median wall time of `command` from spawn to exit, in milliseconds."""
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
        times.append((time.perf_counter() - t0) * 1000)
    return statistics.median(times)


def idle_node(fossil_run, program, letter, settle, window):
    """(percent of a core, wake-ups a second) of a node with a silent caller."""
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
    finally:
        caller.close()  # the hang-up ends the node through its watchdog
        try:
            node.wait(5)
        except subprocess.TimeoutExpired:
            node.kill()
            node.wait()
    return ticks / TICK / seconds * 100, woken / seconds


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
    args = parser.parse_args()
    fossil_run = os.path.abspath(args.fossil_run)
    rows = []

    quit_ms = start_ms([fossil_run, "--console", "detached", "--", os.path.join(args.programs, "quit.com")], args.starts)
    true_ms = start_ms([fossil_run, "--console", "detached", "--", "/bin/true"], args.starts)
    rows.append((f"start, quit.com: {quit_ms:.2f} ms", f"/bin/true under fossil-run: {true_ms:.2f} ms",
                 f"{quit_ms / true_ms:.2f}x", f"<= {GOAL_START_MS:g} ms", quit_ms <= GOAL_START_MS))

    native_cpu, native_wakes = idle_node(fossil_run, os.path.abspath(args.native_door), None, args.settle, args.idle)
    rows.append((f"native echo door idle: {native_cpu:.4f}% core, {native_wakes:.2f} wake-ups/s", "-", "-",
                 f"<= {GOAL_IDLE_PERCENT:g}% core", native_cpu <= GOAL_IDLE_PERCENT))
    for name, program, letter, wakes_allowed in DOORS:
        if args.only and (letter or "e") not in args.only:
            continue
        path = args.echo_door if program == "echodoor.com" else os.path.join(args.programs, program)
        cpu, wakes = idle_node(fossil_run, os.path.abspath(path), letter, args.settle, args.idle)
        ratio = f"{cpu / native_cpu:.1f}x" if native_cpu else ("1x" if cpu == 0 else "inf")
        wake_goal = f"{wakes_allowed:.1f}/s" if wakes_allowed else "0/s"
        met = cpu <= GOAL_IDLE_PERCENT and wakes <= max(1.0, wakes_allowed * 1.2)
        if wakes_allowed:
            met = cpu <= 10 * GOAL_IDLE_PERCENT and abs(wakes - wakes_allowed) <= wakes_allowed * 0.2 + 2
        rows.append((f"{name}: {cpu:.4f}% core, {wakes:.2f} wake-ups/s",
                     f"native echo door: {native_cpu:.4f}% core, {native_wakes:.2f}/s", ratio,
                     f"<= {GOAL_IDLE_PERCENT:g}% core, {wake_goal}", met))

    print(f"DOS programs under fossil-run, idle windows of {args.idle:g} s\n")
    print("| figure | limit in the same run | ratio | goal | met |\n|---|---|---|---|---|")
    for figure, limit, ratio, goal, met in rows:
        print(f"| {figure} | {limit} | {ratio} | {goal} | {'yes' if met else 'no'} |", flush=True)


if __name__ == "__main__":
    sys.exit(main())
