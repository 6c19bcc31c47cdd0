"""Reading a large mixed JSON document: verided's native reader into a Value against json.loads.

Generates a deterministic ~30 MB document (nested objects, arrays of records, strings with
escapes and non-ASCII text, integers, floats), times Python's json.loads on it (best of N)
and runs the native driver (bench_json_read from $BUILD, default build/release) on the same
file, then prints both times and the ratio.
"""

import gc
import json
import os
import random
import subprocess
import sys
import tempfile
import time

RUNS = int(os.environ.get("BENCH_RUNS", "5"))
TARGET_BYTES = int(os.environ.get("BENCH_JSON_BYTES", str(30 * 1024 * 1024)))

WORDS = ["alpha", "beta", "gamma", "delta", "straße", "café", "naïve", "東京", "данные",
         "quote\"d", "back\\slash", "tab\tbed", "line\nbreak", "emoji 😀", "plain"]


def make_record(rng, i):
    return {
        "id": i,
        "uuid": "%032x" % rng.getrandbits(128),
        "name": " ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 4))),
        "score": rng.random() * 1000.0,
        "ratio": rng.uniform(-1.0, 1.0) * 10 ** rng.randint(-8, 8),
        "count": rng.randint(-(2**40), 2**40),
        "active": rng.random() < 0.5,
        "parent": None if rng.random() < 0.3 else rng.randint(0, i + 1),
        "tags": [rng.choice(WORDS) for _ in range(rng.randint(0, 5))],
        "position": {"x": rng.random(), "y": rng.random(), "z": rng.randint(0, 100)},
        "history": [{"t": rng.randint(0, 10**12), "v": round(rng.random(), 6)}
                    for _ in range(rng.randint(0, 4))],
    }


def generate(path):
    rng = random.Random(20240601)
    records = []
    size = 0
    i = 0
    while size < TARGET_BYTES * 0.9:
        r = make_record(rng, i)
        records.append(r)
        size += len(json.dumps(r, ensure_ascii=False).encode()) + 1
        i += 1
    meta = {"generator": "bench_json", "version": 1, "seed": 20240601,
            "description": "mixed \"document\"\nwith escapes \u00e9\u4e2d"}
    tail = {
        "matrix": [[rng.gauss(0, 1) for _ in range(50)] for _ in range(400)],
        "deep": {"a": {"b": {"c": {"d": [1, [2, [3, [4, {"e": "f"}]]]]}}}},
    }
    # Every other record has its non-ASCII text \u-escaped, the rest as raw UTF-8.
    body = ",".join(json.dumps(r, ensure_ascii=(n % 2 == 1)) for n, r in enumerate(records))
    text = ('{"meta":' + json.dumps(meta) + ',"records":[' + body + "]," +
            json.dumps(tail)[1:])
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def time_loads(text):
    best = float("inf")
    for _ in range(RUNS):
        start = time.perf_counter()
        json.loads(text)
        best = min(best, time.perf_counter() - start)
    return best


def main():
    build = os.environ.get("BUILD", "build/release")
    driver = os.path.join(build, "bench", "bench_json_read")
    if not os.path.exists(driver):
        print(f"bench_json: {driver} not built", file=sys.stderr)
        return 1
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "bench.json")
        generate(path)
        nbytes = os.path.getsize(path)
        with open(path, "rb") as f:
            raw = f.read()
        text = raw.decode("utf-8")
        best_py = time_loads(text)
        gc.disable()
        try:
            best_py_nogc = time_loads(text)
        finally:
            gc.enable()
        out = subprocess.run([driver, path, str(RUNS)], check=True, capture_output=True,
                             text=True).stdout.split()
        best_native = float(out[0])
    mb = nbytes / 1e6
    print(f"document: {mb:.1f} MB, best of {RUNS}")
    print(f"python json.loads : {best_py * 1000:8.1f} ms  ({mb / best_py:7.1f} MB/s)")
    print(f"  (gc disabled)   : {best_py_nogc * 1000:8.1f} ms  ({mb / best_py_nogc:7.1f} MB/s)")
    print(f"verided read_value: {best_native * 1000:8.1f} ms  ({mb / best_native:7.1f} MB/s)")
    print(f"ratio (json.loads / native): {best_py / best_native:.2f}x, "
          f"{best_py_nogc / best_native:.2f}x with Python's gc disabled")
    return 0


if __name__ == "__main__":
    sys.exit(main())
