"""BudgetTracker and UnifiedBudgetTracker from Python: reserve/record pairs from 8 Python
threads, side by side in one run with a pure-Python tracker doing the same bookkeeping
under a threading.Lock. Goal: the native trackers at least 2x the pure-Python ones.

Run with the package on the path (PYTHONPATH=build/release/python). Prints microseconds
per pair, best of BENCH_RUNS rounds; fails when an amount was lost.
"""

import os
import sys
import threading
import time

from verided._verided import BudgetTracker, UnifiedBudgetTracker

THREADS = 8
PAIRS = int(os.environ.get("BENCH_PAIRS", "50000"))
RUNS = int(os.environ.get("BENCH_RUNS", "3"))
INPUT_MICRO_PER_TOKEN, OUTPUT_MICRO_PER_TOKEN = 5, 15  # the trackers' default pricing


class PyBudgetTracker:
    """What BudgetTracker does, in Python: one lock around the three amounts."""

    def __init__(self, allocated):
        self.allocated, self.reserved, self.committed = allocated, 0, 0
        self.lock = threading.Lock()

    def reserve(self, amount):
        with self.lock:
            if self.reserved + self.committed + amount > self.allocated:
                raise RuntimeError("budget exceeded")
            self.reserved += amount

    def record(self, reserved, actual):
        with self.lock:
            self.reserved -= reserved
            self.committed += actual


class PyUnifiedTracker(PyBudgetTracker):
    """What UnifiedBudgetTracker does, in Python: the envelope plus the per-request costs; a
    recorded usage commits its cost and leaves the reservations alone, as the native one does."""

    def __init__(self, allocated):
        super().__init__(allocated)
        self.prompt = self.completion = self.requests = self.cost = 0

    def try_reserve(self, amount):
        try:
            self.reserve(amount)
            return True
        except RuntimeError:
            return False

    def record_usage(self, model, prompt_tokens, completion_tokens):
        cost = prompt_tokens * INPUT_MICRO_PER_TOKEN + completion_tokens * OUTPUT_MICRO_PER_TOKEN
        with self.lock:
            self.prompt += prompt_tokens
            self.completion += completion_tokens
            self.requests += 1
            self.cost += cost
            self.committed += cost  # the envelope's reservations stay as they are
        return (model, prompt_tokens, completion_tokens, cost)


def budget_pairs(tracker):
    reserve, record = tracker.reserve, tracker.record
    for _ in range(PAIRS):
        reserve(10)
        record(10, 7)


def unified_pairs(tracker):
    reserve, record_usage = tracker.try_reserve if isinstance(tracker, PyUnifiedTracker) else tracker.reserve, \
        tracker.record_usage
    for _ in range(PAIRS):
        reserve(150)
        record_usage("gpt-4o", 100, 50)


def timed(work, tracker):
    threads = [threading.Thread(target=work, args=(tracker,)) for _ in range(THREADS)]
    start = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return (time.perf_counter() - start) / (THREADS * PAIRS) * 1e6


def best(work, make):
    return min(timed(work, make()) for _ in range(RUNS))


def main():
    big = 10 ** 15
    native_budget = best(budget_pairs, lambda: BudgetTracker(big))
    python_budget = best(budget_pairs, lambda: PyBudgetTracker(big))
    native_unified = best(unified_pairs, lambda: UnifiedBudgetTracker(big))
    python_unified = best(unified_pairs, lambda: PyUnifiedTracker(big))

    exact = True
    check = BudgetTracker(big)
    budget_pairs_threads = [threading.Thread(target=budget_pairs, args=(check,)) for _ in range(THREADS)]
    for t in budget_pairs_threads:
        t.start()
    for t in budget_pairs_threads:
        t.join()
    exact &= (check.reserved_microdollars, check.committed_microdollars) == (0, THREADS * PAIRS * 7)
    unified = UnifiedBudgetTracker(big)
    unified_threads = [threading.Thread(target=unified_pairs, args=(unified,)) for _ in range(THREADS)]
    for t in unified_threads:
        t.start()
    for t in unified_threads:
        t.join()
    snap = unified.snapshot()
    exact &= (snap.request_count, snap.budget_reserved, snap.budget_committed) == \
        (THREADS * PAIRS, THREADS * PAIRS * 150, THREADS * PAIRS * 1250)

    print(f"budget trackers from Python ({THREADS} threads x {PAIRS} reserve/record pairs, best of {RUNS})")
    print(f"  BudgetTracker:        {native_budget:.3f} us per pair; pure Python + Lock {python_budget:.3f} us "
          f"({python_budget / native_budget:.2f}x, goal >= 2x)")
    print(f"  UnifiedBudgetTracker: {native_unified:.3f} us per pair; pure Python + Lock {python_unified:.3f} us "
          f"({python_unified / native_unified:.2f}x, goal >= 2x)")
    print("  amounts exact" if exact else "  AMOUNTS LOST")
    return 0 if exact else 1


if __name__ == "__main__":
    sys.exit(main())
