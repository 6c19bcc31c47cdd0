"""Lock acquire/release pairs per second and durable metering records per second on
PostgreSQL, side by side with a raw libpq loop issuing the same statements on one
connection.

The native driver bench_locks_metering (from $BUILD, default build/release) times the raw
loop and the C++ lock and engine; this wrapper then times the same work through the Python
classes (SqlxDistributedLock.try_acquire + release, DurableMeteringEngine.record) in the
driver's schema. Ratios are against the raw loop. The PostgreSQL URL comes from
VERIDED_TEST_PG_URL (default postgres://postgres@127.0.0.1:5432/test).
"""

import os
import subprocess
import sys
import time

BUILD = os.environ.get("BUILD", "build/release")
DRIVER = os.path.join(BUILD, "bench", "bench_locks_metering")
PG_URL = os.environ.get("VERIDED_TEST_PG_URL", "postgres://postgres@127.0.0.1:5432/test")
N = int(os.environ.get("BENCH_LOCKS_OPS", "5000"))

sys.path.insert(0, os.path.join(BUILD, "python"))


def main():
    from verided import _verided as v

    proc = subprocess.Popen([DRIVER, PG_URL, str(N), "--hold"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)
    rates = {}
    schema = None
    while len(rates) < 4:
        line = proc.stdout.readline()
        if not line:
            print("driver failed", file=sys.stderr)
            return 1
        parts = line.split()
        if parts[0] == "schema":
            schema = parts[1]
        else:
            rates[parts[0]] = float(parts[3])
    sep = "&" if "?" in PG_URL else "?"
    url = f"{PG_URL}{sep}options=-csearch_path%3D{schema}"
    try:
        lock = v.SqlxDistributedLock(url)
        for _ in range(50):
            lock.release(lock.try_acquire("py-key", 30.0))
        start = time.perf_counter()
        for _ in range(N):
            lock.release(lock.try_acquire("py-key", 30.0))
        rates["py_lock_pairs"] = N / (time.perf_counter() - start)

        engine = v.DurableMeteringEngine(url)
        start = time.perf_counter()
        for i in range(N):
            engine.record("tenant", f"py-{i}", "llm.tokens", 1, "tokens", "2026-01-15T10:30:00Z")
        rates["py_metering_records"] = N / (time.perf_counter() - start)
    finally:
        proc.stdin.close()
        proc.wait(timeout=60)

    raw_lock, raw_meter = rates["raw_lock_pairs"], rates["raw_metering_records"]
    print(f"{N} operations each, PostgreSQL on {PG_URL.split('@')[-1]}")
    print(f"lock pairs/s      raw libpq {raw_lock:8.0f}  C++ {rates['lock_pairs']:8.0f} "
          f"({rates['lock_pairs'] / raw_lock:.2f})  Python {rates['py_lock_pairs']:8.0f} "
          f"({rates['py_lock_pairs'] / raw_lock:.2f})")
    print(f"metering recs/s   raw libpq {raw_meter:8.0f}  C++ {rates['metering_records']:8.0f} "
          f"({rates['metering_records'] / raw_meter:.2f})  Python {rates['py_metering_records']:8.0f} "
          f"({rates['py_metering_records'] / raw_meter:.2f})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
