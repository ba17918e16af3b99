#!/usr/bin/env python3
"""Holds the includes of src/ to the folder rules of src/layers.txt.

Usage: check_layers.py [SRC_DIR] [--graph]
Exits 1 naming every include a rule forbids, every folder without a rule, and any circle in
the rules themselves; --graph prints the folder graph the includes make.
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE_ENDINGS = (".cpp", ".hpp", ".h", ".cc")
# Files are read whole to find their includes; nothing in src/ comes near this.
MAX_FILE_BYTES = 4 * 1024 * 1024


class RulesError(Exception):
    pass


def parse_rules(text):
    """Returns ({folder: allowed folders}, {system header prefix: owning folders})."""
    folders = {}
    system = {}
    for number, raw in enumerate(text.splitlines(), 1):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        head, sep, rest = line.partition(":")
        if not sep:
            raise RulesError(f"line {number}: expected 'folder: folders...'")
        words = head.split()
        if len(words) == 2 and words[0] == "system":
            for prefix in rest.split():
                system.setdefault(prefix, set()).add(words[1])
            continue
        if len(words) != 1:
            raise RulesError(f"line {number}: one folder before the colon")
        if words[0] in folders:
            raise RulesError(f"line {number}: a second rule for {words[0]}")
        folders[words[0]] = set(rest.split())
    for folder, allowed in folders.items():
        for target in sorted(allowed):
            if target not in folders:
                raise RulesError(f"{folder} may include {target}, which has no rule")
    return folders, system


def find_circle(graph):
    """A list of folders forming a circle in `graph`, or None."""
    state = {}

    def visit(node, path):
        state[node] = "open"
        path.append(node)
        for nxt in sorted(graph.get(node, ())):
            if nxt == node:
                continue
            if state.get(nxt) == "open":
                return path[path.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt, path)
                if found:
                    return found
        path.pop()
        state[node] = "done"
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node, [])
            if found:
                return found
    return None


def folder_of(relative_path, folders):
    """The nearest folder with a rule that holds the file ("." only for the top of src/)."""
    directory = os.path.dirname(relative_path)
    if not directory:
        return "." if "." in folders else None
    while directory:
        if directory in folders:
            return directory
        directory = os.path.dirname(directory)
    return None


def includes_of(path):
    with open(path, "rb") as f:
        data = f.read(MAX_FILE_BYTES + 1)
    if len(data) > MAX_FILE_BYTES:
        raise RulesError(f"{path}: larger than {MAX_FILE_BYTES} bytes")
    for number, line in enumerate(data.decode("utf-8", "replace").splitlines(), 1):
        m = INCLUDE.match(line)
        if m:
            yield number, m.group(1) == '"', m.group(2)


def check(src_dir, rules_text):
    """(problems, folder graph) for the tree under src_dir."""
    folders, system = parse_rules(rules_text)
    problems = []
    graph = {}
    circle = find_circle(folders)
    if circle:
        problems.append("the rules make a circle: " + " -> ".join(circle))
    for root, dirs, files in os.walk(src_dir):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_ENDINGS):
                continue
            path = os.path.join(root, name)
            relative = os.path.relpath(path, src_dir)
            own = folder_of(relative, folders)
            if own is None:
                problems.append(f"{relative}: its folder has no rule in layers.txt")
                continue
            for number, quoted, header in includes_of(path):
                where = f"{relative}:{number}: "
                if not quoted:
                    for prefix, owners in system.items():
                        if header.startswith(prefix) and own not in owners:
                            problems.append(f"{where}<{header}> is for {', '.join(sorted(owners))} only")
                    continue
                if "/" not in header:
                    continue  # beside the including file
                target = folder_of(header, folders)
                if target is None:
                    problems.append(f'{where}"{header}" is in no folder of layers.txt')
                    continue
                if target == own:
                    continue
                graph.setdefault(own, set()).add(target)
                if target not in folders[own]:
                    problems.append(f'{where}{own} may not include "{header}" ({target})')
    return problems, graph


def main(argv):
    args = [a for a in argv[1:] if not a.startswith("--")]
    here = os.path.dirname(os.path.abspath(__file__))
    src_dir = args[0] if args else os.path.join(here, "..", "src")
    with open(os.path.join(src_dir, "layers.txt"), encoding="utf-8") as f:
        rules = f.read()
    try:
        problems, graph = check(src_dir, rules)
    except RulesError as e:
        print(f"layers.txt: {e}", file=sys.stderr)
        return 1
    if "--graph" in argv:
        for folder in sorted(graph):
            print(f"{folder} -> {' '.join(sorted(graph[folder]))}")
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
