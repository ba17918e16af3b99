"""What a screen reader sees of one application on the accessibility bus, as JSON. Run with
the session's environment (it reaches the accessibility bus through the session bus):

    /usr/bin/python3 atspi_tree.py PID
        its accessible objects' role, name, text, states, attributes and children, with caps on
        depth and count
    /usr/bin/python3 atspi_tree.py PID --expect TEXT [--press NAME] [--timeout S]
        prints "listening" once it hears the application's events, then presses the push
        button named NAME (if given) through its action, as a screen reader user would,
        and waits for an object to show or be given a text holding TEXT: prints that
        object's role, the politeness of the live region it is in and the text, or null
        when none came in time
"""
import json
import sys

import pyatspi

MAX_DEPTH = 40
MAX_NODES = 4000


def text_of(acc, cap=500):
    try:
        return acc.queryText().getText(0, cap)
    except Exception:  # no text interface
        return ""


def node(acc, depth, budget):
    budget[0] -= 1
    try:
        out = {"role": acc.getRoleName(), "name": acc.name or "", "text": text_of(acc),
               "states": sorted(pyatspi.stateToString(s) for s in acc.getState().getStates()),
               "attributes": dict(a.split(":", 1) for a in acc.getAttributes() if ":" in a),
               "children": []}
    except Exception as e:  # an object may go while it is read
        return {"role": "gone", "name": str(e), "states": [], "attributes": {}, "children": []}
    if depth < MAX_DEPTH:
        for i in range(min(acc.childCount, 500)):
            if budget[0] <= 0:
                break
            try:
                child = acc.getChildAtIndex(i)
            except Exception:
                continue
            if child is not None:
                out["children"].append(node(child, depth + 1, budget))
    return out


def applications(pid):
    found = []
    for app in pyatspi.Registry.getDesktop(0):
        try:
            if app is not None and app.get_process_id() == pid:
                found.append(app)
        except Exception:
            continue
    return found


def live_of(acc):
    """The politeness of the live region acc is in, or None."""
    for _ in range(MAX_DEPTH):
        if acc is None:
            return None
        try:
            attributes = dict(a.split(":", 1) for a in acc.getAttributes() if ":" in a)
        except Exception:
            return None
        for key in ("live", "container-live"):
            if attributes.get(key) in ("polite", "assertive"):
                return attributes[key]
        acc = acc.parent
    return None


def press_and_hear(pid, name, text, timeout):
    from gi.repository import GLib
    button = None
    if name is not None:
        for app in applications(pid):
            button = pyatspi.findDescendant(
                app, lambda a: a.getRoleName() == "push button" and a.name == name,
                breadth_first=True)
            if button:
                break
        if button is None:
            return {"error": f"no push button named {name!r}"}
    heard = []

    def on_event(event):
        try:
            if event.type.startswith("object:text-changed"):
                source, said = event.source, str(event.any_data or "")
            else:  # an object that appears with its text
                source = event.any_data
                said = source.queryText().getText(0, -1) if source is not None else ""
            if text in said:
                heard.append({"role": source.getRoleName(), "live": live_of(source), "text": said})
                pyatspi.Registry.stop()
        except Exception:  # an object without text, or gone already
            pass

    pyatspi.Registry.registerEventListener(on_event, "object:text-changed:insert",
                                           "object:children-changed:add")
    GLib.timeout_add(int(timeout * 1000), lambda: pyatspi.Registry.stop() or False)

    def begin():
        print("listening", flush=True)
        if button is not None:
            button.queryAction().doAction(0)
        return False
    GLib.idle_add(begin)
    pyatspi.Registry.start()
    return heard[0] if heard else None


def main():
    pid = int(sys.argv[1])
    if "--expect" in sys.argv:
        args = dict(zip(sys.argv[2::2], sys.argv[3::2]))
        print(json.dumps(press_and_hear(pid, args.get("--press"), args["--expect"],
                                        float(args.get("--timeout", "15")))))
        return
    print(json.dumps([node(app, 0, [MAX_NODES]) for app in applications(pid)]))


if __name__ == "__main__":
    main()
