"""The preferences file survives the app being killed at any moment: the page writes two
records in turn as fast as the shell takes them, the app is killed with SIGKILL at a random
moment, and the file must hold one whole record, never a part. Several users run side by
side, each its own display, bus and folders, since an app start costs more waiting than work.

ZELKO_CRASH_KILLS sets the number of kills (50 unless given; 200 for a thorough run) and
ZELKO_CRASH_SEED replays a run (the seed is printed first and is in every failure message)."""
import json
import os
import random
import signal
import sys
import threading
import time
import unittest

import harness
from harness import Session, descendants, wait_for
from test_preferences import DEFAULTS, FILE, ended, record
from webdriver import Driver, WebDriverError

KILLS = int(os.environ.get("ZELKO_CRASH_KILLS", 50))
LANES = 3
LONGEST_DELAY = 0.3  # seconds after the loop starts; a write takes tens of milliseconds
RECORDS = [record(zoomPercent=90, reduceMotion=True, automaticUpdates=False),
           record(zoomPercent=130, closeToTray=False)]
# Starts the writes and answers at once; they go on until the app dies.
LOOP = """
const done = arguments[arguments.length - 1];
const records = arguments[0];
window.__writes = 0;
(async () => {
  for (let n = 0; ; n++) {
    await window.zelko.invoke('set_native_preferences', {preferences: records[n % 2]});
    window.__writes = n + 1;
  }
})().catch((e) => { window.__failed = String(e); });
done(true);
"""


def pretty(preferences):
    """The file's form: two-space indent, the keys in the record's order, no final newline."""
    return json.dumps(preferences, indent=2)


class KilledWhileWriting(unittest.TestCase):
    def test_the_file_always_holds_one_whole_record(self):
        seed = int(os.environ.get("ZELKO_CRASH_SEED", time.time_ns() % 2**32))
        print(f"ZELKO_CRASH_SEED={seed} ZELKO_CRASH_KILLS={KILLS}", file=sys.stderr, flush=True)
        per_lane = -(-KILLS // LANES)
        outcomes, errors = [], []
        self.failed = threading.Event()  # one lane's failure ends the others

        def lane(number):
            try:
                outcomes.append(self.run_lane(random.Random(seed * LANES + number), per_lane,
                                              f"seed {seed}, lane {number}"))
            except BaseException as e:  # reported by the test's thread
                errors.append(e)
                self.failed.set()

        threads = [threading.Thread(target=lane, args=(n,)) for n in range(LANES)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        if errors:
            raise errors[0]
        kills = sum(o["kills"] for o in outcomes)
        self.assertGreaterEqual(kills, KILLS)
        # Many kills came while writes went on, so the moments covered the writes.
        self.assertGreater(sum(o["while_writing"] for o in outcomes), kills // 4)

    def run_lane(self, rng, kills, where):
        whole = [pretty(r) for r in RECORDS]
        defaults = pretty(DEFAULTS)
        outcome = {"kills": 0, "while_writing": 0}
        with Session() as s:
            s.write_config(FILE, defaults)
            written = False  # once a record is there, the defaults cannot come back
            d = Driver(s.env(), harness.BINARY)
            try:
                caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
                    "binary": harness.BINARY, "args": ["--automation"]}}}}
                for kill in range(kills):
                    if self.failed.is_set():
                        break
                    if kill:
                        d.session = d._request("POST", "/session", caps)["sessionId"]
                    self.assertIs(d.execute_async(LOOP, RECORDS), True)
                    delay = rng.uniform(0, LONGEST_DELAY)
                    time.sleep(delay)
                    (pid,) = [p for p in descendants(d.proc.pid) if comm(p) == "zelko-desktop"]
                    writes = d.execute("return window.__failed || window.__writes")
                    os.kill(pid, signal.SIGKILL)
                    wait_for(lambda: ended(pid), what="the app to end")
                    try:
                        d._request("DELETE", d._s(""), timeout=10)
                    except WebDriverError:
                        pass  # the session's browser is gone
                    text = s.read_config(FILE)
                    what = f"{where}, kill {kill} after {delay:.3f} s and {writes} writes"
                    self.assertIsInstance(writes, int, what)
                    if text == defaults and not written:
                        pass
                    else:
                        self.assertIn(text, whole, what)
                        written = True
                    outcome["kills"] += 1
                    outcome["while_writing"] += writes > 0
            finally:
                d.quit()
        return outcome


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return None


if __name__ == "__main__":
    harness.main()
