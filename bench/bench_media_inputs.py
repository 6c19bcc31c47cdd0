"""ImageInput.from_base64 of 1 MiB of image bytes, side by side in one run with Python's
base64.b64decode(validate=True) of the same text. Goal: the native decode at least as fast
(1x). The trace-event half of this bench waits for the TraceEvent class.

Run with the package on the path (PYTHONPATH=build/release/python). Prints milliseconds
per decode, best of BENCH_RUNS rounds; fails when the bytes differ.
"""

import base64
import os
import sys
import time

from verided._verided import ImageInput

SIZE = 1 << 20
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "50"))
RUNS = int(os.environ.get("BENCH_RUNS", "3"))


def best_ms(fn):
    best = float("inf")
    for _ in range(RUNS):
        start = time.perf_counter()
        for _ in range(ROUNDS):
            fn()
        best = min(best, (time.perf_counter() - start) / ROUNDS * 1000)
    return best


def main():
    data = os.urandom(SIZE)
    text = base64.b64encode(data).decode()
    if ImageInput.from_base64(text, "png").data != data or base64.b64decode(text, validate=True) != data:
        print("decoded bytes differ", file=sys.stderr)
        return 1
    native = best_ms(lambda: ImageInput.from_base64(text, "png"))
    python = best_ms(lambda: base64.b64decode(text, validate=True))
    print(f"ImageInput.from_base64 1 MiB: {native:.3f} ms   base64.b64decode(validate=True): {python:.3f} ms   "
          f"ratio {python / native:.2f}x (goal >= 1x)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
