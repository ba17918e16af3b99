#!/usr/bin/python3
"""Bridge round trip, start-up time and peak memory of the desktop against the floor (a
bare WebKitGTK program with a script-message-with-reply echo), measured in one run.

    /usr/bin/python3 bench/bridge/run_bench.py --app build/src/zelko-desktop \
        --floor build/bench/bridge/bridge_floor

Both programs are started the same way: by WebKitWebDriver, through one wrapper that notes
the wall clock just before exec. The start-up rows also show the web interface in a Chromium
app window started through the same wrapper (chromium_peer.py; --no-peer leaves it out). Every timing is taken inside the page (same script for
both), so WebDriver's own latency is not in the figures. Prints figures; always exits 0
unless a program cannot be run at all.
"""
import argparse
import os
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "../.."))
sys.path.insert(0, os.path.join(ROOT, "tests/e2e"))

import chromium_peer  # noqa: E402
import harness  # noqa: E402
from harness import Session, wait_for  # noqa: E402
from process_memory import idle_tree_memory, tree_memory  # noqa: E402
from webdriver import Driver  # noqa: E402

MIB = 1024 * 1024
INTERFACE_FLOOR = "sandboxed floor, product interface"

# Notes the pid (kept across exec) and the wall clock, then becomes the program.
WRAPPER = """#!/bin/bash
printf '%s %s\\n' "$$" "$EPOCHREALTIME" > "$ZELKO_BENCH_STAMP"
exec "$@"
"""

# Runs `calls` sequential round trips in batches and returns the mean per call of each batch
# in ms: performance.now() ticks in whole milliseconds here, so single calls cannot be timed.
# Workloads by handler: "echo"/"sink" a call with an argument of `size` (the desktop's
# get_release_info ignores a 'pad' string), "reply" an answer of `size` (the desktop's
# api_request of the stand-in's bytes route), "push" an event of `size` pushed to the page
# after a small call asks for it. Each large answer's length is checked, so a failed call
# cannot pass for a fast one.
MEASURE = """
const [target, handler, size, calls, batch, done] = arguments;
(async () => {
  let call;
  const sized = (n) => { if (n !== size) throw new Error('an answer of ' + n + ' bytes'); };
  if (target === 'app' && handler === 'reply') {
    const path = '/api/zelko/_test/bytes/' + size + '?type=text';
    call = () => window.zelko.invoke('api_request', {request: {path, method: 'GET', headers: {}}})
        .then((r) => sized(r.status === 200 ? r.body.length : -r.status));
  } else if (target === 'app' && handler === 'push') {
    // The automation build's test event, asked for the way window.zelko sends its calls.
    let arrived, id = 900000000000000;
    window.zelko.listen('zelko-test-event', (p) => arrived(p));
    document.addEventListener('zelko-reply', (e) => {
      const a = JSON.parse(e.detail);
      if (a.id === id && !a.reply.ok) arrived(new Error(a.reply.error));
    });
    call = () => new Promise((resolve, reject) => {
      arrived = (p) => p instanceof Error ? reject(p) : resolve(sized(p.length));
      const detail = JSON.stringify(
          {id: ++id, kind: 'host', name: 'emit_test_event', args: {size}});
      document.dispatchEvent(new CustomEvent('zelko-call', {detail, cancelable: true}));
    });
  } else if (target === 'app') {
    const args = size ? { pad: 'x'.repeat(size) } : {};
    call = () => window.zelko.invoke('get_release_info', args);
  } else if (handler === 'reply') {
    const h = window.webkit.messageHandlers.reply;
    call = () => h.postMessage(String(size)).then((r) => sized(r.length));
  } else if (handler === 'push') {
    let arrived;
    window.__floorPush = (p) => arrived(p);
    const h = window.webkit.messageHandlers.push;
    call = () => new Promise((resolve) => {
      arrived = (p) => resolve(sized(p.length));
      h.postMessage(String(size));
    });
  } else {
    // The same size as the desktop's small reply; a string of `size` for the large ones.
    const body = size ? 'x'.repeat(size)
        : '{"ok":true,"value":{"currentVersion":"0.2.16","channel":"production","updaterConfigured":true}}';
    const h = window.webkit.messageHandlers[handler];
    call = () => h.postMessage(body);
  }
  const first = await call();
  for (let i = 1; i < Math.min(batch, 20); i++) await call();
  const samples = [];
  for (let n = 0; n < calls; n += batch) {
    const t0 = performance.now();
    for (let i = 0; i < batch; i++) await call();
    samples.push((performance.now() - t0) / batch);
  }
  return { first: typeof first === 'string' ? first.slice(0, 200) : first, samples };
})().then(done, (e) => done({ error: String(e && e.message || e) }));
"""

