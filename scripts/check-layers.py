#!/usr/bin/env python3
"""Checks that dependencies between components point one way only.

Reads the components' folders and declared dependencies from the layers.json that CMake
writes into the build folder, then fails when
  - the declared dependencies form a cycle,
  - a source under src/<folder>/ includes a header of another component that its own
    component does not declare as a direct dependency, or
  - the includes between the top-level folders of src/ form a cycle (a folder whose
    components sit both below and above another folder's).

Usage: check-layers.py <build>/layers.json [<src folder>]
"""
import json
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def load(path):
    with open(path) as f:
        components = json.load(f)
    return {name: (c["folder"], set(c["deps"])) for name, c in components.items()}


def find_cycle(components):
    """One cycle of declared dependencies as a list of names, or None."""
    state = {}
    stack = []

    def visit(name):
        state[name] = "open"
        stack.append(name)
        for dep in sorted(components[name][1]):
            if dep not in components:
                continue
            if state.get(dep) == "open":
                return stack[stack.index(dep):] + [dep]
            if dep not in state:
                cycle = visit(dep)
                if cycle:
                    return cycle
        stack.pop()
        state[name] = "done"
        return None

    for name in sorted(components):
        if name not in state:
            cycle = visit(name)
            if cycle:
                return cycle
    return None


def owner_of(path, by_folder):
    """The component whose folder is the longest prefix of `path`, or None."""
    best = None
    for folder in by_folder:
        if path.startswith(folder + "/") and (best is None or len(folder) > len(best)):
            best = folder
    return by_folder[best] if best else None


def undeclared_includes(components, src):
    by_folder = {folder: name for name, (folder, _) in components.items()}
    problems = []
    for root, _, files in os.walk(src):
        for file in sorted(files):
            if not file.endswith((".cpp", ".hpp", ".h")):
                continue
            path = os.path.join(root, file)
            rel = os.path.relpath(path, src)
            owner = owner_of(rel, by_folder)
            if owner is None:
                continue
            allowed = components[owner][1] | {owner}
            with open(path, encoding="utf-8") as f:
                text = f.read()
            for match in INCLUDE.finditer(text):
                target = owner_of(match.group(1), by_folder)
                if target is not None and target not in allowed:
                    line = text.count("\n", 0, match.start()) + 1
                    problems.append(f"src/{rel}:{line}: {owner} includes {match.group(1)} of {target}, "
                                    f"which it does not declare")
    return problems


def top_level_includes(src):
    """{top-level folder: {top-level folders its sources include}}, from the sources."""
    tops = {name for name in os.listdir(src) if os.path.isdir(os.path.join(src, name))}
    graph = {top: set() for top in tops}
    for top in tops:
        for root, _, files in os.walk(os.path.join(src, top)):
            for file in files:
                if not file.endswith((".cpp", ".hpp", ".h")):
                    continue
                with open(os.path.join(root, file), encoding="utf-8") as f:
                    text = f.read()
                for match in INCLUDE.finditer(text):
                    target = match.group(1).split("/", 1)[0]
                    if target in tops and target != top:
                        graph[top].add(target)
    return graph


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    components = load(argv[1])
    src = argv[2] if len(argv) > 2 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    failed = False
    cycle = find_cycle(components)
    if cycle:
        print("dependency cycle: " + " -> ".join(cycle))
        failed = True
    for problem in undeclared_includes(components, src):
        print(problem)
        failed = True
    folders = top_level_includes(src)
    folder_cycle = find_cycle({top: (top, deps) for top, deps in folders.items()})
    if folder_cycle:
        print("include cycle between folders of src/: " + " -> ".join(folder_cycle))
        failed = True
    if not failed:
        print(f"{len(components)} components in {len(folders)} folders, dependencies point one way")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
