"""The express data API per second against raw loops in the same run: create (insert, key,
read-back), read by key with the read cache off, read by key from the cache, and a 100-row
list, on PostgreSQL and SQLite. The raw loops send the same statements through libpq or the
SQLite C API, prepared once; the same statements through the driver layer's pool alone show
how much of a gap is the framework's own. Each figure is the best of several rounds, the
sides taking turns at going first, so that no side gets the quieter moments of a shared
machine. Goals: express at least 0.8 of raw; a cache hit at least 10x an uncached read.

Runs the native driver bench_vantor_express from $BUILD (default build/release). The
PostgreSQL URL comes from VERIDED_TEST_PG_URL (default postgres://postgres@127.0.0.1:5432/test),
the operations per figure from BENCH_VANTOR_EXPRESS_OPS (default 2000), the rounds from
BENCH_VANTOR_EXPRESS_ROUNDS (default 5).
"""

import os
import subprocess
import sys
import tempfile

BUILD = os.environ.get("BUILD", "build/release")
DRIVER = os.path.join(BUILD, "bench", "bench_vantor_express")
PG_URL = os.environ.get("VERIDED_TEST_PG_URL", "postgres://postgres@127.0.0.1:5432/test")
OPS = os.environ.get("BENCH_VANTOR_EXPRESS_OPS", "2000")
ROUNDS = os.environ.get("BENCH_VANTOR_EXPRESS_ROUNDS", "5")
GOALS = {"create": 0.8, "read": 0.8, "list100": 0.8, "read_cached": 10.0}


def run(label, url):
    out = subprocess.run([DRIVER, url, OPS, ROUNDS], capture_output=True, text=True, timeout=1800)
    if out.returncode != 0:
        print(f"{label}: FAILED\n{out.stderr}", file=sys.stderr)
        return False
    ok = True
    for line in out.stdout.splitlines():
        figure, n, express, base, *layer = line.split()
        express, base = float(express), float(base)
        ratio = express / base
        goal = GOALS[figure]
        ok = ok and ratio >= goal
        against = "uncached read" if figure == "read_cached" else "raw"
        beside = ""
        if layer:
            layer = float(layer[0])
            beside = f"  [driver layer alone {layer:10.1f}/s, express/layer {express / layer:5.2f}]"
        print(f"{label:8s} {figure:12s} {n:>6s}: express {express:10.1f}/s  {against} {base:10.1f}/s  "
              f"ratio {ratio:6.2f} (goal >= {goal}){beside}")
    return ok


def main():
    ok = run("postgres", PG_URL)
    with tempfile.TemporaryDirectory() as tmp:
        ok = run("sqlite", f"sqlite:{tmp}/bench.db?mode=rwc") and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
