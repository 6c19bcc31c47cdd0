"""Per-node cost of a run from Python against the native engine and a pure-Python asyncio runner.

Runs no-op workflows of two shapes (a 2,000-node chain and one level of 1,000 nodes) through
`verided.Runtime.execute`, timing the whole call including the result dictionary, then the same
shapes through bench_engine from $BUILD (default build/release), the engine alone, and through
the asyncio runner of bench/bench_engine.py. Goal: from Python >= 12x the asyncio runner and at
most 2x the native engine's per-node cost. Best of BENCH_RUNS runs (100 when unset): with fewer,
the best run of a 1,000-node level still varies by half between invocations on a shared machine.
"""


import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import bench_engine  # noqa: E402

import verided  # noqa: E402

RUNS = int(os.environ.get("BENCH_RUNS", "100"))
SHAPES = [("chain", 2_000), ("wide", 1_000)]
GOAL_RATIO = 12.0
GOAL_NATIVE_FACTOR = 2.0


def workflow(registry, shape, n):
    b = verided.WorkflowBuilder()
    for i in range(n):
        b.add_node("NoOpNode", f"n{i}")
        if shape == "chain" and i:
            b.connect(f"n{i - 1}", "data", f"n{i}", "data")
    return b.build(registry)


def verided_best(runtime, wf, n):
    result = runtime.execute(wf)  # warm-up: the workflow's facts are worked out once
    assert result["metadata"]["nodes_executed"] == n
    best = float("inf")
    for _ in range(RUNS):
        start = time.perf_counter()
        runtime.execute(wf)
        best = min(best, time.perf_counter() - start)
    return best * 1000.0


def asyncio_best(shape, n):
    bench_engine.RUNS = RUNS  # the same number of runs as the other columns
    return bench_engine.python_best(shape, n)


def native_best(build):
    driver = os.path.join(build, "bench", "bench_engine")
    if not os.path.exists(driver):
        return None
    args = [driver, str(RUNS)] + [f"{s}:{n}" for s, n in SHAPES]
    env = dict(os.environ, BENCH_THREADS=str(os.cpu_count() or 4))
    out = subprocess.run(args, check=True, capture_output=True, text=True, env=env).stdout
    native = {}
    for line in out.splitlines():
        shape, n, best_ms, _ = line.split()
        native[(shape, int(n))] = float(best_ms)
    return native


def main():
    registry = verided.NodeRegistry()
    # As the native driver runs: no cap on concurrent nodes, one worker per processor.
    runtime = verided.Runtime(registry, verided.RuntimeConfig(max_concurrent_nodes=1 << 20))
    native = native_best(os.environ.get("BUILD", "build/release"))
    print(f"no-op workflows, best of {RUNS}: Runtime.execute from Python vs native engine vs asyncio runner")
    ok = True
    for shape, n in SHAPES:
        py_ms = verided_best(runtime, workflow(registry, shape, n), n)
        aio_ms = asyncio_best(shape, n)
        ratio = aio_ms / py_ms
        line = (f"{shape:>5} {n:>6} nodes: python {py_ms:8.2f} ms ({py_ms * 1000.0 / n:5.2f} us/node)   "
                f"asyncio {aio_ms:8.2f} ms ({aio_ms * 1000.0 / n:5.2f} us/node)   {ratio:5.1f}x")
        ok = ok and ratio >= GOAL_RATIO
        if native is not None:
            c_ms = native[(shape, n)]
            factor = py_ms / c_ms
            ok = ok and factor <= GOAL_NATIVE_FACTOR
            line += f"   native {c_ms:7.2f} ms ({c_ms * 1000.0 / n:5.2f} us/node, python {factor:4.2f}x of it)"
        print(line)
    print(f"goal (>= {GOAL_RATIO:g}x asyncio, <= {GOAL_NATIVE_FACTOR:g}x native) " + ("met" if ok else "NOT met"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