LOAD_TIME = """
const nav = performance.getEntriesByType('navigation')[0];
if (!nav || !(nav.loadEventStart > 0)) return null;
return { origin: performance.timeOrigin, load: nav.loadEventStart, url: location.href };
"""


class Program:
    """One of the two programs, started through WebKitWebDriver in a fresh session."""

    def __init__(self, name, binary, wrapper, args=(), env=None):
        self.name = name
        self.binary = binary
        self.wrapper = wrapper
        self.args = tuple(args)
        self.env = dict(env or {})

    def start(self):
        stamp = tempfile.mktemp(prefix="zelko-bench-stamp-")
        session = Session(env={**self.env, "ZELKO_BENCH_STAMP": stamp}).__enter__()
        try:
            driver = Driver(session.env(), self.wrapper,
                            args=(self.binary, "--automation", *self.args))
        except BaseException:
            session.__exit__(None, None, None)
            raise
        with open(stamp) as f:
            pid, clock = f.read().split()
        os.unlink(stamp)
        return Running(session, driver, int(pid), float(clock) * 1000.0)


class Running:
    def __init__(self, session, driver, pid, exec_ms):
        self.session = session
        self.driver = driver
        self.pid = pid
        self.exec_ms = exec_ms
        # Large arguments take a while: lift WebDriver's 30 s script limit.
        driver._request("POST", driver._s("/timeouts"), {"script": 600000})

    def load_ms(self):
        """Exec to the page's load event, both on the wall clock."""
        t = wait_for(lambda: self.driver.execute(LOAD_TIME), 30.0, what="the page's load event")
        return t["origin"] + t["load"] - self.exec_ms

    def measure(self, target, handler, size, calls, batch):
        r = self.driver.execute_async(MEASURE, target, handler, size, calls, batch, timeout=600)
        if "error" in r:
            raise RuntimeError(f"{target} {handler}: {r['error']}")
        return r

    def memory(self):
        return tree_memory(self.pid)

    def idle_memory(self):
        return idle_tree_memory(self.pid)

    def close(self):
        try:
            self.driver.quit()
        finally:
            self.session.__exit__(None, None, None)


def p90(values):
    return sorted(values)[min(len(values) - 1, int(round(0.9 * (len(values) - 1))))]


