"""Timing shared by the Python benchmarks (imported by name: a script's folder is on the path)."""
import time


def best_of(function, rounds=5):
    """The shortest wall time, in seconds, of `rounds` calls of `function`."""
    times = []
    for _ in range(rounds):
        started = time.perf_counter()
        function()
        times.append(time.perf_counter() - started)
    return min(times)
