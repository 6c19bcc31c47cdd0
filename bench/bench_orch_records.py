"""Orchestration records and the MCP tool-policy bridge from Python.

1. OrchRecompositionResult: N from_json/to_json round trips, side by side in one run with
   json.loads/json.dumps of the same text. Goal: the native round trip at least 1.5x faster.
2. OrchZarnMcpBridge.evaluate_tool_call from 8 Python threads against a pure-Python
   evaluator of the same rules (default deny, clearance, first financial key, limit and
   projected day). Goal: at least 2x.

Run with the package on the path (PYTHONPATH=build/release/python). Prints microseconds per
operation, best of BENCH_RUNS rounds; fails when the two evaluators disagree.
"""

import json
import os
import sys
import threading
import time

from verided._verided import OrchAgentContext, OrchRecompositionAction, OrchRecompositionResult, OrchZarnMcpBridge

ROUND_TRIPS = int(os.environ.get("BENCH_ROUND_TRIPS", "10000"))
CALLS = int(os.environ.get("BENCH_CALLS", "20000"))
RUNS = int(os.environ.get("BENCH_RUNS", "3"))
THREADS = 8
LEVELS = {"public": 0, "restricted": 1, "confidential": 2, "secret": 3, "top_secret": 4}
KEYS = ("amount", "cost", "price", "total", "value", "fee", "charge", "transaction_amount")


def best(fn):
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def recomposition_text():
    actions = [OrchRecompositionAction.replace_node(f"n{i}", "fetch the pages again", ["web", "http"])
               for i in range(4)] + [OrchRecompositionAction.skip_node("n9", "flaky upstream")]
    return OrchRecompositionResult("replace", "swap the failing fetchers", actions).to_json()


def bench_round_trips():
    text = recomposition_text()
    native = best(lambda: [OrchRecompositionResult.from_json(text).to_json() for _ in range(ROUND_TRIPS)])
    plain = best(lambda: [json.dumps(json.loads(text)) for _ in range(ROUND_TRIPS)])
    print(f"OrchRecompositionResult round trip: {native / ROUND_TRIPS * 1e6:.2f} us, "
          f"json.loads/dumps {plain / ROUND_TRIPS * 1e6:.2f} us, ratio {plain / native:.2f}x")


class PyBridge:
    def __init__(self):
        self.policies = {}

    def evaluate(self, tool, args_json, clearance, daily):
        args = json.loads(args_json)
        policy = self.policies.get(tool)
        if policy is None:
            return 3
        level, limit = policy
        if LEVELS[clearance] < level:
            return 3
        if limit is None:
            return 0
        if not isinstance(args, dict):
            return 2
        amount = None
        for key in KEYS:
            if key in args:
                value = args[key]
                if not isinstance(value, (int, float)) or isinstance(value, bool):
                    return 3
                if amount is None:
                    amount = float(value)
        if amount is None:
            return 0
        if amount < 0:
            return 3
        if amount > limit or daily + amount > limit:
            return 2
        return 1 if amount >= 0.8 * limit or daily + amount >= 0.8 * limit else 0


CASES = [("pay", '{"amount": 85, "memo": "x"}'), ("pay", '{"cost": 10}'), ("read", '{}'), ("nope", '{}')]


def run_threads(work):
    threads = [threading.Thread(target=work) for _ in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def bench_bridge():
    bridge = OrchZarnMcpBridge()
    bridge.register_tool_policy("pay", "restricted", 100.0)
    bridge.register_tool_policy("read", "public")
    py = PyBridge()
    py.policies = {"pay": (1, 100.0), "read": (0, None)}
    context = OrchAgentContext("secret", 5.0)
    for tool, args in CASES:
        if bridge.evaluate_tool_call(tool, args, context).severity != py.evaluate(tool, args, "secret", 5.0):
            sys.exit(f"evaluators disagree on {tool} {args}")
    per_thread = CALLS // THREADS

    def native_work():
        for i in range(per_thread):
            tool, args = CASES[i % 4]
            bridge.evaluate_tool_call(tool, args, context)

    def python_work():
        for i in range(per_thread):
            tool, args = CASES[i % 4]
            py.evaluate(tool, args, "secret", 5.0)

    native = best(lambda: run_threads(native_work))
    plain = best(lambda: run_threads(python_work))
    calls = per_thread * THREADS
    print(f"evaluate_tool_call x{THREADS} threads: {native / calls * 1e6:.2f} us, "
          f"pure Python {plain / calls * 1e6:.2f} us, ratio {plain / native:.2f}x")


if __name__ == "__main__":
    bench_round_trips()
    bench_bridge()
