#!/usr/bin/python3
"""A link's road through a second launch: from the exec of the launch that `gio open` starts
to "native-intent" arriving in the page, beside the floor, a bare second launch of the same
executable that only hands its arguments over (exec to its exit).

    /usr/bin/python3 bench/links/links_bench.py --app build/src/zelko-desktop [--runs 20]

The launches go through one wrapper that notes the wall clock just before exec; the page
notes the arrival with its own clock (whole milliseconds). Prints figures; always exits 0
unless the app cannot be run at all.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "../.."))
sys.path.insert(0, os.path.join(ROOT, "tests/e2e"))

import harness  # noqa: E402
from harness import Session, wait_for  # noqa: E402
from webdriver import Driver  # noqa: E402

WRAPPER = """#!/bin/bash
printf '%s\\n' "$EPOCHREALTIME" >> "{stamps}"
exec "{app}" "$@"
"""
LISTEN = """
window.__arrivals = {};
window.zelko.listen('native-intent', (p) => {
  if (p && p.reference) window.__arrivals[p.reference] = performance.timeOrigin + performance.now();
});
return true;
"""


def stamps(path):
    try:
        with open(path) as f:
            return [float(line) for line in f.read().split()]
    except FileNotFoundError:
        return []


def figures(name, samples_ms):
    samples = sorted(samples_ms)
    p90 = samples[min(len(samples) - 1, int(len(samples) * 0.9))]
    print(f"{name:<44} median {statistics.median(samples):7.1f} ms   min {samples[0]:7.1f}"
          f"   p90 {p90:7.1f}   (n={len(samples)})")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", default=harness.BINARY)
    parser.add_argument("--runs", type=int, default=20)
    opts = parser.parse_args()
    app = os.path.abspath(opts.app)

    with Session() as s:
        stamp_file = os.path.join(s.root, "stamps")
        wrapper = os.path.join(s.root, "launch")
        with open(wrapper, "w") as f:
            f.write(WRAPPER.format(stamps=stamp_file, app=app))
        os.chmod(wrapper, 0o755)
        s.install_link_handler(wrapper)
        d = Driver(s.env(), app)
        try:
            d.wait_script("return document.body && document.body.dataset.ready")
            d.execute(LISTEN)
            to_exec, to_page, floor = [], [], []
            for i in range(opts.runs):
                reference = f"bench-{i}"
                seen = len(stamps(stamp_file))
                asked = time.time()
                status = s.open_link(f"zelko://rooms/{reference}")
                if status != 0:
                    sys.exit(f"gio open failed ({status})")
                arrived = wait_for(lambda: d.execute("return window.__arrivals[arguments[0]]",
                                                     reference), what="the intent")
                (execed,) = stamps(stamp_file)[seen:]
                to_exec.append((execed - asked) * 1000)
                to_page.append(arrived - execed * 1000)

                seen = len(stamps(stamp_file))
                subprocess.run([wrapper, "--hand-over-only"], env=s.env(), check=True,
                               capture_output=True, timeout=30)
                ended = time.time()
                (execed,) = stamps(stamp_file)[seen:]
                floor.append((ended - execed) * 1000)
        finally:
            d.quit()

    print(f"zelko: link to the page through a second launch, {opts.runs} runs")
    figures("gio open to the launch's exec", to_exec)
    figures("exec to native-intent in the page", to_page)
    figures("floor: exec to a bare second launch's exit", floor)
    print(f"ratio exec-to-page / floor (medians): "
          f"{statistics.median(to_page) / statistics.median(floor):.2f}")


if __name__ == "__main__":
    main()
