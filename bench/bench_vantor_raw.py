"""The database framework's raw SQL per second (execute_raw of a one-row SELECT and of an
INSERT) and a 1M-row stream, on PostgreSQL and on SQLite, side by side in one run with a raw
libpq loop and a raw sqlite3 loop that send the same statements prepared once.

The framework runs on a pool of one connection, every row converted to values, each
one-row loop as one task on the runtime (as an application's coroutine sends them); the stream
reads in batches of 1000 with the same statements on both sides (PostgreSQL through a
cursor, SQLite paging by key), the framework's batches in the form the Python stream reads
(one table of values per batch, its keys shared by the rows). Beside them, the same statements straight through the
driver layer's pool show how much of the gap is the framework's and how much the layer's.
Goals: at least 0.8 of the raw rate for the
statements, 0.7 for the stream.

Runs the native driver bench_vantor_raw from $BUILD (default build/release). The PostgreSQL
URL comes from VERIDED_TEST_PG_URL (default postgres://postgres@127.0.0.1:5432/test); the
number of statements per figure from BENCH_VANTOR_RAW_OPS (default 5000) and the stream's
rows from BENCH_VANTOR_STREAM_ROWS (default 1000000); every figure is each side's best of
BENCH_VANTOR_RAW_ROUNDS rounds (default 5), the sides taking turns at going first.
"""

import os
import subprocess
import sys
import tempfile

BUILD = os.environ.get("BUILD", "build/release")
DRIVER = os.path.join(BUILD, "bench", "bench_vantor_raw")
PG_URL = os.environ.get("VERIDED_TEST_PG_URL", "postgres://postgres@127.0.0.1:5432/test")
OPS = os.environ.get("BENCH_VANTOR_RAW_OPS", "5000")
ROWS = os.environ.get("BENCH_VANTOR_STREAM_ROWS", "1000000")
ROUNDS = os.environ.get("BENCH_VANTOR_RAW_ROUNDS", "5")
GOALS = {"select_one_row": 0.8, "insert": 0.8, "stream": 0.7}


def run(label, url):
    out = subprocess.run([DRIVER, url, OPS, ROWS, ROUNDS], capture_output=True, text=True, timeout=1800)
    if out.returncode != 0:
        print(f"{label}: FAILED\n{out.stderr}", file=sys.stderr)
        return False
    ok = True
    for line in out.stdout.splitlines():
        figure, n, framework, layer, raw = line.split()
        framework, layer, raw = float(framework), float(layer), float(raw)
        ratio = framework / raw
        goal = GOALS.get(figure, 0.8)
        ok = ok and ratio >= goal
        print(f"{label:8s} {figure:15s} {n:>8s}: execute_raw {framework:10.0f}/s  raw {raw:10.0f}/s  "
              f"ratio {ratio:.2f} (goal {goal})  [driver layer alone {layer:10.0f}/s, "
              f"framework/layer {framework / layer:.2f}]")
    return ok


def main():
    results = [run("postgres", PG_URL)]
    with tempfile.TemporaryDirectory() as tmp:
        results.append(run("sqlite", "sqlite://" + os.path.join(tmp, "vantor_raw.db") + "?mode=rwc"))
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
