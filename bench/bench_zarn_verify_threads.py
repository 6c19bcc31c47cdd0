"""`ZarnGovernanceEngine.verify_action` from Python, on one thread and on eight, beside a dict
allow-list answering the same question.

The organisation and envelopes are those of bench_zarn_engine (20 departments of 25 roles,
each head and every fifth role with a role envelope, so most calls compose a two-level
chain). One pass calls `verify_action(role, "read", {"transaction_amount": 10})` for every
role PASSES times; the anchor is a dict of role address to the set of allowed actions, asked
the same (role, "read") questions, a floor no engine can reach. Each round times both sides
on one thread, then on THREADS threads sharing one engine (each thread doing a whole pass);
the rounds alternate the sides, and the figures are the medians of BENCH_RUNS rounds (5 when
unset). Goals: at most 5 us a call on one thread, and eight threads at least 4x one.
"""

import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import bench_zarn_engine as org_bench  # noqa: E402

import verided._verided as native  # noqa: E402
from timing import on_threads  # noqa: E402

RUNS = int(os.environ.get("BENCH_RUNS", "5"))
THREADS = int(os.environ.get("BENCH_THREADS", "8"))
PASSES = 8
GOAL_US = 5.0
GOAL_SCALING = 4.0


def calls():
    out = []
    for d in range(1, org_bench.DEPARTMENTS + 1):
        out.append(f"D{d}-R1")
        out += [f"D{d}-R1-R{r}" for r in range(2, org_bench.ROLES + 1)]
    return out


def timed(work):
    start = time.perf_counter()
    work()
    return time.perf_counter() - start


def main() -> int:
    engine = native.ZarnGovernanceEngine(__import__("json").dumps(org_bench.organisation()))
    for doc in org_bench.envelopes(engine):
        engine.set_role_envelope(doc)
    addresses = calls()
    context = {"transaction_amount": 10}
    first = engine.verify_action(addresses[0], "read", context)
    allowed = {a: frozenset({"read", "write"}) for a in addresses}

    def verify_pass():
        verify = engine.verify_action
        for _ in range(PASSES):
            for address in addresses:
                verify(address, "read", context)

    def dict_pass():
        for _ in range(PASSES):
            for address in addresses:
                "read" in allowed[address]  # noqa: B015

    n = PASSES * len(addresses)
    ours_1, ours_n, dict_1, dict_n = [], [], [], []
    for _ in range(RUNS):
        ours_1.append(timed(verify_pass))
        dict_1.append(timed(dict_pass))
        ours_n.append(on_threads(THREADS, lambda _: verify_pass()))
        dict_n.append(on_threads(THREADS, lambda _: dict_pass()))
    med = statistics.median
    o1, on, d1, dn = n / med(ours_1), THREADS * n / med(ours_n), n / med(dict_1), THREADS * n / med(dict_n)
    per_call_us = 1e6 / o1
    scaling = on / o1
    print(f"verify_action from Python: {n} calls a pass ({len(addresses)} roles), zone {first.zone}, "
          f"medians of {RUNS} interleaved rounds")
    print(f"  verided   1 thread {o1:11.0f}/s ({per_call_us:5.2f} us a call)   {THREADS} threads {on:11.0f}/s"
          f"   {THREADS} threads / 1 = {scaling:.2f}x")
    print(f"  dict      1 thread {d1:11.0f}/s                      {THREADS} threads {dn:11.0f}/s"
          f"   {THREADS} threads / 1 = {dn / d1:.2f}x")
    print(f"  verided / dict: 1 thread {o1 / d1:.3f}, {THREADS} threads {on / dn:.3f}")
    met = per_call_us <= GOAL_US and scaling >= GOAL_SCALING
    print(f"  goal (<= {GOAL_US:g} us a call, {THREADS} threads >= {GOAL_SCALING:g}x one) " + ("met" if met else "NOT met"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
