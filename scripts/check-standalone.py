#!/usr/bin/env python3
"""Checks that C++ sources compile on their own, outside their unity batch.

A unity batch compiles several sources as one unit, so a source can borrow an include or a
using-declaration from the one before it and still build; the sanitizer builds, which are not
unity builds, then fail on it. This check compiles each recently added or changed source of
src/ and tests/ alone (syntax only) with the flags of the batch that holds it.

Usage: check-standalone.py <build dir> <source dir> [--depth N] [--all] [files...]

Without files it checks the sources changed in the last N commits (default 40, or
VERIDED_STANDALONE_DEPTH), which keeps it within a few CPU minutes; --all checks every source.
"""
from __future__ import annotations

import argparse
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys
from pathlib import Path

INCLUDE = re.compile(r'^#include "(.+\.(?:cpp|cc))"\s*$')
SOURCE_SUFFIXES = (".cpp", ".cc")


def batch_commands(build: Path, root: Path) -> dict[str, list[str]]:
    """Maps each source (relative to the root) to the compile command of its unit."""
    commands: dict[str, list[str]] = {}
    for entry in json.loads((build / "compile_commands.json").read_text()):
        unit = Path(entry["file"])
        args = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
        if "batches" in unit.parts:
            for line in unit.read_text().splitlines():
                m = INCLUDE.match(line)
                if m:
                    commands.setdefault(m.group(1), args_for(args, unit, root / m.group(1)))
        else:
            try:
                rel = str(unit.resolve().relative_to(root.resolve()))
            except ValueError:
                continue
            commands.setdefault(rel, args)
    return commands


def args_for(args: list[str], unit: Path, source: Path) -> list[str]:
    out: list[str] = []
    skip = False
    for a in args:
        if skip:
            skip = False
            continue
        if a == "-o":
            skip = True
            continue
        if a == "-c" or a == str(unit):
            continue
        out.append(a)
    return out + ["-fsyntax-only", str(source)]


def changed_sources(root: Path, depth: int) -> list[str]:
    try:
        count = subprocess.run(["git", "-C", str(root), "rev-list", "--count", "HEAD"],
                               capture_output=True, text=True, check=True).stdout.strip()
        depth = min(depth, int(count) - 1)
        if depth <= 0:
            return []
        out = subprocess.run(["git", "-C", str(root), "diff", "--name-only", "--diff-filter=AM",
                              f"HEAD~{depth}", "HEAD"], capture_output=True, text=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError, ValueError):
        print("check-standalone: no git history here; nothing checked")
        return []
    return [f for f in out.split() if f.endswith(SOURCE_SUFFIXES) and f.startswith(("src/", "tests/"))]


def compile_alone(command: list[str], cwd: str) -> tuple[bool, str]:
    # The component's precompiled header stays: the non-unity builds use it too.
    proc = subprocess.run(command, cwd=cwd, capture_output=True, text=True)
    return proc.returncode == 0, proc.stderr


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("root")
    ap.add_argument("files", nargs="*")
    ap.add_argument("--depth", type=int, default=int(os.environ.get("VERIDED_STANDALONE_DEPTH", "40")))
    ap.add_argument("--all", action="store_true")
    opts = ap.parse_args()
    build, root = Path(opts.build).resolve(), Path(opts.root).resolve()
    commands = batch_commands(build, root)
    wanted = sorted(commands) if opts.all else (opts.files or changed_sources(root, opts.depth))
    todo = [(f, commands[f]) for f in wanted if f in commands]
    failures: list[tuple[str, str]] = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        results = pool.map(lambda item: (item[0], compile_alone(item[1], str(build))), todo)
        for name, (ok, err) in results:
            if not ok:
                failures.append((name, err))
    for name, err in failures:
        print(f"== {name} does not compile on its own:\n{err}", file=sys.stderr)
    print(f"check-standalone: {len(todo)} sources checked, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
