#!/usr/bin/python3
"""API requests through the desktop against the floor's own fetch(), in one run, against the
local API stand-in (tools/dev-api) on a free port:

    /usr/bin/python3 bench/bridge/api_bench.py --app build/src/zelko-desktop \\
        --floor build/bench/bridge/bridge_floor

- round trip of the page's invoke('api_request', GET /api/zelko/_test/bytes/N?type=text)
  against the floor page's fetch() + text() of the same loopback URL, for 1 KiB and 1 MiB;
- TCP connections the stand-in accepts for 1,000 sequential api_request calls;
- 200 api_request calls started at once to a route answered after 1 s: when the first and
  the last were answered, on fresh connections and then on the ones they left open.

Both programs are started by WebKitWebDriver as in run_bench.py and timed in the page with
one script. Prints figures; always exits 0 unless a program cannot be run at all.
"""
import argparse
import os
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "../.."))
sys.path.insert(0, HERE)

import run_bench  # noqa: E402
from run_bench import Program, fmt_ms, harness  # noqa: E402


# `calls` sequential requests in batches; the mean per call of each batch in ms (the page
# clock ticks in whole milliseconds, so single calls cannot be timed). Every answer's length
# is checked, so a failed call cannot pass for a fast one.
MEASURE = """
const [target, url, size, calls, batch, done] = arguments;
(async () => {
  const call = target === 'app'
      ? () => window.zelko.invoke('api_request', {request: {path: url, method: 'GET', headers: {}}})
          .then((r) => r.status === 200 ? r.body.length : -r.status)
      // No cache: the desktop never answers from one either.
      : () => fetch(url, {cache: 'no-store'}).then((r) => r.text()).then((t) => t.length);
  for (let i = 0; i < Math.min(batch, 5); i++)
    if (await call() !== size) throw new Error('answer of the wrong size');
  const samples = [];
  for (let n = 0; n < calls; n += batch) {
    let bad = 0;
    const t0 = performance.now();
    for (let i = 0; i < batch; i++) if (await call() !== size) bad++;
    samples.push((performance.now() - t0) / batch);
    if (bad) throw new Error(bad + ' answers of the wrong size');
  }
  return { samples };
})().then(done, (e) => done({ error: String(e && e.message || e) }));
"""

SEQUENTIAL = """
const [url, calls, done] = arguments;
(async () => {
  let ok = 0;
  for (let i = 0; i < calls; i++) {
    const r = await window.zelko.invoke('api_request', {request: {path: url, method: 'GET', headers: {}}});
    if (r.status === 200) ok++;
  }
  return { ok };
})().then(done, (e) => done({ error: String(e && e.message || e) }));
"""


# `calls` api_request calls started at once to a route the stand-in answers after `delay`
# ms; when each was answered, ms after the first was sent (-1 for a failed one).
AT_ONCE = """
const [url, calls, done] = arguments;
(async () => {
  const t0 = performance.now();
  const times = await Promise.all(Array.from({length: calls}, () =>
      window.zelko.invoke('api_request', {request: {path: url, method: 'GET', headers: {}}})
          .then((r) => r.status === 200 ? performance.now() - t0 : -1, () => -1)));
  return { times };
})().then(done, (e) => done({ error: String(e && e.message || e) }));
"""


AT_ONCE_DELAY_MS = 1000
SLOW_PATH = f"/api/zelko/_test/bytes/16?type=text&delay_ms={AT_ONCE_DELAY_MS}"


