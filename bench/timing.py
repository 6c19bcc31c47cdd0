"""Timing shared by the Python benchmarks (imported by name: a script's folder is on the path),
and the side-by-side line of the benchmarks that run a scikit-learn counterpart."""
import threading
import time


def best_of(function, rounds=5):
    """The shortest wall time, in seconds, of `rounds` calls of `function`."""
    times = []
    for _ in range(rounds):
        started = time.perf_counter()
        function()
        times.append(time.perf_counter() - started)
    return min(times)


def timed(function):
    """The wall time, in seconds, of one call of `function`, and what it returned."""
    started = time.perf_counter()
    out = function()
    return time.perf_counter() - started, out


def on_threads(n, work):
    """The wall time of `n` threads, each running `work(i)` once with its index, started
    together at a barrier."""
    barrier = threading.Barrier(n + 1)

    def body(i):
        barrier.wait()
        work(i)

    threads = [threading.Thread(target=body, args=(i,)) for i in range(n)]
    for t in threads:
        t.start()
    barrier.wait()
    started = time.perf_counter()
    for t in threads:
        t.join()
    return time.perf_counter() - started


def agree(ours, theirs):
    """The largest difference of two results, relative where the reference exceeds 1; inf when
    their shapes differ."""
    import numpy as np  # only the scikit-learn comparisons need it

    ours, theirs = np.asarray(ours, dtype=float), np.asarray(theirs, dtype=float)
    if ours.shape != theirs.shape:
        return float("inf")
    return float(np.max(np.abs(ours - theirs) / np.maximum(1.0, np.abs(theirs)))) if ours.size else 0.0


def side_by_side(name, a, b, similarity, width):
    """Prints one class's three times for each side, their ratio and the agreement of results."""
    ratio = sum(a) / max(sum(b), 1e-12)
    agree_text = "-" if similarity is None else f"{similarity:.1e}"
    print(f"{name:<{width}} ours {a[0]:8.4f} {a[1]:8.4f} {a[2]:8.4f}   sklearn {b[0]:8.4f} {b[1]:8.4f} {b[2]:8.4f}"
          f"   x {ratio:6.2f}   agree {agree_text}", flush=True)
