"""CircuitBreakerRegistry from Python: can_execute / record_success / record_failure cycles
from THREADS threads over AGENTS agents, side by side in one run with a pure-Python registry
(a dict of breakers under one threading.Lock, the same state table: Closed counts failures
and trips at the threshold, Open waits its duration, HalfOpen admits a bounded number of
probes and closes after enough successes). Goal: the native registry at least 2x.

Run with the package on the path (PYTHONPATH=build/release/python). Prints cycles per
second, best of BENCH_RUNS rounds.
"""

import os
import threading
import time

from verided._verided import CircuitBreakerConfig, CircuitBreakerRegistry

THREADS = int(os.environ.get("BENCH_THREADS", "8"))
AGENTS = int(os.environ.get("BENCH_AGENTS", "64"))
CYCLES = int(os.environ.get("BENCH_CYCLES", "20000"))  # per thread
RUNS = int(os.environ.get("BENCH_RUNS", "3"))
FAILURE_EVERY = 7  # one failed call in seven: breakers trip now and then


class PyBreaker:
    def __init__(self, failure_threshold=5, success_threshold=2, open_secs=0.0, half_open_max=1):
        self.failure_threshold, self.success_threshold = failure_threshold, success_threshold
        self.open_secs, self.half_open_max = open_secs, half_open_max
        self.state, self.failures, self.successes, self.opened_at, self.probes = "Closed", 0, 0, 0.0, 0

    def can_execute(self, now):
        if self.state == "Open":
            if now - self.opened_at < self.open_secs:
                return False
            self.state, self.successes, self.probes = "HalfOpen", 0, 0
        if self.state == "HalfOpen":
            if self.probes >= self.half_open_max:
                return False
            self.probes += 1
        return True

    def record_success(self):
        if self.state == "HalfOpen":
            self.probes = max(0, self.probes - 1)
            self.successes += 1
            if self.successes >= self.success_threshold:
                self.state, self.failures = "Closed", 0
        else:
            self.failures = 0

    def record_failure(self, now):
        if self.state == "HalfOpen" or self.failures + 1 >= self.failure_threshold:
            self.state, self.opened_at, self.failures = "Open", now, 0
        else:
            self.failures += 1


class PyRegistry:
    def __init__(self):
        self.breakers, self.lock = {}, threading.Lock()

    def _breaker(self, agent):
        breaker = self.breakers.get(agent)
        if breaker is None:
            breaker = self.breakers[agent] = PyBreaker()
        return breaker

    def can_execute(self, agent):
        with self.lock:
            return self._breaker(agent).can_execute(time.monotonic())

    def record_success(self, agent):
        with self.lock:
            self._breaker(agent).record_success()

    def record_failure(self, agent):
        with self.lock:
            self._breaker(agent).record_failure(time.monotonic())


def drive(registry, index, agents):
    for i in range(CYCLES):
        agent = agents[(index * 31 + i) % AGENTS]
        if registry.can_execute(agent):
            if i % FAILURE_EVERY == 0:
                registry.record_failure(agent)
            else:
                registry.record_success(agent)


def rate(make):
    agents = [f"agent-{n}" for n in range(AGENTS)]
    best = 0.0
    for _ in range(RUNS):
        registry = make()
        threads = [threading.Thread(target=drive, args=(registry, t, agents)) for t in range(THREADS)]
        start = time.perf_counter()
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        best = max(best, THREADS * CYCLES / (time.perf_counter() - start))
    return best


def main():
    config = CircuitBreakerConfig(failure_threshold=5, success_threshold=2, open_duration_secs=0,
                                  half_open_max_calls=1)
    native = rate(lambda: CircuitBreakerRegistry(config))
    python = rate(PyRegistry)
    print(f"CircuitBreakerRegistry, {THREADS} threads x {AGENTS} agents: native {native:,.0f} cycles/s, "
          f"pure Python {python:,.0f} cycles/s, {native / python:.2f}x (goal >= 2x)")


if __name__ == "__main__":
    main()
