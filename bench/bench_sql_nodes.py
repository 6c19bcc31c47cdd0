"""SQLQueryNode inserts and selects per second on PostgreSQL and on SQLite, side by side in
one run with a raw libpq loop and a raw sqlite3 loop that send the same statements.

Each figure runs the node on a pool of one connection (opened by DatabaseConnectionNode, one
execution after another, every row converted to values) and the raw loop on one connection
with the statements prepared once; each side's best of ten rounds counts, the sides taking
turns at going first. The goal is at least 0.7 of the raw
rate. Beside them, the same loop straight through the driver layer's pool shows how much of
the gap is the node's and how much the layer's. PostgreSQL runs twice: as configured, where every insert waits for the WAL flush, and
with synchronous_commit off for both sides, where the node's own cost shows.

Runs the native driver bench_sql_nodes from $BUILD (default build/release). The PostgreSQL URL
comes from VERIDED_TEST_PG_URL (default postgres://postgres@127.0.0.1:5432/test); the number
of operations per figure from BENCH_SQL_NODES_OPS (default 5000).
"""

import os
import subprocess
import sys
import tempfile

BUILD = os.environ.get("BUILD", "build/release")
DRIVER = os.path.join(BUILD, "bench", "bench_sql_nodes")
PG_URL = os.environ.get("VERIDED_TEST_PG_URL", "postgres://postgres@127.0.0.1:5432/test")
OPS = os.environ.get("BENCH_SQL_NODES_OPS", "5000")
GOAL = 0.7


def with_query(url, param):
    return url + ("&" if "?" in url else "?") + param


def run(label, url):
    out = subprocess.run([DRIVER, url, OPS], capture_output=True, text=True, timeout=1800)
    if out.returncode != 0:
        print(f"{label}: FAILED\n{out.stderr}", file=sys.stderr)
        return False
    ok = True
    for line in out.stdout.splitlines():
        figure, n, node, layer, raw = line.split()
        node, layer, raw = float(node), float(layer), float(raw)
        ratio = node / raw
        ok = ok and ratio >= GOAL
        print(f"{label:9s} {figure:7s} {n} ops a round: SQLQueryNode {node:9.0f}/s  raw {raw:9.0f}/s  "
              f"ratio {ratio:.2f} (goal {GOAL})  [driver layer alone {layer:9.0f}/s, node/layer {node / layer:.2f}]")
    return ok


def main():
    results = [run("postgres", PG_URL),
               run("pg-nosync", with_query(PG_URL, "options=-csynchronous_commit%3Doff"))]
    with tempfile.TemporaryDirectory() as tmp:
        results.append(run("sqlite", "sqlite://" + os.path.join(tmp, "nodes.db") + "?mode=rwc"))
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