def run(running, script, *args):
    r = running.driver.execute_async(script, *args, timeout=600)
    if "error" in r:
        raise RuntimeError(f"in the page: {r['error']}")
    return r


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--app", default=harness.BINARY)
    parser.add_argument("--floor", default=os.path.join(ROOT, "build/bench/bridge/bridge_floor"))
    parser.add_argument("--rounds", type=int, default=4,
                        help="alternating rounds each workload is split into")
    parser.add_argument("--sequential", type=int, default=1000,
                        help="api_request calls counted for connections")
    parser.add_argument("--at-once", type=int, default=200,
                        help="api_request calls started together to a slow route")
    opts = parser.parse_args()

    workloads = [  # key, answer size, calls, batch
        ("1kib", 1024, 2000, 50),
        ("1mib", 1024 * 1024, 120, 5),
    ]
    with tempfile.TemporaryDirectory(prefix="zelko-apibench-") as tmp, harness.DevApi() as api:
        wrapper = os.path.join(tmp, "exec-stamp")
        with open(wrapper, "w") as f:
            f.write(run_bench.WRAPPER)
        os.chmod(wrapper, 0o755)
        origin = f"http://127.0.0.1:{api.port}"
        app = Program("desktop", os.path.abspath(opts.app), wrapper,
                      env={"ZELKO_DEV_API_PORT": str(api.port)})
        # Its web process in WebKit's sandbox, as the desktop's runs.
        floor = Program("floor", os.path.abspath(opts.floor), wrapper,
                        args=("--sandbox", "--connect", origin))
        ours, theirs = app.start(), floor.start()
        out = {}
        try:
            ours.load_ms()
            theirs.load_ms()
            # Connections first, before the floor talks to the stand-in. The page's own
            # start-up calls may already hold one open, so the count since start is kept
            # too. Each reading request opens a connection of its own (urllib keeps none).
            out["startup"] = api.call("GET", "/_test/connections")["connections"] - 1
            api.call("DELETE", "/_test/connections")
            seq = run(ours, SEQUENTIAL, "/api/zelko/_test/bytes/1024?type=text", opts.sequential)
            out["connections"] = api.call("GET", "/_test/connections")["connections"] - 1
            out["sequential_ok"] = seq["ok"]
            # On fresh connections first (as many as calls), then on the ones they left open.
            out["at_once"] = [
                run(ours, AT_ONCE, SLOW_PATH, opts.at_once)["times"] for _ in range(2)]
            for key, size, calls, batch in workloads:
                path = f"/_test/bytes/{size}?type=text"
                # The floor's page is on its own scheme: the stand-in has to allow it.
                floor_url = f"{origin}{path}&header=access-control-allow-origin:*"
                per_round = max(batch, (calls // opts.rounds) // batch * batch)
                mine, base = [], []
                for _ in range(opts.rounds):
                    mine += run(ours, MEASURE, "app", "/api/zelko" + path, size, per_round,
                                batch)["samples"]
                    base += run(theirs, MEASURE, "floor", floor_url, size, per_round,
                                batch)["samples"]
                out[key] = (mine, base, per_round * opts.rounds)
        finally:
            ours.close()
            theirs.close()
    report(opts, out)
    return 0


def report(opts, out):
    w = sys.stdout.write
    w("API request round trip, ms per call (median / p90 of batch means; in-page timing)\n")
    w(f"  {'workload':<30}{'desktop':>19}{'floor fetch':>19}{'ratio':>8}  target\n")
    for key, label, target in (("1kib", "1 KiB answer", "<= 0.5x"),
                               ("1mib", "1 MiB answer", "<= 0.8x")):
        mine, base, n = out[key]
        ratio = statistics.median(mine) / statistics.median(base)
        w(f"  {label + f' (n={n})':<30}{fmt_ms(mine):>19}{fmt_ms(base):>19}{ratio:7.2f}x  {target}\n")
    w(f"TCP connections the stand-in accepted from the desktop ({opts.sequential} sequential "
      f"api_request calls, {out['sequential_ok']} answered 200)\n")
    w(f"  opened during the {opts.sequential} calls:{out['connections']:>5}\n")
    w(f"  since start (page's own calls + these):{out['startup'] + out['connections']:>5}"
      f"   target 1\n")
    w(f"{opts.at_once} api_request calls at once to a route answered after {AT_ONCE_DELAY_MS} ms "
      f"(ms after the calls were sent)\n")
    w(f"  {'round':<30}{'first':>8}{'median':>8}{'last':>8}{'last - first':>14}{'failed':>8}"
      f"  target\n")
    for label, times in zip(("new connections", "connections kept"), out["at_once"]):
        ok = sorted(t for t in times if t >= 0)
        failed = len(times) - len(ok)
        if not ok:
            w(f"  {label:<30}{'':>38}{failed:8d}\n")
            continue
        w(f"  {label:<30}{ok[0]:8.0f}{statistics.median(ok):8.0f}{ok[-1]:8.0f}"
          f"{ok[-1] - ok[0]:14.0f}{failed:8d}  last - first <= 1500, none failed\n")


if __name__ == "__main__":
    sys.exit(main())