def fmt_ms(values):
    return f"{statistics.median(values):8.3f} /{p90(values):8.3f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--app", default=harness.BINARY)
    parser.add_argument("--floor", default=os.path.join(ROOT, "build/bench/bridge/bridge_floor"))
    parser.add_argument("--calls", type=int, default=4000, help="small round trips per program")
    parser.add_argument("--runs", type=int, default=5, help="start-up runs per program")
    parser.add_argument("--rounds", type=int, default=4,
                        help="alternating rounds the round-trip calls are split into")
    parser.add_argument("--no-peer", action="store_true",
                        help="leave out the Chromium app window the start-up row compares with")
    parser.add_argument("--startup-only", action="store_true",
                        help="only the start-up and memory rows, no round trips")
    opts = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="zelko-bench-") as tmp:
        wrapper = os.path.join(tmp, "exec-stamp")
        with open(wrapper, "w") as f:
            f.write(WRAPPER)
        os.chmod(wrapper, 0o755)
        app = Program("desktop", os.path.abspath(opts.app), wrapper)
        floor = Program("floor", os.path.abspath(opts.floor), wrapper)
        sandboxed = Program("sandboxed floor", os.path.abspath(opts.floor), wrapper,
                            args=("--sandbox",))
        # The product's interface itself in bare WebKitGTK: what of the difference is the
        # page's own, which no shell could take away.
        interface = Program(INTERFACE_FLOOR, os.path.abspath(opts.floor), wrapper,
                            args=("--sandbox", "--interface", os.path.join(ROOT, "web")))
        programs = [app, floor, sandboxed, interface]
        peer_note, installed = None, False
        try:
            with chromium_peer.WebServer() as web:
                if opts.no_peer:
                    peer_note = "left out (--no-peer)"
                else:
                    executable, peer_note, installed = chromium_peer.find_or_install()
                    if executable:
                        programs.append(chromium_peer.Peer(executable, wrapper, web))
                dropped = {}
                startup = startup_runs(programs, opts.runs, dropped)
                if chromium_peer.Peer.name in dropped:
                    peer_note = f"it failed: {dropped[chromium_peer.Peer.name]}"
        finally:
            if installed and (failed := chromium_peer.remove()):
                print(failed)
        # Against the floor whose web process runs in WebKit's sandbox, as the desktop's does.
        trips = None if opts.startup_only else round_trips(app, sandboxed, opts)
    report(opts, startup, trips, peer_note)
    return 0


def startup_runs(programs, runs, dropped=None):
    """Alternating fresh starts (one unrecorded warm-up each): load time and memory. A
    program marked `optional` that fails is left out from then on, with the reason in
    `dropped` (name -> text); any other failure ends the run."""
    results = {prog.name: [] for prog in programs}
    programs = list(programs)
    for i in range(runs + 1):
        for prog in list(programs):
            try:
                r = prog.start()
                try:
                    load = r.load_ms()
                    mem = r.idle_memory()
                finally:
                    r.close()
            except Exception as e:
                if not getattr(prog, "optional", False):
                    raise
                programs.remove(prog)
                del results[prog.name]
                if dropped is not None:
                    dropped[prog.name] = str(e)
                continue
            if i > 0:
                results[prog.name].append((load, mem))
    return results


