"""The generated List node per second on PostgreSQL and on SQLite, each run a one-node
workflow on the engine reading a filtered page of 20 rows and its total, side by side in one
run with a raw libpq loop and a raw sqlite3 loop that send the same two statements prepared
once. Goal: at least 0.7 of the raw rate. Beside it, the node's execute awaited alone (no
engine) shows how much of the gap is the node's and how much the workflow run's.

Runs the native driver bench_vantor_list_node from $BUILD (default build/release). The
PostgreSQL URL comes from VERIDED_TEST_PG_URL (default postgres://postgres@127.0.0.1:5432/test);
the number of runs per figure from BENCH_VANTOR_LIST_RUNS (default 3000).
"""

import os
import subprocess
import sys
import tempfile

BUILD = os.environ.get("BUILD", "build/release")
DRIVER = os.path.join(BUILD, "bench", "bench_vantor_list_node")
PG_URL = os.environ.get("VERIDED_TEST_PG_URL", "postgres://postgres@127.0.0.1:5432/test")
RUNS = os.environ.get("BENCH_VANTOR_LIST_RUNS", "3000")
GOAL = 0.7


def run(label, url):
    out = subprocess.run([DRIVER, url, RUNS], capture_output=True, text=True, timeout=1800)
    if out.returncode != 0:
        print(f"{label}: FAILED\n{out.stderr}", file=sys.stderr)
        return False
    ok = True
    for line in out.stdout.splitlines():
        figure, n, node, body, raw = line.split()
        ratio = float(node) / float(raw)
        ok = ok and ratio >= GOAL
        print(f"{label:8s} {figure:10s} {n:>6s}: workflow {float(node):9.0f}/s  raw {float(raw):9.0f}/s  "
              f"ratio {ratio:.2f} (goal {GOAL})  [execute alone {float(body):9.0f}/s, "
              f"ratio {float(body) / float(raw):.2f}]")
    return ok


def main():
    results = [run("postgres", PG_URL)]
    with tempfile.TemporaryDirectory() as tmp:
        results.append(run("sqlite", "sqlite://" + os.path.join(tmp, "vantor_list.db") + "?mode=rwc"))
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
