"""Runs axe-core, the accessibility engine, in a page of the real shell through WebDriver.
The engine comes from the npm package in a11y/ (scripts/install-deps.sh installs it at the
version of its lock file)."""
import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))
AXE_SOURCE = os.path.join(HERE, "a11y/node_modules/axe-core/axe.min.js")
# The impacts a page must not have.
BLOCKING = ("serious", "critical")
IMPACTS = ("minor", "moderate", "serious", "critical")

_source = None


def source():
    global _source
    if _source is None:
        if not os.path.exists(AXE_SOURCE):
            raise RuntimeError(f"{AXE_SOURCE} is missing: run scripts/install-deps.sh")
        with open(AXE_SOURCE, encoding="utf-8") as f:
            _source = f.read()
    return _source


def run(driver, timeout=60.0):
    """Injects the engine if the page lacks it, runs it on the whole document and gives its
    violations: dicts with id, impact, help and the nodes' targets."""
    if not driver.execute("return typeof window.axe === 'object'"):
        # WebDriver's scripts run outside the page's content security policy.
        driver.execute(source() + "\nreturn true;")
    got = driver.execute_async(
        "const done = arguments[arguments.length - 1];"
        "window.axe.run(document, {resultTypes: ['violations']}).then("
        "  (r) => done(JSON.stringify(r.violations.map((v) => ({id: v.id, impact: v.impact,"
        "    help: v.help, targets: v.nodes.map((n) => [n.target.join(' '),"
        "    n.failureSummary])})))),"
        "  (e) => done(JSON.stringify({error: String(e)})));", timeout=timeout)
    found = json.loads(got)
    if isinstance(found, dict):
        raise AssertionError(f"axe did not run: {found['error']}")
    return found


def counts(violations):
    """Nodes in violation by impact."""
    out = {impact: 0 for impact in IMPACTS}
    for v in violations:
        out[v["impact"]] = out.get(v["impact"], 0) + len(v["targets"])
    return out


def blocking(violations):
    return [v for v in violations if v["impact"] in BLOCKING]


def describe(violations):
    return "\n".join(f"{v['impact']} {v['id']}: {v['help']}\n  " +
                     "\n  ".join(f"{t}: {s}" for t, s in v["targets"]) for v in violations)
