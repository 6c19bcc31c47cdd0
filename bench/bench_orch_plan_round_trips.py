"""Composed plans, delegation messages and recomposition results from Python: 10,000
from_json/to_json round trips of each, side by side in one run with json.loads/json.dumps
of the same texts. Goal: each record class at least 1.5x json's round trip.

Run with the package on the path (PYTHONPATH=build/release/python). Prints microseconds
per round trip, best of BENCH_RUNS rounds; fails when a round trip changes the text.
"""

import json
import os
import sys
import time

from verided._verided import (
    OrchComposedEdge,
    OrchComposedNode,
    OrchComposedPlan,
    OrchDelegationMessage,
    OrchRecompositionAction,
    OrchRecompositionResult,
)

ROUNDS = int(os.environ.get("BENCH_ROUNDS", "10000"))
RUNS = int(os.environ.get("BENCH_RUNS", "3"))


def samples():
    nodes = [OrchComposedNode(f"n{i}", i, f"step {i} of the report", optional=i % 2 == 0) for i in range(6)]
    edges = [OrchComposedEdge(f"n{i}", f"n{i + 1}", "data" if i % 2 else "completion") for i in range(5)]
    plan = OrchComposedPlan("quarterly report", nodes, edges)
    message = OrchDelegationMessage("summarise the findings", ["report", "audience", "tone"], "high",
                                    "2026-01-01T00:00:00Z")
    A = OrchRecompositionAction
    result = OrchRecompositionResult("replace", "swap the failing fetcher", [
        A.retry_node("n1"), A.replace_node("n2", "fetch from mirror", ["http", "cache"]),
        A.add_node("verify", ["check"], ["n2"]), A.skip_node("n4", "optional"),
    ])
    return [(type(plan), plan.to_json()), (type(message), message.to_json()), (type(result), result.to_json())]


def best(fn):
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times) / ROUNDS * 1e6


def main():
    ok = True
    for cls, text in samples():
        def native():
            for _ in range(ROUNDS):
                cls.from_json(text).to_json()

        def python():
            for _ in range(ROUNDS):
                json.dumps(json.loads(text), separators=(",", ":"), ensure_ascii=False)

        if cls.from_json(text).to_json() != text:
            print(f"{cls.__name__}: round trip changed the text", file=sys.stderr)
            ok = False
        n, p = best(native), best(python)
        print(f"{cls.__name__:26s} native {n:7.2f} us  json {p:7.2f} us  ratio {p / n:5.2f}x (goal >= 1.5x)")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
