"""Times governance bookkeeping from 8 Python threads: OrchGovernanceBudgetTracker
.record_consumption, OrchAuditTrail.record and OrchAccountabilityTracker.record_action, beside
a pure-Python class doing the same bookkeeping (UUID parsing, a UTC timestamp, a record appended,
totals in microdollars) under threading.Lock. Sides take turns over several rounds; the best
round of each is printed. The goal is a speed-up of at least 2x. The run fails when a record
was lost.
"""
import datetime
import os
import sys
import threading
import uuid
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / os.environ.get("BUILD", "build/release") / "python"))

from timing import on_threads  # noqa: E402
from verided._verided import (OrchAccountabilityOutcome, OrchAccountabilityTracker, OrchAuditEventType,  # noqa: E402
                              OrchAuditTrail, OrchGovernanceBudgetTracker)

THREADS = 8


class PyBookkeeping:
    """The same three operations in Python, one lock over all state."""

    def __init__(self, budget_usd):
        self.lock = threading.Lock()
        self.allocated = round(budget_usd * 1_000_000)
        self.consumed = 0
        self.budget_events = []
        self.audit = []
        self.actions = []

    def record_consumption(self, dimension, amount_usd, agent_id=None):
        agent = uuid.UUID(agent_id) if agent_id is not None else None
        micro = round(amount_usd * 1_000_000)
        with self.lock:
            if self.consumed + micro > self.allocated:
                return False
            self.consumed += micro
            self.budget_events.append((dimension, micro, datetime.datetime.now(datetime.timezone.utc), agent))
            return True

    def record(self, event_type, action, context_json="{}", agent_id=None):
        agent = uuid.UUID(agent_id) if agent_id is not None else None
        entry = (uuid.uuid4(), datetime.datetime.now(datetime.timezone.utc), event_type, agent, action, context_json)
        with self.lock:
            self.audit.append(entry)
        return entry

    def record_action(self, address, agent_id, action, outcome):
        agent = uuid.UUID(agent_id)
        entry = (outcome, address, action, agent, datetime.datetime.now(datetime.timezone.utc))
        with self.lock:
            self.actions.append(entry)


def native_round(each):
    budget, trail, tracker = OrchGovernanceBudgetTracker(1e9), OrchAuditTrail(), OrchAccountabilityTracker()
    kind, ok = OrchAuditEventType("governance_decision"), OrchAccountabilityOutcome("success")
    agents = [str(uuid.uuid4()) for _ in range(THREADS)]

    def work(i, n):
        agent = agents[i]
        for _ in range(n):
            budget.record_consumption("financial", 0.001, agent)
            trail.record(kind, "act", "{}", agent)
            tracker.record_action("D1-R1", agent, "act", ok)

    elapsed = on_threads(THREADS, lambda i: work(i, each))
    exact = len(budget.events()) == trail.len() == tracker.record_count() == THREADS * each
    return elapsed, exact


def python_round(each):
    books = PyBookkeeping(1e9)
    agents = [str(uuid.uuid4()) for _ in range(THREADS)]

    def work(i, n):
        agent = agents[i]
        for _ in range(n):
            books.record_consumption("financial", 0.001, agent)
            books.record("governance_decision", "act", "{}", agent)
            books.record_action("D1-R1", agent, "act", "success")

    elapsed = on_threads(THREADS, lambda i: work(i, each))
    exact = len(books.budget_events) == len(books.audit) == len(books.actions) == THREADS * each
    return elapsed, exact


def main() -> int:
    each = int(sys.argv[1]) if len(sys.argv) > 1 else 20000
    rounds = 5
    native, python, exact = [], [], True
    for _ in range(rounds):
        t, ok = native_round(each)
        native.append(t)
        exact &= ok
        t, ok = python_round(each)
        python.append(t)
        exact &= ok
    ops = THREADS * each * 3
    best_native, best_python = min(native), min(python)
    print(f"governance bookkeeping ({THREADS} threads x {each} rounds of 3 calls, best of {rounds})")
    print(f"  native components: {best_native * 1e9 / ops:.0f} ns per call")
    print(f"  pure Python + Lock: {best_python * 1e9 / ops:.0f} ns per call")
    print(f"  speed-up: {best_python / best_native:.2f}x (goal >= 2x)")
    return 0 if exact else 1


if __name__ == "__main__":
    sys.exit(main())
