"""A blocking call through the database framework's bridge beside the same operation awaited
directly, on PostgreSQL and on SQLite: an express read by key of one row, awaited one
after another inside one task on the owning runtime, then called through VantorExpressSync
from a plain thread (no offload: the runtime has no worker, the caller runs it in place).
Beside them, the same call from inside another runtime, which offloads each call to a
helper thread of its own. Each side runs several rounds and the best one counts. Goal: the
bridged rate at least 0.9 of the direct one.

Runs the native driver bench_vantor_sync_bridge from $BUILD (default build/release). The
PostgreSQL URL comes from VERIDED_TEST_PG_URL (default
postgres://postgres@127.0.0.1:5432/test); the calls per round from
BENCH_SYNC_BRIDGE_CALLS (default 20000) and the rounds from BENCH_SYNC_BRIDGE_ROUNDS
(default 5).
"""

import os
import subprocess
import sys
import tempfile

BUILD = os.environ.get("BUILD", "build/release")
DRIVER = os.path.join(BUILD, "bench", "bench_vantor_sync_bridge")
PG_URL = os.environ.get("VERIDED_TEST_PG_URL", "postgres://postgres@127.0.0.1:5432/test")
CALLS = os.environ.get("BENCH_SYNC_BRIDGE_CALLS", "20000")
ROUNDS = os.environ.get("BENCH_SYNC_BRIDGE_ROUNDS", "5")
GOAL = 0.9


def run(label, url):
    out = subprocess.run([DRIVER, url, CALLS, ROUNDS], capture_output=True, text=True, timeout=1800)
    if out.returncode != 0:
        print(f"{label}: FAILED\n{out.stderr}", file=sys.stderr)
        return False
    _, n, direct, bridged, offloaded = out.stdout.split()
    direct, bridged, offloaded = float(direct), float(bridged), float(offloaded)
    ratio = bridged / direct
    print(f"{label:8s} read by key ({n} calls): direct {direct:8.0f}/s  bridged {bridged:8.0f}/s  "
          f"ratio {ratio:.2f} (goal {GOAL})  [offloaded from inside a runtime {offloaded:8.0f}/s]")
    return ratio >= GOAL


def main():
    results = [run("postgres", PG_URL)]
    with tempfile.TemporaryDirectory() as tmp:
        results.append(run("sqlite", "sqlite://" + os.path.join(tmp, "sync_bridge.db") + "?mode=rwc"))
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
