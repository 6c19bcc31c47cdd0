"""The workflow-core classes' per-call cost from Python, beside pure-Python equivalents.

  - a trivial bound method (`Workflow.node_count()`) against a Python method returning a field;
  - `Runtime.execute` of a 10-node no-op chain against a small asyncio runner doing what the
    engine does per node (levels, permits, input gathering, outputs and durations), driven on
    one persistent event loop.

The 1,000-key dict through a ValueMap and back is measured by bench_frame.py.
Prints nanoseconds or microseconds per call, best of BENCH_RUNS rounds.
Goals: the trivial method under 1 us, the 10-node run under 100 us.
"""

import asyncio
import os
import sys
import time
import timeit

import verided

RUNS = int(os.environ.get("BENCH_RUNS", "5"))


class PyWorkflow:
    def __init__(self, nodes):
        self.nodes = nodes

    def node_count(self):
        return self.nodes


async def noop(inputs):
    return inputs


async def run_levels(levels, incoming, permits, inputs):
    outputs, durations = {}, {}
    sem = asyncio.Semaphore(permits)

    async def execute(node):
        gathered = dict(inputs) if not incoming.get(node) else {}
        for src, key in incoming.get(node, ()):
            out = outputs.get(src)
            if out is not None and key in out:
                gathered[key] = out[key]
        async with sem:
            start = time.perf_counter()
            outputs[node] = await noop(gathered)
            durations[node] = (time.perf_counter() - start) * 1000.0

    for level in levels:
        await asyncio.gather(*(execute(n) for n in level))
    return {"results": outputs, "metadata": {"node_durations_ms": durations}}


def best_ns(fn, number):
    return min(timeit.repeat(fn, number=number, repeat=RUNS)) / number * 1e9


def main():
    registry = verided.NodeRegistry()
    chain = verided.WorkflowBuilder()
    for i in range(10):
        chain.add_node("NoOpNode", f"n{i}")
        if i:
            chain.connect(f"n{i - 1}", "data", f"n{i}", "data")
    workflow = chain.build(registry)
    runtime = verided.Runtime(registry)

    plain = PyWorkflow(10)
    levels = [[i] for i in range(10)]
    incoming = {i: [(i - 1, "data")] for i in range(1, 10)}
    loop = asyncio.new_event_loop()

    rows = [
        ("trivial method call", "ns", best_ns(workflow.node_count, 1_000_000), best_ns(plain.node_count, 1_000_000)),
        ("Runtime.execute, 10-node no-op chain", "us",
         best_ns(lambda: runtime.execute(workflow, {"data": 1}), 2_000) / 1000.0,
         best_ns(lambda: loop.run_until_complete(run_levels(levels, incoming, 1 << 20, {"data": 1})), 2_000) / 1000.0),
    ]
    loop.close()
    print(f"{'case':40} {'native':>12} {'pure Python':>12} {'ratio':>7}")
    for name, unit, n, p in rows:
        print(f"{name:40} {n:9.0f} {unit:2} {p:9.0f} {unit:2} {n / p:7.2f}")
    method_ok = rows[0][2] < 1000.0
    run_ok = rows[1][2] < 100.0
    print(f"goals: trivial method < 1 us {'met' if method_ok else 'NOT met'}; "
          f"10-node run < 100 us {'met' if run_ok else 'NOT met'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
