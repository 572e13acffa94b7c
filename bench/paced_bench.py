#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What a paced line costs: the demonstration program under fossil-run,
headless, on the default paced loopback, with port 0 set up at each rate.
For item 2 (FossilPutchWait sending, the output buffer full) and item 5
(the status and key poll loop while the line brings back a character at a
time what item 2 left in the output buffer),
prints the processor time of the process and of each of its threads
(/proc/PID/task/*/schedstat; the driver's I/O thread is fossil-io) over a
window, beside its goal and as a ratio of it.

usage: paced_bench.py FOSSIL_RUN FOSSIL_DEMO [--rates 38400,300] [--window SECONDS]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

GOALS_PERCENT = {38400: 5.0, 300: 1.0}  # of one core, the whole process
ESC = b"\x1b"


def thread_use(pid):
    """{thread name and id: (seconds on a processor, wake-ups)}, for every
    thread of `pid` (schedstat's nanoseconds: stat's utime + stime count only
    whole ticks; the voluntary context switches, one for each sleep ended)."""
    use = {}
    for task in sorted(os.listdir(f"/proc/{pid}/task"), key=int):
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as f:
                name = f.read().strip()
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                seconds = int(f.read().split()[0]) * 1e-9
            with open(f"/proc/{pid}/task/{task}/status") as f:
                wakeups = sum(int(line.split()[1]) for line in f
                              if line.startswith("voluntary_ctxt_switches"))
        except OSError:
            continue
        use[f"{name}[{task}]"] = (seconds, wakeups)
    return use


def demo_pid(launcher_pid, limit=10.0):
    """fossil-run execs the program: the process keeps the launcher's id."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        try:
            with open(f"/proc/{launcher_pid}/comm") as f:
                if f.read().strip() != "fossil-run":
                    return launcher_pid
        except OSError:
            raise RuntimeError("fossil-run ended before the program started")
        time.sleep(0.01)
    raise RuntimeError("the program did not start")


def measure(fossil_run, demo, rate, item, window):
    """Over `window` s: {thread: (percent of one core, wake-ups a second)}."""
    with tempfile.TemporaryDirectory() as scratch:
        log = os.path.join(scratch, "screen")
        proc = subprocess.Popen(
            [fossil_run, "--console", "headless", "--screen-log", log, demo],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            pid = demo_pid(proc.pid)
            keys = proc.stdin

            def send(text, pause=0.3):
                keys.write(text)
                keys.flush()
                time.sleep(pause)

            def set_up(at):
                send(b"1", 0.2)
                send(b"0\n", 0.2)
                send(f"{at}\n".encode(), 0.5)

            if item == 2:
                set_up(rate)
                send(b"2", 1.0)
            else:
                # Item 2 fills the output buffer at 38400 bit/s, where ESC is
                # seen between cycles of messages within a fifth of a second;
                # the port is then set to the rate (the buffer keeps what it
                # holds), and item 5 receives it a character at a time.
                set_up(38400)
                send(b"2", 0.3)
                send(ESC, 1.0)
                if rate != 38400:
                    set_up(rate)
                send(b"5", 1.0)
            before = thread_use(pid)
            start = time.monotonic()
            time.sleep(window)
            after = thread_use(pid)
            wall = time.monotonic() - start
            if proc.poll() is not None:
                raise RuntimeError(f"the program ended early: {proc.stderr.read().decode()}")
        finally:
            if proc.poll() is None:
                proc.terminate()
            proc.wait(timeout=30)
    return {name: (100.0 * (seconds - before.get(name, (0, 0))[0]) / wall,
                   (wakeups - before.get(name, (0, 0))[1]) / wall)
            for name, (seconds, wakeups) in after.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("fossil_run")
    parser.add_argument("demo")
    parser.add_argument("--rates", default="38400,300")
    parser.add_argument("--window", type=float, default=4.0)
    args = parser.parse_args()
    rows = []
    for rate in (int(r) for r in args.rates.split(",")):
        goal = GOALS_PERCENT.get(rate, 5.0)
        for item in (2, 5):
            threads = measure(args.fossil_run, args.demo, rate, item, args.window)
            whole = sum(percent for percent, _ in threads.values())
            detail = ", ".join(f"{name} {percent:.2f}% {wakeups:.0f}/s"
                               for name, (percent, wakeups) in threads.items())
            print(f"  {rate:>6} bit/s item {item}: {whole:6.2f}% of a core; by thread, with "
                  f"wake-ups: {detail}", flush=True)
            rows.append((f"item {item} at {rate} bit/s, % of a core", whole, goal))
    print("\n| figure | measured | goal | ratio | met |\n|---|---|---|---|---|")
    failed = False
    for figure, value, goal in rows:
        ratio = value / goal
        failed |= ratio > 1
        print(f"| {figure} | {value:.2f} | {goal:g} | {ratio:.2f} | {'yes' if ratio <= 1 else 'no'} |")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
