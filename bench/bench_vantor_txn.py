"""A transaction of model creates per second on PostgreSQL and on SQLite: the database
framework's transaction (begin, 1,000 VantorTransaction::create calls of a six-column model,
commit) side by side in one run with a raw libpq loop and a raw sqlite3 loop that send the
same INSERT text, prepared once, between BEGIN and COMMIT, on one connection kept for the run
(the SQLite one with the engine's session settings). Every side gets its rows ready-made
before its clock starts. Beside them, the same statements through the driver layer's
transaction alone show how much of the gap is the framework's and how much the layer's; the
framework's own steps of one create of a model the transaction has bound already (the
record checked against the INSERT planned by the first create, its values checked and
bound) are timed apart without I/O. The whole transaction runs as
one task on the runtime; each side runs several rounds, the sides taking turns at going
first, and the best one counts. Goal: at least 0.8 of the raw rate.

Runs the native driver bench_vantor_txn from $BUILD (default build/release). The PostgreSQL
URL comes from VERIDED_TEST_PG_URL (default postgres://postgres@127.0.0.1:5432/test); the
creates per transaction from BENCH_VANTOR_TXN_CREATES (default 1000) and the rounds from
BENCH_VANTOR_TXN_ROUNDS (default 7).
"""

import os
import subprocess
import sys
import tempfile

BUILD = os.environ.get("BUILD", "build/release")
DRIVER = os.path.join(BUILD, "bench", "bench_vantor_txn")
PG_URL = os.environ.get("VERIDED_TEST_PG_URL", "postgres://postgres@127.0.0.1:5432/test")
CREATES = os.environ.get("BENCH_VANTOR_TXN_CREATES", "1000")
ROUNDS = os.environ.get("BENCH_VANTOR_TXN_ROUNDS", "7")
GOAL = 0.8


def run(label, url):
    out = subprocess.run([DRIVER, url, CREATES, ROUNDS], capture_output=True, text=True, timeout=1800)
    if out.returncode != 0:
        print(f"{label}: FAILED\n{out.stderr}", file=sys.stderr)
        return False
    ok = True
    for line in out.stdout.splitlines():
        if line.startswith("steps "):
            _, n, us = line.split()
            print(f"{label:8s} framework steps of one create without I/O: {float(us):.2f} us")
            continue
        figure, n, framework, layer, raw = line.split()
        framework, layer, raw = float(framework), float(layer), float(raw)
        ratio = framework / raw
        ok = ok and ratio >= GOAL
        print(f"{label:8s} {figure} ({n} per transaction): framework {framework:9.0f}/s  raw {raw:9.0f}/s  "
              f"ratio {ratio:.2f} (goal {GOAL})  [driver layer alone {layer:9.0f}/s, "
              f"framework/layer {framework / layer:.2f}]")
    return ok


def main():
    results = [run("postgres", PG_URL)]
    with tempfile.TemporaryDirectory() as tmp:
        results.append(run("sqlite", "sqlite://" + os.path.join(tmp, "vantor_txn.db") + "?mode=rwc"))
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
