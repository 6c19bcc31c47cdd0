"""The binding frame's per-call cost: a trivial bound method, and a 1,000-key dict
converted to a ValueMap and back, each beside the same work done in pure Python.

Needs the test module _frametest (built with the tests). Prints nanoseconds per call,
best of BENCH_RUNS rounds.
"""

import os
import sys
import timeit

RUNS = int(os.environ.get("BENCH_RUNS", "5"))

try:
    import _frametest as ft
except ImportError:
    print("bench_frame: _frametest is not built (configure with the tests); skipped")
    sys.exit(0)


class PyCounter:
    def __init__(self, value):
        self.value = value

    def peek(self):
        return self.value


def py_map_roundtrip(d):
    # What the conversion does, in Python: check keys, copy values, sort by key bytes.
    for k in d:
        if type(k) is not str:
            raise TypeError("dict keys must be strings")
    return {k: d[k] for k in sorted(d, key=lambda k: k.encode())}


def best_ns(stmt, number):
    times = timeit.repeat(stmt, number=number, repeat=RUNS)
    return min(times) / number * 1e9


def main():
    native = ft.Counter(7)
    plain = PyCounter(7)
    data = {f"key-{i:04d}": (i if i % 3 == 0 else f"value {i}" if i % 3 == 1 else i * 0.5) for i in range(1000)}
    assert ft.map_roundtrip(data) == py_map_roundtrip(data)

    rows = [
        ("trivial method call", best_ns(native.peek, 1_000_000), best_ns(plain.peek, 1_000_000)),
        ("1,000-key dict -> ValueMap -> dict", best_ns(lambda: ft.map_roundtrip(data), 2_000),
         best_ns(lambda: py_map_roundtrip(data), 2_000)),
    ]
    print(f"{'case':40} {'native ns':>12} {'pure Python ns':>15} {'ratio':>7}")
    for name, n, p in rows:
        print(f"{name:40} {n:12.0f} {p:15.0f} {n / p:7.2f}")


if __name__ == "__main__":
    main()