def round_trips(app, floor, opts):
    """Both programs up at once; each workload alternates between them in rounds."""
    workloads = [
        # key, desktop handler, floor handler, size, calls, batch
        ("small", None, "echo", 0, opts.calls, 100),
        ("1mib", None, "sink", MIB, 60, 5),
        ("10mib", None, "sink", 10 * MIB, 12, 2),
        ("reply1mib", "reply", "reply", MIB, 60, 5),
        ("reply10mib", "reply", "reply", 10 * MIB, 12, 2),
        ("push1mib", "push", "push", MIB, 60, 5),
        ("echo1mib", None, "echo", MIB, 60, 5),
        ("echo10mib", None, "echo", 10 * MIB, 12, 2),
    ]
    out = {}
    # The desktop's large replies are api_request answers from the API stand-in.
    with harness.DevApi() as api:
        app = Program(app.name, app.binary, app.wrapper, app.args,
                      env={**app.env, "ZELKO_DEV_API_PORT": str(api.port)})
        ours, theirs = app.start(), floor.start()
        try:
            ours.load_ms()
            theirs.load_ms()
            first = ours.measure("app", None, 0, 1, 1)["first"]
            out["reply"] = first
            for key, mine_handler, handler, size, calls, batch in workloads:
                per_round = max(batch, (calls // opts.rounds) // batch * batch)
                mine, base = [], []
                for _ in range(opts.rounds):
                    if not key.startswith("echo"):
                        mine += ours.measure("app", mine_handler, size, per_round, batch)["samples"]
                    base += theirs.measure("floor", handler, size, per_round, batch)["samples"]
                out[key] = (mine, base, per_round * opts.rounds)
        finally:
            ours.close()
            theirs.close()
    return out


def report(opts, startup, trips, peer_note=None):
    w = sys.stdout.write
    if trips:
        report_trips(w, trips)
    report_startup(w, opts, startup, peer_note)


def report_trips(w, trips):
    w("bridge round trip, ms per call (median / p90 of batch means; in-page timing; the\n"
      "floor with WebKit's sandbox, as the desktop's web process runs)\n")
    w(f"  reply check: {trips['reply']}\n")
    w(f"  {'workload':<34}{'desktop':>19}{'floor':>19}{'ratio':>8}  target\n")
    rows = [
        ("small", "get_release_info vs echo", "<= 1.20x"),
        ("1mib", "1 MiB argument, small reply", "<= 1.0x"),
        ("10mib", "10 MiB argument, small reply", "<= 1.25x"),
        ("reply1mib", "1 MiB reply", "<= 1.0x"),
        ("reply10mib", "10 MiB reply", "<= 1.25x"),
        ("push1mib", "1 MiB event push", "<= 1.25x"),
    ]
    for key, label, target in rows:
        mine, base, n = trips[key]
        ratio = statistics.median(mine) / statistics.median(base)
        w(f"  {label + f' (n={n})':<34}{fmt_ms(mine):>19}{fmt_ms(base):>19}{ratio:7.2f}x  {target}\n")
    for key, label in (("echo1mib", "1 MiB echo"), ("echo10mib", "10 MiB echo")):
        _, base, n = trips[key]
        w(f"  {label + f' (n={n})':<34}{'n/a':>19}{fmt_ms(base):>19}{'':>8}  (floor only)\n")
    w("  arguments: get_release_info with a 'pad' string against the floor's 'sink' (reads the\n"
      "  string, replies \"{}\"); replies: an api_request answer of the API stand-in against the\n"
      "  floor's 'reply' (a string of the size, made once); event push: the automation build's\n"
      "  test event asked for by a small call against the floor's 'push' (a small call, then\n"
      "  the page function called with the string); the echo rows show both directions at once.\n")


def report_startup(w, opts, startup, peer_note):
    d, f = startup["desktop"], startup["floor"]
    med = lambda runs, fn: statistics.median(fn(r) for r in runs)
    w(f"start-up and memory (median of {opts.runs} fresh starts each, after one warm-up)\n")
    w(f"  {'measure':<34}{'desktop':>12}{'floor':>12}{'ratio':>9}  target\n")
    t_d, t_f = med(d, lambda r: r[0]), med(f, lambda r: r[0])
    w(f"  {'exec -> load event, ms':<34}{t_d:12.0f}{t_f:12.0f}{t_d / t_f:8.2f}x  <= 1.1x\n")
    for key, label, target in (("pss", "all processes PSS, idle, MB", "<= +10 MB"),
                               ("anon", "  of which anonymous, MB", ""),
                               ("ui_hwm", "UI process peak RSS, MB", ""),
                               ("helpers_hwm", "helpers peak RSS, MB", "")):
        m_d = med(d, lambda r: r[1][key]) / 1024
        m_f = med(f, lambda r: r[1][key]) / 1024
        w(f"  {label:<34}{m_d:12.1f}{m_f:12.1f}{m_d - m_f:+8.1f}MB  {target}\n")
    total = lambda r: (r[1]["ui_hwm"] + r[1]["helpers_hwm"]) / 1024
    m_d, m_f = med(d, total), med(f, total)
    w(f"  {'all processes peak RSS, MB':<34}{m_d:12.1f}{m_f:12.1f}{m_d - m_f:+8.1f}MB  \n")
    w("  PSS: every process of the tree summed (smaps_rollup), read after the load event once\n"
      "  the tree has kept the same processes and a total within 1% for a second; the shared\n"
      "  part of PSS moves with whatever else maps the same libraries, the anonymous part not\n")
    unsettled = sum(not r[1]["settled"] for r in d + f)
    if unsettled:
        w(f"  ({unsettled} run(s) did not settle within the limit: their last reading is used)\n")
    w(f"  helper processes: desktop {', '.join(d[-1][1]['names'])}; "
      f"floor {', '.join(f[-1][1]['names'])}\n")
    w(f"  exec -> load, ms, each run: desktop {[round(r[0]) for r in d]}, "
      f"floor {[round(r[0]) for r in f]}\n")
    # The desktop's web processes run in WebKit's sandbox; the floor's do not.
    s = startup["sandboxed floor"]
    t_s = med(s, lambda r: r[0])
    pss = lambda runs, key: med(runs, lambda r: r[1][key]) / 1024
    w(f"  the floor with WebKit's sandbox (--sandbox): exec -> load {t_s:.0f} ms "
      f"({t_s / t_f:.2f}x the floor), PSS {pss(s, 'pss'):.1f} MB "
      f"({pss(s, 'pss') - pss(f, 'pss'):+.1f} MB, anonymous "
      f"{pss(s, 'anon') - pss(f, 'anon'):+.1f} MB); processes {', '.join(s[-1][1]['names'])}\n")
    i = startup[INTERFACE_FLOOR]
    t_i = med(i, lambda r: r[0])
    w(f"  the sandboxed floor showing the product's interface (web/, without the bridge, which\n"
      f"  the page then goes without): exec -> load {t_i:.0f} ms (the desktop {t_d / t_i:.2f}x), "
      f"PSS {pss(i, 'pss'):.1f} MB (the desktop {pss(d, 'pss') - pss(i, 'pss'):+.1f} MB, anonymous "
      f"{pss(d, 'anon') - pss(i, 'anon'):+.1f} MB); each run {[round(r[0]) for r in i]}\n")
    # What a user who keeps the web interface in a browser window gets.
    c = startup.get(chromium_peer.Peer.name)
    if not c:
        w(f"  the Chromium app window: skipped, {peer_note}\n")
        return
    t_c = med(c, lambda r: r[0])
    w(f"the desktop against the sandboxed floor and against the web interface in a Chromium app\n"
      f"window (chromium --app, fresh profile, web/ over loopback; median of {opts.runs})\n")
    w(f"  {'measure':<34}{'desktop':>10}{'sandboxed':>11}{'ratio':>8}{'chromium':>10}{'ratio':>8}"
      f"  target\n")
    w(f"  {'exec -> load event, ms':<34}{t_d:10.0f}{t_s:11.0f}{t_d / t_s:7.2f}x{t_c:10.0f}"
      f"{t_d / t_c:7.2f}x  <= 1.10x sandboxed\n")
    for key, label, target in (("pss", "all processes PSS, idle, MB", "<= +12 MB sandboxed"),
                               ("anon", "  of which anonymous, MB", "<= +6 MB sandboxed")):
        m_d, m_s, m_c = pss(d, key), pss(s, key), pss(c, key)
        w(f"  {label:<34}{m_d:10.1f}{m_s:11.1f}{m_d - m_s:+7.1f}M{m_c:10.1f}{m_d / m_c:7.2f}x"
          f"  {target}\n")
    w(f"  exec -> load, ms, each run: sandboxed floor {[round(r[0]) for r in s]}, "
      f"chromium {[round(r[0]) for r in c]}\n")
    w(f"  chromium processes: {', '.join(c[-1][1]['names'])}"
      f"{' (run as nobody: it keeps its sandbox only off root)' if os.geteuid() == 0 else ''}\n")


if __name__ == "__main__":
    sys.exit(main())
