"""One blocking call into the runtime from a plain thread, against the same task awaited
directly inside one task on the runtime: a task that returns at once, one that hops once
through the runtime's queue, and one that waits on a short timer. The first two measure the
blocking call's own cost (the calling thread drives such tasks itself); the timer shows a
task that goes on among the workers. No goal: the figures say what a blocking call costs.

Runs the native driver bench_runtime from $BUILD (default build/release) with
BENCH_RUNTIME_CALLS calls per shape (default 200000) and BENCH_THREADS workers (default 4).
"""

import os
import subprocess
import sys

BUILD = os.environ.get("BUILD", "build/release")
DRIVER = os.path.join(BUILD, "bench", "bench_runtime")
CALLS = os.environ.get("BENCH_RUNTIME_CALLS", "200000")


def main():
    out = subprocess.run([DRIVER, CALLS], capture_output=True, text=True, timeout=1800)
    if out.returncode != 0:
        print(f"bench_runtime: FAILED\n{out.stderr}", file=sys.stderr)
        return 1
    print("one blocking call from a plain thread vs the same task awaited on the runtime")
    for line in out.stdout.splitlines():
        shape, n, blocking, direct = line.split()
        blocking, direct = float(blocking), float(direct)
        print(f"  {shape:6s} {n:>7s} calls: blocking {blocking:12.1f}/s ({1e6 / blocking:6.2f} us)  "
              f"direct {direct:12.1f}/s ({1e6 / direct:6.2f} us)  ratio {blocking / direct:5.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
