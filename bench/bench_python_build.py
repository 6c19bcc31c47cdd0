"""Building and running a 10,000-node chain from Python against a plain asyncio runner.

The verided side fills a `WorkflowBuilder` with a chain of `JSONTransformNode`s (an empty
path: each node hands its "data" on as "result", wired to the next node's "data"), builds it
and runs it once with `Runtime.execute`, a dict passed in at the head. The asyncio side makes
its task list (levels and incoming ports, a coroutine and configuration per node) and runs
it with the engine bench's runner: 10,000 awaited coroutines, one level after another,
passing the dict along. Both sides are timed per round, interleaved; the figures are the
medians of BENCH_RUNS rounds (15 when unset), so a shared machine's bursts fall on both
sides alike. Goal: build + execute >= 5x the asyncio runner.
"""

import asyncio
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import bench_engine  # noqa: E402

import verided  # noqa: E402

RUNS = int(os.environ.get("BENCH_RUNS", "15"))
NODES = 10_000
GOAL_RATIO = 5.0
PAYLOAD = {"order": 17, "lines": [{"sku": "a-1", "qty": 2}, {"sku": "b-7", "qty": 1}]}


def build_chain(registry, n):
    config = {"expression": ""}
    b = verided.WorkflowBuilder()
    b.add_node("JSONTransformNode", "n0", config)
    for i in range(1, n):
        b.add_node("JSONTransformNode", f"n{i}", config)
        b.connect(f"n{i - 1}", "result", f"n{i}", "data")
    return b.build(registry)


def verided_round(registry, runtime, n):
    start = time.perf_counter()
    wf = build_chain(registry, n)
    built = time.perf_counter()
    result = runtime.execute(wf, {"data": PAYLOAD})
    done = time.perf_counter()
    assert result["metadata"]["nodes_executed"] == n
    assert result["results"][f"n{n - 1}"]["result"] == PAYLOAD
    return built - start, done - built


async def transform(inputs):
    # What the node does with an empty path: the data, unchanged, as its result.
    return {"result": inputs["data"]}


async def run_chain(levels, incoming, nodes, inputs):
    outputs = {}

    async def execute(node):
        gathered = dict(inputs) if node not in incoming else {}
        for src, src_key, key in incoming.get(node, ()):
            out = outputs.get(src)
            if out is not None and src_key in out:
                gathered[key] = out[src_key]
        step, config = nodes[node]
        outputs[node] = await step({**config, **gathered})

    for level in levels:
        await asyncio.gather(*(execute(n) for n in level))
    return outputs


def asyncio_task_list(n):
    levels, _ = bench_engine.python_shape("chain", n)
    incoming = {i: [(i - 1, "result", "data")] for i in range(1, n)}
    nodes = [(transform, {"expression": ""}) for _ in range(n)]
    return levels, incoming, nodes


def asyncio_round(n):
    start = time.perf_counter()
    task_list = asyncio_task_list(n)
    listed = time.perf_counter()
    outputs = asyncio.run(run_chain(*task_list, {"data": PAYLOAD}))
    done = time.perf_counter()
    assert outputs[n - 1]["result"] == PAYLOAD
    return listed - start, done - listed


def main():
    registry = verided.NodeRegistry()
    runtime = verided.Runtime(registry)
    verided_round(registry, runtime, 100)  # warm-up: types looked up, workers started
    ours, theirs = [], []
    for _ in range(RUNS):
        ours.append(verided_round(registry, runtime, NODES))
        theirs.append(asyncio_round(NODES))

    def median_ms(rows, column):
        return statistics.median(row[column] if column is not None else sum(row) for row in rows) * 1000.0

    build_ms, exec_ms, total_ms = (median_ms(ours, c) for c in (0, 1, None))
    list_ms, run_ms, aio_ms = (median_ms(theirs, c) for c in (0, 1, None))
    ratio = aio_ms / total_ms
    print(f"{NODES}-node chain, medians of {RUNS} interleaved rounds")
    print(f"  verided: build {build_ms:7.2f} ms  execute {exec_ms:7.2f} ms  total {total_ms:7.2f} ms")
    print(f"  asyncio: list  {list_ms:7.2f} ms  run     {run_ms:7.2f} ms  total {aio_ms:7.2f} ms")
    print(f"  {ratio:.1f}x asyncio; goal (>= {GOAL_RATIO:g}x) " + ("met" if ratio >= GOAL_RATIO else "NOT met"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
