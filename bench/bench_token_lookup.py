"""TokenManager.validate of opaque tokens from Python with 100 and with 100,000 tokens stored:
random bearers that were never issued (the look-up an unauthenticated caller can make) and
stored ones. The manager finds a token by its store's digest index, so the time per call
should not grow with the store. Prints microseconds per call for each size, best of
BENCH_RUNS rounds, and the ratio of the large store to the small one.
Goal: the 100,000-token store within 2x of the 100-token one for both kinds of bearer.

Run with the package on the path (PYTHONPATH=build/release/python).
"""

import os
import secrets
import sys
import timeit

from verided import TokenManager

RUNS = int(os.environ.get("BENCH_RUNS", "5"))
CALLS = 20000
SIZES = (100, 100_000)
GOAL = 2.0
SECRET = "bench-secret-of-at-least-32-bytes-long!!"


def filled(size):
    manager = TokenManager({"secret": SECRET})
    stored = [manager.create_opaque({"subject": f"user-{i}"})["value"] for i in range(size)]
    return manager, stored


def per_call_us(manager, tokens, expected):
    assert all(manager.validate(t)["status"] == expected for t in tokens[:10])
    n = len(tokens)
    i = iter(range(10**12))
    best = min(timeit.repeat(lambda: manager.validate(tokens[next(i) % n]), number=CALLS, repeat=RUNS))
    return best / CALLS * 1e6


def main():
    random_bearers = [secrets.token_hex(32) for _ in range(1000)]
    times = {}
    for size in SIZES:
        manager, stored = filled(size)
        times[size] = (per_call_us(manager, random_bearers, "invalid"),
                       per_call_us(manager, stored[:: max(1, size // 1000)], "valid"))
    print(f"us per validate, best of {RUNS} rounds of {CALLS} calls")
    ok = True
    for kind, index in (("random bearer", 0), ("stored token", 1)):
        small, large = times[SIZES[0]][index], times[SIZES[1]][index]
        ratio = large / small
        met = ratio <= GOAL
        ok = ok and met
        print(f"{kind:<14} {SIZES[0]:>7} stored {small:8.2f}   {SIZES[1]:>7} stored {large:8.2f}   "
              f"x {ratio:5.2f} (goal <= {GOAL}x: {'met' if met else 'MISSED'})")
    print("every goal met" if ok else "a goal was MISSED")
    return 0


if __name__ == "__main__":
    sys.exit(main())
