"""Task claims per second of the SQL task queue: 8 workers, each on its own pool, claim and
complete every task of one queue on PostgreSQL (10,000 tasks) and on a SQLite file (1,000
tasks), checking that no task is claimed twice or lost.

Runs the native driver bench_task_queue from $BUILD (default build/release). The PostgreSQL
URL comes from VERIDED_TEST_PG_URL (default postgres://postgres@127.0.0.1:5432/test).
"""

import os
import subprocess
import sys
import tempfile

BUILD = os.environ.get("BUILD", "build/release")
DRIVER = os.path.join(BUILD, "bench", "bench_task_queue")
PG_URL = os.environ.get("VERIDED_TEST_PG_URL", "postgres://postgres@127.0.0.1:5432/test")
PG_TASKS = os.environ.get("BENCH_TQ_PG_TASKS", "10000")
SQLITE_TASKS = os.environ.get("BENCH_TQ_SQLITE_TASKS", "1000")


def run(label, url, tasks):
    out = subprocess.run([DRIVER, url, tasks, "8"], capture_output=True, text=True, timeout=1800)
    if out.returncode != 0:
        print(f"{label}: FAILED\n{out.stderr}", file=sys.stderr)
        return False
    n, workers, secs, rate = out.stdout.split()
    print(f"{label:10s} {n} tasks, {workers} workers: {float(secs):.2f} s, {float(rate):.0f} claims/s")
    return True


def main():
    ok = run("postgres", PG_URL, PG_TASKS)
    with tempfile.TemporaryDirectory() as tmp:
        ok = run("sqlite", "sqlite://" + os.path.join(tmp, "q.db") + "?mode=rwc", SQLITE_TASKS) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
