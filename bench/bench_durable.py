"""Checkpoint writes and task claims per second through the durable stores, side by side
with a raw libpq / sqlite3 loop that sends the same statements (prepared once) in the same
run, on PostgreSQL and on a SQLite file. The goal is at least 0.7 of the raw rate.

PostgreSQL runs twice: as configured, where every commit waits for the WAL flush, and with
synchronous_commit off for both sides, where the driver's own cost shows. It also has a
figure for 8 concurrent writers (8 pooled connections against 8 raw connections).

Runs the native driver bench_durable from $BUILD (default build/release). The PostgreSQL URL
comes from VERIDED_TEST_PG_URL (default postgres://postgres@127.0.0.1:5432/test); the number
of operations per figure from BENCH_DURABLE_OPS (default 2000).
"""

import os
import subprocess
import sys
import tempfile

BUILD = os.environ.get("BUILD", "build/release")
DRIVER = os.path.join(BUILD, "bench", "bench_durable")
PG_URL = os.environ.get("VERIDED_TEST_PG_URL", "postgres://postgres@127.0.0.1:5432/test")
OPS = os.environ.get("BENCH_DURABLE_OPS", "2000")


def run(label, url, *extra):
    out = subprocess.run([DRIVER, url, OPS, *extra], capture_output=True, text=True, timeout=1800)
    if out.returncode != 0:
        print(f"{label}: FAILED\n{out.stderr}", file=sys.stderr)
        return False
    for line in out.stdout.splitlines():
        figure, n, store, raw = line.split()
        store, raw = float(store), float(raw)
        print(f"{label:9s} {figure:30s} {n} ops: store {store:9.0f}/s  raw {raw:9.0f}/s  "
              f"ratio {store / raw:.2f}")
    return True


def main():
    ok = run("postgres", PG_URL)
    # The same without waiting for the WAL flush at each commit: the driver's own cost.
    ok = run("pg-nosync", PG_URL, "nosync") and ok
    with tempfile.TemporaryDirectory() as tmp:
        ok = run("sqlite", "sqlite://" + os.path.join(tmp, "durable.db") + "?mode=rwc") and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
