"""Building chain workflows of 10,000 and 100,000 nodes with the native builder.

Runs bench_build from $BUILD (default build/release), which fills a builder with an N-node
chain and builds it (best of N runs each), and prints the times and how they scale.
"""

import os
import subprocess
import sys

RUNS = int(os.environ.get("BENCH_RUNS", "5"))
SIZES = [10_000, 100_000]
BUDGET_MS = 50.0  # for the 10,000-node build


def main():
    build = os.environ.get("BUILD", "build/release")
    driver = os.path.join(build, "bench", "bench_build")
    if not os.path.exists(driver):
        print(f"bench_build: {driver} not built", file=sys.stderr)
        return 1
    out = subprocess.run([driver, str(RUNS)] + [str(n) for n in SIZES], check=True,
                         capture_output=True, text=True).stdout
    rows = {}
    for line in out.splitlines():
        n, fill, build_ms = line.split()
        rows[int(n)] = (float(fill), float(build_ms))
    print(f"chain workflows, best of {RUNS}")
    for n in SIZES:
        fill, build_ms = rows[n]
        print(f"{n:>7} nodes: fill builder {fill:8.2f} ms, build {build_ms:8.2f} ms "
              f"({build_ms * 1000 / n:.2f} us/node)")
    small, large = rows[SIZES[0]][1], rows[SIZES[1]][1]
    print(f"scaling 100k/10k: {large / small:.1f}x for 10x the nodes")
    verdict = "within" if small < BUDGET_MS else "OVER"
    print(f"10,000-node build {verdict} the {BUDGET_MS:.0f} ms budget")
    return 0


if __name__ == "__main__":
    sys.exit(main())
