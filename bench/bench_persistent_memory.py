"""PersistentMemory (SQLite) storing and recalling 10,000 keys, side by side in one run with
Python's sqlite3 module running the same statements on the same table with the same pragmas
(WAL journal, 5000 ms busy time-out, one implicit transaction per statement, the values as
compact JSON text). Goal: the native store at least as fast (1x).

Run with the package on the path (PYTHONPATH=build/release/python). Prints milliseconds
per 10,000 operations, best of BENCH_RUNS rounds; fails when a recalled value differs.
"""

import json
import os
import sqlite3
import sys
import tempfile
import time

from verided._verided import PersistentMemory

KEYS = int(os.environ.get("BENCH_KEYS", "10000"))
RUNS = int(os.environ.get("BENCH_RUNS", "3"))
CREATE = "CREATE TABLE IF NOT EXISTS kv_store (key TEXT PRIMARY KEY, value TEXT NOT NULL)"


def value_for(i):
    return {"turn": i, "text": "a remembered fact of ordinary length", "tags": ["a", "b"]}


class PythonStore:
    """The same statements through sqlite3, autocommitting each one."""

    def __init__(self, path):
        self.conn = sqlite3.connect(path, timeout=5.0, isolation_level=None)
        self.conn.execute("PRAGMA journal_mode=WAL;")
        self.conn.execute(CREATE)

    def store(self, key, value):
        self.conn.execute("INSERT OR REPLACE INTO kv_store (key, value) VALUES (?1, ?2)",
                          (key, json.dumps(value, separators=(",", ":"), sort_keys=True)))

    def recall(self, key):
        row = self.conn.execute("SELECT value FROM kv_store WHERE key = ?1", (key,)).fetchone()
        return None if row is None else json.loads(row[0])


def timed(fn):
    start = time.perf_counter()
    fn()
    return (time.perf_counter() - start) * 1000


def round_of(store, keys, values):
    wrote = timed(lambda: [store.store(k, v) for k, v in zip(keys, values)])
    read = []
    took = timed(lambda: read.extend(store.recall(k) for k in keys))
    return wrote, took, read


def main():
    keys = [f"key-{i:05d}" for i in range(KEYS)]
    values = [value_for(i) for i in range(KEYS)]
    best = {"native": [float("inf")] * 2, "python": [float("inf")] * 2}
    with tempfile.TemporaryDirectory() as tmp:
        for run in range(RUNS):
            for name, make in (("native", lambda p: PersistentMemory(p, "sqlite")), ("python", PythonStore)):
                store = make(os.path.join(tmp, f"{name}-{run}.db"))
                wrote, read_ms, read = round_of(store, keys, values)
                if read != values:
                    print(f"{name}: recalled values differ", file=sys.stderr)
                    return 1
                best[name] = [min(best[name][0], wrote), min(best[name][1], read_ms)]
                del store
    for i, what in enumerate(("store", "recall")):
        native, python = best["native"][i], best["python"][i]
        print(f"PersistentMemory.{what} x{KEYS}: {native:.1f} ms   sqlite3: {python:.1f} ms   "
              f"ratio {python / native:.2f}x (goal >= 1x)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
