"""The memory of a process and the helper processes it started, read from /proc: peak RSS,
and PSS with its anonymous part, once the tree has settled."""
import time

from harness import descendants


def tree_memory(pid):
    """Peak RSS of process `pid` and of its helper processes, and their PSS now (kB)."""
    out = {"ui_hwm": 0, "helpers_hwm": 0, "pss": 0, "anon": 0, "names": [], "pids": []}
    for p in [pid] + descendants(pid):
        status = read_kv(f"/proc/{p}/status")
        rollup = read_kv(f"/proc/{p}/smaps_rollup")
        if not status:
            continue
        hwm = kb(status.get("VmHWM"))
        if p == pid:
            out["ui_hwm"] = hwm
        else:
            out["helpers_hwm"] += hwm
            out["names"].append(status.get("Name", "?").strip())
        out["pss"] += kb(rollup.get("Pss"))
        out["anon"] += kb(rollup.get("Pss_Anon"))
        out["pids"].append(p)
    return out


def idle_tree_memory(pid, interval=0.25, calm=4, limit=20.0):
    """tree_memory() once the process tree has stopped changing: the same processes and a
    total PSS within 1% over `calm` samples in a row (at most `limit` seconds)."""
    start = time.monotonic()
    last = tree_memory(pid)
    steady = 0
    while steady < calm and time.monotonic() - start < limit:
        time.sleep(interval)
        now = tree_memory(pid)
        same = (sorted(now["pids"]) == sorted(last["pids"]) and
                abs(now["pss"] - last["pss"]) <= 0.01 * max(last["pss"], 1))
        steady = steady + 1 if same else 0
        last = now
    last["settled"] = steady >= calm
    return last


def read_kv(path):
    try:
        with open(path) as f:
            return dict(line.split(":", 1) for line in f if ":" in line)
    except OSError:
        return {}


def kb(value):
    return int(value.split()[0]) if value else 0
