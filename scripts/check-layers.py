#!/usr/bin/env python3
"""Checks that dependencies between components point one way only, and down.

Reads the components' folders and declared dependencies from the layers.json that CMake
writes into the build folder, and every component's tier from the tier table
(scripts/tiers.txt), then fails when
  - a component's folder or a top-level folder of src/ has no tier in the table, or a
    row of the table names no folder,
  - a component declares a component of a higher tier,
  - the declared dependencies form a cycle,
  - a source under src/<folder>/ includes a header of another component that its own
    component does not declare as a direct dependency,
  - the includes between the top-level folders of src/ form a cycle (a folder whose
    components sit both below and above another folder's), or
  - the map in the "Layers" section of docs/ARCHITECTURE.md is not the one the table gives
    (--write-map rewrites it).

Usage: check-layers.py <build>/layers.json [<src folder>] [--tiers FILE] [--doc FILE] [--write-map]
"""
import argparse
import json
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
MAP_BEGIN = "<!-- tier map: written by scripts/check-layers.py --write-map from scripts/tiers.txt -->"
MAP_END = "<!-- end of tier map -->"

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


class TierTable:
    """The tiers, lowest first, and the rows `folder -> (tier, note)` of the tier table."""

    def __init__(self, path):
        self.tiers = []
        self.notes = {}
        self.rows = {}
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                self._read_line(path, number, line)

    def _read_line(self, path, number, line):
        fields = line.split("#", 1)[0].split(None, 2)
        if not fields:
            return
        if len(fields) < 2:
            raise SystemExit(f"{path}:{number}: expected `<folder> <tier> <note>` or `tier <name> <note>`")
        note = fields[2].strip() if len(fields) > 2 else ""
        if fields[0] == "tier":
            self.tiers.append(fields[1])
            self.notes[fields[1]] = note
        elif fields[1] not in self.tiers:
            raise SystemExit(f"{path}:{number}: {fields[1]!r} is not a tier named above it")
        elif fields[0].rstrip("/") in self.rows:
            raise SystemExit(f"{path}:{number}: {fields[0]} has a row above already")
        else:
            self.rows[fields[0].rstrip("/")] = (fields[1], note)

    def tier_of(self, folder):
        """The tier of the longest row that is `folder` or a parent of it, or None."""
        best = None
        for row in self.rows:
            if (folder == row or folder.startswith(row + "/")) and (best is None or len(row) > len(best)):
                best = row
        return self.rows[best][0] if best is not None else None

    def rank(self, tier):
        return self.tiers.index(tier)


def tier_problems(components, table):
    """Components without a tier, and declared dependencies on a higher tier."""
    problems = []
    tiers = {name: table.tier_of(folder) for name, (folder, _) in components.items()}
    for name, (folder, _) in sorted(components.items()):
        if tiers[name] is None:
            problems.append(f"{name} (src/{folder}) has no tier: add its folder to the tier table")
    for name, (_, deps) in sorted(components.items()):
        for dep in sorted(deps):
            if dep not in components or tiers[name] is None or tiers[dep] is None:
                continue
            if table.rank(tiers[dep]) > table.rank(tiers[name]):
                problems.append(f"upward dependency: {name} ({tiers[name]} tier) declares {dep} "
                                f"({tiers[dep]} tier); a component may only depend on its own tier or lower ones")
    return problems


def table_folder_problems(src, table):
    """Top-level folders of src/ that no row of the table covers, and rows naming no folder."""
    problems = []
    for name in sorted(os.listdir(src)):
        covered = table.tier_of(name) is not None or any(row.startswith(name + "/") for row in table.rows)
        if os.path.isdir(os.path.join(src, name)) and not covered:
            problems.append(f"src/{name} has no tier: add it to the tier table")
    for row in sorted(table.rows):
        if not os.path.isdir(os.path.join(src, row)):
            problems.append(f"the tier table names {row}/, which is no folder of src/")
    return problems


def tier_map(table):
    """The map of docs/ARCHITECTURE.md: the tiers from the top, one row per table line."""
    lines = ["```"]
    width = max(len(row) for row in table.rows) + 2
    for tier in reversed(table.tiers):
        lines.append(f"{tier}: {table.notes[tier]}")
        for row, (row_tier, note) in sorted(table.rows.items()):
            if row_tier == tier:
                lines.append(f"  {(row + '/').ljust(width)}{note}".rstrip())
    lines.append("```")
    return "\n".join(lines)


def doc_map_problems(doc, table, write):
    """Compares (or, with `write`, replaces) the map between the markers of `doc`."""
    with open(doc, encoding="utf-8") as f:
        text = f.read()
    begin, end = text.find(MAP_BEGIN), text.find(MAP_END)
    if begin < 0 or end < begin:
        return [f"{doc}: no tier map between the lines {MAP_BEGIN!r} and {MAP_END!r}"]
    wanted = tier_map(table)
    current = text[begin + len(MAP_BEGIN):end].strip("\n")
    if current == wanted:
        return []
    if write:
        with open(doc, "w", encoding="utf-8") as f:
            f.write(text[:begin + len(MAP_BEGIN)] + "\n" + wanted + "\n" + text[end:])
        return []
    return [f"{doc}: the tier map differs from the tier table; run check-layers.py --write-map"]


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    parser.add_argument("layers")
    parser.add_argument("src", nargs="?", default=os.path.normpath(os.path.join(HERE, "..", "src")))
    parser.add_argument("--tiers", default=os.path.join(HERE, "tiers.txt"))
    parser.add_argument("--doc", default=os.path.normpath(os.path.join(HERE, "..", "docs", "ARCHITECTURE.md")))
    parser.add_argument("--write-map", action="store_true")
    return parser.parse_args(argv[1:])


def main(argv):
    args = parse_args(argv)
    components = load(args.layers)
    src = args.src
    table = TierTable(args.tiers)
    failed = False
    for problem in tier_problems(components, table) + table_folder_problems(src, table) + \
            doc_map_problems(args.doc, table, args.write_map):
        print(problem)
        failed = True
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
        print(f"{len(components)} components in {len(folders)} folders and {len(table.tiers)} tiers, "
              "dependencies point one way and down")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
