"""Statement building of the database framework for a 20-field model (insert, read by key,
filtered list with three conditions, an order and a limit) against the time PostgreSQL
takes to execute the same statements over loopback on one pooled connection. Goal: building
takes under 0.05 of the execution time.

Runs the native driver bench_vantor_build from $BUILD (default build/release). The
PostgreSQL URL comes from VERIDED_TEST_PG_URL (default postgres://postgres@127.0.0.1:5432/test),
the number of statements per figure from BENCH_VANTOR_BUILD_OPS (default 5000).
"""

import os
import subprocess
import sys

BUILD = os.environ.get("BUILD", "build/release")
DRIVER = os.path.join(BUILD, "bench", "bench_vantor_build")
PG_URL = os.environ.get("VERIDED_TEST_PG_URL", "postgres://postgres@127.0.0.1:5432/test")
OPS = os.environ.get("BENCH_VANTOR_BUILD_OPS", "5000")
GOAL = 0.05


def main():
    out = subprocess.run([DRIVER, PG_URL, OPS], capture_output=True, text=True, timeout=1800)
    if out.returncode != 0:
        print(f"FAILED\n{out.stderr}", file=sys.stderr)
        return 1
    ok = True
    for line in out.stdout.splitlines():
        statement, n, build, execute = line.split()
        build, execute = float(build), float(execute)
        ratio = build / execute
        ok = ok and ratio < GOAL
        print(f"{statement:14s} {n:>6s}: build {build:8.2f} us  execute {execute:8.2f} us  "
              f"ratio {ratio:.4f} (goal < {GOAL})")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
