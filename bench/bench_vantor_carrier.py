"""The caller clearance carrier: an express read by key as a blocking call from a plain thread
that holds a clearance (the runtime carries the caller's verdict to every worker that runs a
step), against the same read awaited directly on the runtime, on PostgreSQL and SQLite.
Goal: the blocking call at least 0.9 of the direct await. The same blocking call without any
clearance is shown beside them: the difference between the two blocking figures is the
carrier's own cost, the rest that of the blocking call.

Runs the native driver bench_vantor_carrier from $BUILD (default build/release). The
PostgreSQL URL comes from VERIDED_TEST_PG_URL (default postgres://postgres@127.0.0.1:5432/test),
the reads per figure from BENCH_VANTOR_CARRIER_OPS (default 6000).
"""

import os
import subprocess
import sys
import tempfile

BUILD = os.environ.get("BUILD", "build/release")
DRIVER = os.path.join(BUILD, "bench", "bench_vantor_carrier")
PG_URL = os.environ.get("VERIDED_TEST_PG_URL", "postgres://postgres@127.0.0.1:5432/test")
OPS = os.environ.get("BENCH_VANTOR_CARRIER_OPS", "6000")
GOAL = 0.9


def run(label, url):
    out = subprocess.run([DRIVER, url, OPS], capture_output=True, text=True, timeout=1800)
    if out.returncode != 0:
        print(f"{label}: FAILED\n{out.stderr}", file=sys.stderr)
        return False
    figure, n, carrier, direct, bare = out.stdout.split()
    carrier, direct, bare = float(carrier), float(direct), float(bare)
    ratio = carrier / direct
    print(f"{label:8s} {figure} {n:>6s}: blocking {carrier:10.1f}/s  direct {direct:10.1f}/s  "
          f"ratio {ratio:6.2f} (goal >= {GOAL});  blocking without clearance {bare:10.1f}/s "
          f"(carrier/bare {carrier / bare:5.2f})")
    return ratio >= GOAL


def main():
    ok = run("postgres", PG_URL)
    with tempfile.TemporaryDirectory() as tmp:
        ok = run("sqlite", f"sqlite:{tmp}/bench.db?mode=rwc") and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
