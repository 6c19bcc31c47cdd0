"""Reading planning records: composed plans and recomposition results into typed records.

Generates 10,000 deterministic texts (half composed plans with their nodes and edges, half
recomposition results with actions of every kind), times Python's json.loads over all of
them (best of N, the dictionaries Python gets are untyped) and runs the native driver
(bench_planning_records from $BUILD, default build/release), which reads the same texts
into ComposedPlan and RecompositionResult records with the record reader, then prints both
times and the ratio.
"""

import gc
import json
import os
import random
import subprocess
import sys
import tempfile
import time

RUNS = int(os.environ.get("BENCH_RUNS", "7"))
COUNT = int(os.environ.get("BENCH_TEXTS", "10000"))

WORDS = ["fetch", "summarise", "the", "quarterly", "report", "sources", "draft", "review",
         "café", "données", "東京", "quote\"d", "tab\tbed"]
CAPS = ["search", "http", "llm", "sql", "python", "vision"]


def sentence(rng, lo, hi):
    return " ".join(rng.choice(WORDS) for _ in range(rng.randint(lo, hi)))


def composed_plan(rng, i):
    n = rng.randint(3, 8)
    nodes = [{"node_id": f"node_{k}", "subtask_index": k, "description": sentence(rng, 4, 12),
              "optional": rng.random() < 0.2} for k in range(n)]
    edges = [{"from": f"node_{k}", "to": f"node_{k + 1}",
              "edge_type": rng.choice(["data_dependency", "completion_dependency"])}
             for k in range(n - 1)]
    return {"name": f"plan {i}: " + sentence(rng, 2, 5), "nodes": nodes, "edges": edges}


def action(rng):
    kind = rng.randrange(6)
    node = f"node_{rng.randint(0, 9)}"
    if kind == 0:
        return {"type": "retry_node", "node_id": node}
    if kind == 1:
        return {"type": "replace_node", "old_node_id": node, "new_description": sentence(rng, 3, 8),
                "new_capabilities": rng.sample(CAPS, rng.randint(0, 3))}
    if kind == 2:
        return {"type": "skip_node", "node_id": node, "reason": sentence(rng, 3, 8)}
    if kind == 3:
        return {"type": "add_node", "description": sentence(rng, 3, 8),
                "capabilities": rng.sample(CAPS, rng.randint(1, 3)),
                "depends_on": [f"node_{k}" for k in range(rng.randint(0, 3))]}
    if kind == 4:
        return {"type": "remove_node", "node_id": node}
    return {"type": "abort_plan", "reason": sentence(rng, 3, 8)}


def recomposition(rng):
    return {"strategy": rng.choice(["RETRY", "REPLACE", "SKIP", "RESTRUCTURE", "ABORT"]),
            "description": sentence(rng, 5, 15),
            "actions": [action(rng) for _ in range(rng.randint(1, 5))]}


def generate():
    rng = random.Random(20250601)
    texts = []
    for i in range(COUNT):
        if i % 2 == 0:
            texts.append(("P", json.dumps(composed_plan(rng, i), ensure_ascii=False, separators=(",", ":"))))
        else:
            texts.append(("R", json.dumps(recomposition(rng), ensure_ascii=False, separators=(",", ":"))))
    return texts


def time_loads(texts):
    best = float("inf")
    for _ in range(RUNS):
        start = time.perf_counter()
        for _, t in texts:
            json.loads(t)
        best = min(best, time.perf_counter() - start)
    return best


def main():
    build = os.environ.get("BUILD", "build/release")
    driver = os.path.join(build, "bench", "bench_planning_records")
    if not os.path.exists(driver):
        print(f"bench_planning_records: {driver} not built", file=sys.stderr)
        return 1
    texts = generate()
    nbytes = sum(len(t.encode()) for _, t in texts)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "records.txt")
        with open(path, "w", encoding="utf-8") as f:
            for kind, t in texts:
                f.write(f"{kind} {t}\n")
        best_py = time_loads(texts)
        gc.disable()
        try:
            best_py_nogc = time_loads(texts)
        finally:
            gc.enable()
        out = subprocess.run([driver, path, str(RUNS)], check=True, capture_output=True,
                             text=True).stdout.split()
    best_native, read = float(out[0]), int(out[1])
    assert read == len(texts), (read, len(texts))
    mb = nbytes / 1e6
    print(f"texts: {len(texts)} ({mb:.1f} MB), best of {RUNS}")
    print(f"python json.loads        : {best_py * 1000:8.2f} ms  ({mb / best_py:7.1f} MB/s)")
    print(f"  (gc disabled)          : {best_py_nogc * 1000:8.2f} ms  ({mb / best_py_nogc:7.1f} MB/s)")
    print(f"verided typed records    : {best_native * 1000:8.2f} ms  ({mb / best_native:7.1f} MB/s)")
    print(f"ratio (json.loads / native): {best_py / best_native:.2f}x, "
          f"{best_py_nogc / best_native:.2f}x with Python's gc disabled")
    return 0


if __name__ == "__main__":
    sys.exit(main())
