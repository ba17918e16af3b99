#!/usr/bin/python3
"""Reduced motion flipped many times: the web process's private memory before and after.

    /usr/bin/python3 bench/prefs/reduce_motion_bench.py --app build/src/zelko-desktop

Each workload runs in a fresh app, `--flips` changes (default 500), each rendered before the
next; the product page's web process's private memory (Private_Clean + Private_Dirty of
smaps_rollup) is printed before, after every fifth of the changes and once settled after
them, with the growth. The workloads: the preference through set_native_preferences as the
settings view sets it; its style alone (the class on the root, in the page); closeToTray
through the same command, which changes no style, for what the command and its event cost
by themselves; the custom property the transitions read, which is how the preference
used to be applied; the listeners of the command's event called in the page without the
shell; get_release_info, a round trip that emits nothing; and the activity log's time (every
event the page hears is logged) from a toLocaleTimeString per entry, as it was written,
against one shared formatter. Started by WebKitWebDriver under Xvfb with fresh folders as run_bench.py does.
Prints figures; exits 0 unless the program cannot be run at all.
"""
import argparse
import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "../.."))
sys.path.insert(0, os.path.join(ROOT, "bench/bridge"))

import run_bench  # noqa: E402
from process_memory import kb, read_kv  # noqa: E402
from run_bench import Program, harness  # noqa: E402

# Each change is waited for in the page and rendered (two frames) before the next one.
FLIP_PREFERENCE = """
const [flips, done] = arguments;
const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
(async () => {
  const root = document.documentElement;
  let record = await window.zelko.invoke('get_native_preferences');
  for (let i = 0; i < flips; i++) {
    record = { ...record, reduceMotion: !record.reduceMotion };
    await window.zelko.invoke('set_native_preferences', { preferences: record });
    while (root.classList.contains('reduce-motion') !== record.reduceMotion) await frame();
    getComputedStyle(document.querySelector('.nav-item')).transitionProperty;
    await frame();
  }
  if (record.reduceMotion) {
    record = { ...record, reduceMotion: false };
    await window.zelko.invoke('set_native_preferences', { preferences: record });
  }
  return { ok: true };
})().then(done, (e) => done({ error: String(e && e.message || e) }));
"""

# The same command traffic with a preference that changes no style: what the command and
# its event cost by themselves.
FLIP_CLOSE_TO_TRAY = FLIP_PREFERENCE.replace(
    "reduceMotion: !record.reduceMotion", "closeToTray: !record.closeToTray").replace(
    "while (root.classList.contains('reduce-motion') !== record.reduceMotion) await frame();",
    "").replace("if (record.reduceMotion) {", "if (!record.closeToTray) {").replace(
    "reduceMotion: false", "closeToTray: true")

# The page's side of the command's event alone, no shell: the listeners of
# "native-preferences-changed" given the record the shell would send.
DELIVER_EVENT = """
const [flips, done] = arguments;
const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
(async () => {
  let record = await window.zelko.invoke('get_native_preferences');
  for (let i = 0; i < flips; i++) {
    record = { ...record, closeToTray: !record.closeToTray };
    window.__zelkoDeliver('native-preferences-changed', JSON.stringify(record));
    await frame();
  }
  return { ok: true };
})().then(done, (e) => done({ error: String(e && e.message || e) }));
"""

# A round trip of another sync command that emits nothing: the bridge's share.
RELEASE_INFO = """
const [flips, done] = arguments;
const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
(async () => {
  for (let i = 0; i < flips; i++) {
    await window.zelko.invoke('get_release_info');
    await frame();
  }
  return { ok: true };
})().then(done, (e) => done({ error: String(e && e.message || e) }));
"""

# The activity log's time as it was written, a toLocaleTimeString with options per entry
# (each builds a formatter), against the one formatter the page keeps now.
TIME_PER_CALL = """
const [flips, done] = arguments;
const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
(async () => {
  const options = { hour: '2-digit', minute: '2-digit', second: '2-digit' };
  const shared = new Intl.DateTimeFormat([], options);
  for (let i = 0; i < flips; i++) {
    window.__benchTime = FORMAT;
    await frame();
  }
  return { ok: true };
})().then(done, (e) => done({ error: String(e && e.message || e) }));
"""
TIME_SHARED = TIME_PER_CALL.replace("FORMAT", "shared.format(new Date())")
TIME_PER_CALL = TIME_PER_CALL.replace("FORMAT", "new Date().toLocaleTimeString([], options)")

