# SPDX-License-Identifier: MIT
"""A DOS door's start under fossil-run: the drop file written onto the drive
--dropfile names, read back by the door (dropdoor.com prints its command
tail and the file), the placeholders filled in, a read-only drive refusing
the door's writes with DOS error 5, the caller's address from a handed-over
TCP connection, and a drop file that cannot be written stopping the run.

usage: door_start_test.py FOSSIL_RUN PROGRAM_DIR"""

import fcntl
import os
import shutil
import socket
import subprocess
import sys
import tempfile

FOSSIL_RUN, PROGRAMS = sys.argv[1], sys.argv[2]

# options before PROGRAM, arguments after it, the status, lines the screen
# shows (after the tail line), node numbers held by other nodes, the tail, the drop file as the host holds it
# (a path under the run's directory, its line count), whether the door made
# its file on D:, text on standard error
CASES = [
    dict(options=["--dos-drive", "D={d}", "--dropfile", "dorinfo1.def", "--node", "3",
                  "--caller", "Ann Other", "--port", "0=fd:3"],
         arguments=["{dropfile}", "{node}", "{port}"], status=0,
         tail=" D:\\DORINFO3.DEF 3 0",
         lines={4: "COM1", 7: "Ann", 8: "Other", 9: "127.0.0.1", 13: "-1"},
         file=("d/DORINFO3.DEF", 13), made=True),
    dict(options=["--dos-drive", "D={d},ro", "--dropfile", "door32.sys", "--caller", "Ann Other",
                  "--caller-alias", "annie", "--security", "50", "--minutes-left", "42"],
         arguments=["{dropfile}"], status=5, tail=" D:\\DOOR32.SYS",
         lines={1: "2", 6: "Ann Other", 7: "annie", 8: "50", 9: "42", 11: "1"},
         file=("d/DOOR32.SYS", 11)),
    dict(options=["--dos-drive", "D={d}", "--dropfile", "door.sys:C:\\DROP.SYS", "--port", "1=fd:3",
                  "--caller-location", "Leeds", "--ansi", "no"],
         arguments=["{dropfile}", "{port}"], status=0, tail=" C:\\DROP.SYS 1",
         lines={1: "COM2:", 2: "38400", 10: "Guest", 11: "Leeds", 20: "NG"},
         file=("c/DROP.SYS", 52), made=True),
    # Node 1 is held by a node running: auto takes 2, and DORINFO2.DEF.
    dict(options=["--node", "auto", "--node-dir", "{n}", "--dos-drive", "D={d}", "--dropfile",
                  "dorinfo1.def"],
         arguments=["{dropfile}", "{node}"], hold=[1], status=0, tail=" D:\\DORINFO2.DEF 2",
         lines={7: "Guest"}, file=("d/DORINFO2.DEF", 13), made=True),
    dict(options=["--dropfile", "door.sys:C:\\NOWHERE\\DOOR.SYS"], arguments=[], status=1,
         error="--dropfile: cannot write C:\\NOWHERE\\DOOR.SYS: path not found"),
    dict(options=["--dropfile", "door.sys:E:\\DOOR.SYS"], arguments=[], status=1,
         error="cannot write E:\\DOOR.SYS: there is no drive E:"),
]


def caller_connection():
    """The door's end of a TCP connection from a caller on 127.0.0.1."""
    listener = socket.create_server(("127.0.0.1", 0))
    caller = socket.create_connection(listener.getsockname())
    door, _ = listener.accept()
    listener.close()
    return caller, door


def run_case(case, work):
    failures = []
    for sub in ("c", "d"):
        os.makedirs(os.path.join(work, sub))
    program = os.path.join(work, "c", "DROPDOOR.COM")
    shutil.copy(os.path.join(PROGRAMS, "dropdoor.com"), program)
    nodes = os.path.join(work, "nodes")
    options = [o.replace("{d}", os.path.join(work, "d")).replace("{n}", nodes) for o in case["options"]]
    caller, door = caller_connection()
    os.dup2(door.fileno(), 3, inheritable=True)
    held = []
    try:
        for number in case.get("hold", []):
            os.makedirs(nodes, exist_ok=True)
            held.append(open(os.path.join(nodes, f"node.{number}"), "w"))
            fcntl.flock(held[-1], fcntl.LOCK_EX)
        run = subprocess.run([FOSSIL_RUN, "--console", "headless"] + options + ["--", program] +
                             case["arguments"], stdin=subprocess.DEVNULL, capture_output=True,
                             timeout=30, pass_fds=(3,))
    finally:
        os.close(3)
        door.close()
        caller.close()
        for f in held:
            f.close()
    said = run.stdout.decode("cp437").split("\n")
    told = run.stderr.decode("utf-8", "replace")
    if run.returncode != case["status"]:
        failures.append(f"status {run.returncode}, not {case['status']}; stderr {told!r}")
    if "error" in case and case["error"] not in told:
        failures.append(f"standard error {told!r} lacks {case['error']!r}")
    if "tail" in case and said[0] != f"tail:[{case['tail']}]":
        failures.append(f"tail line {said[0]!r}, not tail:[{case['tail']}]")
    for number, text in case.get("lines", {}).items():
        got = said[number] if number < len(said) else None
        if got != text:
            failures.append(f"drop-file line {number} {got!r}, not {text!r}")
    if "file" in case:
        path, count = case["file"]
        with open(os.path.join(work, path), "rb") as f:
            data = f.read()
        lines = data.count(b"\n")
        if not data.endswith(b"\r\n") or data.count(b"\r\n") != count or lines != count:
            failures.append(f"{path}: {lines} lines, not {count} each ending CR LF")
    made_here = os.path.exists(os.path.join(work, "d", "MADE.TXT"))
    if made_here != case.get("made", False):
        failures.append(f"MADE.TXT on D: {'made' if made_here else 'not made'}")
    return failures


def main():
    failures = []
    for number, case in enumerate(CASES):
        work = tempfile.mkdtemp(prefix="fossilkit-door-start-")
        try:
            failures += [f"case {number} ({' '.join(case['options'])}): {f}" for f in run_case(case, work)]
        finally:
            shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAIL:", f)
    print(f"{len(CASES)} door starts, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
