#!/usr/bin/python3
"""What the app costs while nothing happens: the CPU time of its processes (the UI process
and its WebKit helpers) over a quiet stretch, signed in with the watcher polling
tools/dev-api, against the bare WebKitGTK program (bench/bridge/floor.c, the floor) idle for
the same time, and against the same app signed out (no polls), in one run.

    /usr/bin/python3 bench/notify/idle_cpu_bench.py --app build/src/zelko-desktop \
        [--floor build/bench/bridge/bridge_floor] [--seconds 60]

Each run is a fresh user under Xvfb (tests/e2e/harness.py), every program started the same
way; the stretch starts once the window has been shown and the first poll had time to run.
Prints the share of one core used by each run and the differences; always exits 0 unless a
program cannot be run at all.
"""
import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "../.."))
sys.path.insert(0, os.path.join(ROOT, "tests/e2e"))

import harness  # noqa: E402
from harness import Session, wait_for  # noqa: E402
from Xlib import X, Xatom  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
SETTLE_SECONDS = 10


def stat_fields(pid):
    with open(f"/proc/{pid}/stat") as f:
        text = f.read()
    # The command name may hold spaces: the fields follow its closing parenthesis.
    return text[text.rindex(")") + 2:].split()


def process_tree(root):
    """The pid and every live descendant of it."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                children.setdefault(int(stat_fields(entry)[1]), []).append(int(entry))
            except (FileNotFoundError, ProcessLookupError, IndexError):
                pass
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        try:
            fields = stat_fields(pid)
        except FileNotFoundError:
            continue
        total += int(fields[11]) + int(fields[12])  # utime, stime of the process itself
    return total / TICKS


def wait_mapped(session, pid, timeout):
    """Waits for a mapped top-level window of the process (the floor has no bundle id)."""
    pid_atom = session.x.intern_atom("_NET_WM_PID")

    def mapped():
        for w in session._client_windows():
            try:
                owner = w.get_full_property(pid_atom, Xatom.CARDINAL)
                if owner and owner.value[0] == pid and w.get_attributes().map_state == X.IsViewable:
                    return True
            except Exception:  # a window may vanish while we look
                continue
        return False
    wait_for(mapped, timeout, what="the floor's window")


def idle_share(seconds, signed_in, binary=None):
    """One quiet stretch of the app (or, given `binary`, of that program instead)."""
    with Session(dev_api=True) as s:
        if signed_in:
            s.sign_in_before_start()
        proc = s.start_app(binary=binary)
        if binary:
            wait_mapped(s, proc.proc.pid, timeout=60.0)
        else:
            s.wait_visible(1, timeout=60.0)
        time.sleep(SETTLE_SECONDS)
        pids = process_tree(proc.proc.pid)
        before = cpu_seconds(pids)
        start = time.monotonic()
        time.sleep(seconds)
        used = cpu_seconds(pids) - before
        elapsed = time.monotonic() - start
        # The stand-in records each request as "METHOD target".
        polls = sum(1 for r in s.api("GET", "/_test/requests")["requests"]
                    if r.split(" ", 1)[-1].startswith("/notifications/feed"))
        proc.stop()
        return used / elapsed * 100.0, len(pids), polls


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--app", required=True)
    parser.add_argument("--floor", help="the bare WebKitGTK program (default: "
                        "bench/bridge/bridge_floor in the app's build folder)")
    parser.add_argument("--seconds", type=float, default=60.0)
    args = parser.parse_args()
    harness.BINARY = os.path.abspath(args.app)
    floor_binary = os.path.abspath(args.floor or os.path.join(
        os.path.dirname(harness.BINARY), "../bench/bridge/bridge_floor"))

    floor, floor_procs, _ = idle_share(args.seconds, signed_in=False, binary=floor_binary)
    out, out_procs, _ = idle_share(args.seconds, signed_in=False)
    watched, procs, polls = idle_share(args.seconds, signed_in=True)
    print(f"idle for {args.seconds:.0f} s, CPU as a share of one core:")
    print(f"  floor (bare WebKitGTK): {floor:6.3f} %  ({floor_procs} processes)")
    print(f"  app signed out:         {out:6.3f} %  ({out_procs} processes)")
    print(f"  app signed in:          {watched:6.3f} %  ({procs} processes, {polls} feed polls)")
    print(f"  signed in - floor:      {watched - floor:+6.3f} points (target: within 0.5)")
    print(f"  signed in - signed out: {watched - out:+6.3f} points (the watcher's share)")


if __name__ == "__main__":
    main()