# The style change alone, as the page applies the preference.
FLIP_CLASS = """
const [flips, done] = arguments;
const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
(async () => {
  const root = document.documentElement;
  for (let i = 0; i < flips; i++) {
    root.classList.toggle('reduce-motion');
    getComputedStyle(document.querySelector('.nav-item')).transitionProperty;
    await frame();
  }
  root.classList.remove('reduce-motion');
  return { ok: true };
})().then(done, (e) => done({ error: String(e && e.message || e) }));
"""

FLIP_PROPERTY = """
const [flips, done] = arguments;
const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
(async () => {
  const root = document.documentElement;
  for (let i = 0; i < flips; i++) {
    root.style.setProperty('--speed', i % 2 ? '140ms' : '0ms');
    getComputedStyle(document.querySelector('.nav-item')).transitionProperty;
    await frame();
  }
  root.style.removeProperty('--speed');
  return { ok: true };
})().then(done, (e) => done({ error: String(e && e.message || e) }));
"""


def private_kb(pids):
    total = 0
    for pid in pids:
        rollup = read_kv(f"/proc/{pid}/smaps_rollup")
        total += kb(rollup.get("Private_Clean")) + kb(rollup.get("Private_Dirty"))
    return total


def settled_private_kb(pids, interval=0.5, calm=4, limit=30.0):
    """Private memory once it stays within 1% over `calm` samples in a row."""
    start = time.monotonic()
    last = private_kb(pids)
    steady = 0
    while steady < calm and time.monotonic() - start < limit:
        time.sleep(interval)
        now = private_kb(pids)
        steady = steady + 1 if abs(now - last) <= 0.01 * max(last, 1) else 0
        last = now
    return last


def run(running, script, flips):
    r = running.driver.execute_async(script, flips, timeout=1800)
    if "error" in r:
        raise RuntimeError(f"in the page: {r['error']}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--app", default=harness.BINARY)
    parser.add_argument("--flips", type=int, default=500)
    opts = parser.parse_args()

    workloads = (
        ("the preference, through set_native_preferences", FLIP_PREFERENCE),
        ("its style alone: the class on the root", FLIP_CLASS),
        ("closeToTray through the same command (no style)", FLIP_CLOSE_TO_TRAY),
        ("custom property --speed (how it was applied)", FLIP_PROPERTY),
        ("its event's listeners alone, in the page (no shell)", DELIVER_EVENT),
        ("get_release_info, a sync command without event", RELEASE_INFO),
        ("a time per toLocaleTimeString (how the activity log wrote it)", TIME_PER_CALL),
        ("a time from one Intl.DateTimeFormat (as it writes it now)", TIME_SHARED),
    )
    rows = []
    with tempfile.TemporaryDirectory(prefix="zelko-motionbench-") as tmp:
        wrapper = os.path.join(tmp, "exec-stamp")
        with open(wrapper, "w") as f:
            f.write(run_bench.WRAPPER)
        os.chmod(wrapper, 0o755)
        # Each in a fresh app: memory one workload freed is not counted against the next.
        for label, script in workloads:
            running = Program("desktop", os.path.abspath(opts.app), wrapper).start()
            try:
                running.load_ms()
                running.driver.wait_script("return document.body && document.body.dataset.ready")
                pids = harness.wait_for(lambda: harness.web_processes(running.pid), 30.0,
                                        what="the web process")
                # In steps, so the figures show whether the memory grows with every change
                # or is given back: the web process returns freed memory only now and then.
                step = max(1, opts.flips // 5)
                before = settled_private_kb(pids)
                started = time.monotonic()
                steps = []
                for done in range(0, opts.flips, step):
                    run(running, script, min(step, opts.flips - done))
                    steps.append(private_kb(pids))
                seconds = time.monotonic() - started
                after = settled_private_kb(pids)
                rows.append((label, before, steps, after, seconds))
            finally:
                running.close()

    w = sys.stdout.write
    w(f"Reduced motion flipped {opts.flips} times: private memory of the web process "
      f"(Private_Clean + Private_Dirty), MB\n")
    for label, before, steps, after, seconds in rows:
        growth = after - before
        w(f"  {label} ({seconds:.0f} s)\n")
        w(f"    before {before / 1024:.1f}; every {max(1, opts.flips // 5)} changes: "
          + " ".join(f"{v / 1024:.1f}" for v in steps)
          + f"; settled after {after / 1024:.1f}; growth {growth / 1024:+.1f} "
            f"({growth / opts.flips:+.1f} kB per change)\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
