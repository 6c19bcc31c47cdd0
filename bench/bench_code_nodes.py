"""A trivial EmbeddedPythonNode execution beside a bare spawn of `python3 -c pass`.

Runs a one-node workflow through `verided.Runtime.execute` whose EmbeddedPythonNode assigns
one variable and hands it back (wrapper file, interpreter child, JSON in and out, file
removed), and, interleaved with it, `subprocess.run(["python3", "-c", "pass"])` with its
output captured, the same interpreter found on the same search path. Prints the median and
the best of BENCH_RUNS runs (30 when unset) of each and the ratio of the medians against the
goal: the node's run within 1.3x the bare spawn.
"""

import os
import shutil
import statistics
import subprocess
import time

import verided

RUNS = int(os.environ.get("BENCH_RUNS", "30"))
GOAL = 1.3


def timed(fn):
    start = time.perf_counter()
    fn()
    return (time.perf_counter() - start) * 1000


def main():
    registry = verided.NodeRegistry()
    builder = verided.WorkflowBuilder()
    builder.add_node("EmbeddedPythonNode", "py", {})
    workflow = builder.build(registry)
    runtime = verided.Runtime(registry)
    inputs = {"code": "y = x + 1", "output_vars": ["y"], "inputs": {"x": 1}}

    def node_run():
        out = runtime.execute(workflow, inputs)["results"]["py"]
        assert out["outputs"] == {"y": 2}, out

    def bare_spawn():
        subprocess.run(["python3", "-c", "pass"], check=True, capture_output=True)

    node_run()
    bare_spawn()
    node_ms, bare_ms = [], []
    for _ in range(RUNS):
        node_ms.append(timed(node_run))
        bare_ms.append(timed(bare_spawn))
    node_median, bare_median = statistics.median(node_ms), statistics.median(bare_ms)
    ratio = node_median / bare_median
    print(f"python3 on the search path: {shutil.which('python3')}")
    print(f"EmbeddedPythonNode run: median {node_median:.1f} ms, best {min(node_ms):.1f} ms")
    print(f"bare python3 -c pass:   median {bare_median:.1f} ms, best {min(bare_ms):.1f} ms")
    print(f"node / bare spawn: {ratio:.2f}x (goal <= {GOAL}x): {'met' if ratio <= GOAL else 'NOT met'}")


if __name__ == "__main__":
    main()
