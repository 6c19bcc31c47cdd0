"""Per-node overhead of the execution engine against a pure-Python asyncio runner.

Runs bench_engine from $BUILD (default build/release) on no-op workflows of three shapes (a
1,000-node chain, a 10,000-node chain and one level of 1,000 nodes) and runs the same graph
shapes through a small asyncio runner that does what the engine does per node (gather its
inputs from upstream outputs, take a permit, await the node, record outputs and duration),
then prints both side by side. Goal: <= 10 us per node and >= 20x the Python runner.
"""

import asyncio
import os
import subprocess
import sys
import time

RUNS = int(os.environ.get("BENCH_RUNS", "5"))
SHAPES = [("chain", 1_000), ("chain", 10_000), ("wide", 1_000)]
GOAL_US = 10.0
GOAL_RATIO = 20.0


async def noop(inputs):
    return inputs


async def run_levels(levels, incoming, permits):
    outputs, durations = {}, {}
    sem = asyncio.Semaphore(permits)

    async def execute(node):
        inputs = {}
        for src, key in incoming.get(node, ()):
            out = outputs.get(src)
            if out is not None and key in out:
                inputs[key] = out[key]
        async with sem:
            start = time.perf_counter()
            result = await noop(inputs)
            outputs[node] = result
            durations[node] = time.perf_counter() - start

    for level in levels:
        await asyncio.gather(*(execute(n) for n in level))
    return outputs


def python_shape(shape, n):
    if shape == "chain":
        return [[i] for i in range(n)], {i: [(i - 1, "x")] for i in range(1, n)}
    return [list(range(n))], {}


def python_best(shape, n):
    levels, incoming = python_shape(shape, n)
    best = float("inf")
    for _ in range(RUNS):
        start = time.perf_counter()
        asyncio.run(run_levels(levels, incoming, 1 << 20))
        best = min(best, time.perf_counter() - start)
    return best * 1000.0


def main():
    build = os.environ.get("BUILD", "build/release")
    driver = os.path.join(build, "bench", "bench_engine")
    if not os.path.exists(driver):
        print(f"bench_engine: {driver} not built", file=sys.stderr)
        return 1
    args = [driver, str(RUNS)] + [f"{s}:{n}" for s, n in SHAPES]
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    native = {}
    for line in out.splitlines():
        shape, n, best_ms, _ = line.split()
        native[(shape, int(n))] = float(best_ms)
    print(f"no-op workflows, best of {RUNS}: native engine vs pure-Python asyncio runner")
    ok = True
    for shape, n in SHAPES:
        c_ms = native[(shape, n)]
        py_ms = python_best(shape, n)
        c_us = c_ms * 1000.0 / n
        ratio = py_ms / c_ms if c_ms > 0 else float("inf")
        ok = ok and c_us <= GOAL_US and ratio >= GOAL_RATIO
        print(f"{shape:>5} {n:>6} nodes: engine {c_ms:9.2f} ms ({c_us:6.2f} us/node)   "
              f"asyncio {py_ms:9.2f} ms ({py_ms * 1000.0 / n:6.2f} us/node)   {ratio:6.1f}x")
    print("goal (<= 10 us/node and >= 20x) " + ("met" if ok else "NOT met"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
