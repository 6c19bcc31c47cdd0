"""The Vantor engine class from Python: `execute_raw` of a one-row SELECT on PostgreSQL beside a
raw libpq loop, and a 1M-row stream on SQLite and PostgreSQL beside Python's `sqlite3` cursor
and a raw libpq cursor loop.

The raw libpq loops are driven from Python through ctypes, so both sides pay for the Python
call and for building each row's Python values: the statement is prepared once and sent with
PQexecPrepared; the cursor loop declares a NO SCROLL cursor and fetches 1000 rows at a time,
reading every field of every row. The engine streams with batches of 1000 (a cursor on
PostgreSQL, keyset paging on SQLite), handing out one dict per row.
Each figure is the best of three runs. Goals: execute_raw >= 0.8 of libpq; the SQLite stream at least as fast as sqlite3 (1.0); the
PostgreSQL stream >= 0.7 of libpq.

Environment: VERIDED_TEST_PG_URL (default postgres://postgres@127.0.0.1:5432/test),
BENCH_VANTOR_ENGINE_OPS (statements, default 5000), BENCH_VANTOR_ENGINE_ROWS (stream rows,
default 1000000). Run with PYTHONPATH pointing at the built module.
"""

import ctypes
import os
import sqlite3
import sys
import tempfile
import time
import uuid

import verided

from ctypes_libpq import LibPq

PG_URL = os.environ.get("VERIDED_TEST_PG_URL", "postgres://postgres@127.0.0.1:5432/test")
OPS = int(os.environ.get("BENCH_VANTOR_ENGINE_OPS", "5000"))
ROWS = int(os.environ.get("BENCH_VANTOR_ENGINE_ROWS", "1000000"))
GOALS = {"execute_raw": 0.8, "stream sqlite": 1.0, "stream postgres": 0.7}


def rate(count, seconds):
    return count / seconds if seconds > 0 else float("inf")


def timed(fn, runs=3):
    """The best rate of a few runs: on a shared machine the best run is the one least
    disturbed by other work."""
    best = 0.0
    for _ in range(runs):
        start = time.perf_counter()
        n = fn()
        best = max(best, rate(n, time.perf_counter() - start))
    return best


def fill(run_sql, table, rows, placeholder):
    step = 1000
    for start in range(0, rows, step):
        n = min(step, rows - start)
        values = ", ".join(f"({start + i}, 'name-{start + i}')" for i in range(n))
        run_sql(f"INSERT INTO {table} (id, name) VALUES {values}")


def bench_execute_raw(results):
    table = f"bench_eng_{uuid.uuid4().hex[:8]}"
    cfg = verided.VantorConfig(PG_URL, pool_size=1, enable_lightweight_pool=False, enable_pool_monitor=False)
    db = verided.Vantor("x", config=cfg)
    db.execute_raw(f"CREATE TABLE {table} (id BIGINT PRIMARY KEY, name TEXT NOT NULL)")
    try:
        fill(db.execute_raw, table, 1000, "?")
        sql = f"SELECT id, name FROM {table} WHERE id = ?"

        def engine():
            for i in range(OPS):
                assert len(db.execute_raw(sql, [i % 1000])) == 1
            return OPS

        pq = LibPq(PG_URL)
        pq.lib.PQclear(pq.lib.PQprepare(pq.conn, b"sel", f"SELECT id, name FROM {table} WHERE id = $1".encode(), 1,
                                        None))

        def libpq():
            arg = (ctypes.c_char_p * 1)()
            for i in range(OPS):
                arg[0] = str(i % 1000).encode()
                res = pq.lib.PQexecPrepared(pq.conn, b"sel", 1, arg, None, None, 0)
                assert len(pq.rows(res)) == 1
                pq.lib.PQclear(res)
            return OPS

        engine()  # warm both sides
        libpq()
        results.append(("execute_raw", OPS, timed(engine), timed(libpq)))
        pq.close()
    finally:
        db.execute_raw(f"DROP TABLE {table}")


def bench_stream_postgres(results):
    table = f"bench_eng_stream_{uuid.uuid4().hex[:8]}"
    cfg = verided.VantorConfig(PG_URL, pool_size=2, enable_lightweight_pool=False, enable_pool_monitor=False)
    db = verided.Vantor("x", config=cfg)
    db.execute_raw(f"CREATE TABLE {table} (id BIGINT PRIMARY KEY, name TEXT NOT NULL)")
    try:
        db.execute_raw(f"INSERT INTO {table} SELECT g, 'name-' || g FROM generate_series(0, {ROWS - 1}) g")

        def engine():
            n = 0
            with db.stream(f"SELECT id, name FROM {table}", batch_size=1000) as s:
                for _ in s:
                    n += 1
            return n

        pq = LibPq(PG_URL)

        def libpq():
            n = 0
            pq.lib.PQclear(pq.exec("BEGIN"))
            pq.lib.PQclear(pq.exec(f"DECLARE c NO SCROLL CURSOR FOR SELECT id, name FROM {table}"))
            while True:
                res = pq.exec("FETCH FORWARD 1000 FROM c")
                rows = pq.rows(res)
                pq.lib.PQclear(res)
                if not rows:
                    break
                n += len(rows)
            pq.lib.PQclear(pq.exec("CLOSE c"))
            pq.lib.PQclear(pq.exec("COMMIT"))
            return n

        results.append(("stream postgres", ROWS, timed(engine), timed(libpq)))
        pq.close()
    finally:
        db.execute_raw(f"DROP TABLE {table}")


def bench_stream_sqlite(results):
    with tempfile.TemporaryDirectory() as tmp:
        path = f"{tmp}/stream.db"
        raw = sqlite3.connect(path)
        raw.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT NOT NULL)")
        raw.executemany("INSERT INTO t VALUES (?, ?)", ((i, f"name-{i}") for i in range(ROWS)))
        raw.commit()
        cfg = verided.VantorConfig(f"sqlite://{path}", pool_size=1, enable_lightweight_pool=False,
                                   enable_pool_monitor=False)
        db = verided.Vantor("x", config=cfg)

        def engine():
            n = 0
            with db.stream_keyset("SELECT id, name FROM t", key_column="id", batch_size=1000) as s:
                for _ in s:
                    n += 1
            return n

        def cursor():
            n = 0
            for _ in raw.execute("SELECT id, name FROM t"):
                n += 1
            return n

        results.append(("stream sqlite", ROWS, timed(engine), timed(cursor)))
        raw.close()


def main():
    results = []
    bench_execute_raw(results)
    bench_stream_postgres(results)
    bench_stream_sqlite(results)
    ok = True
    for figure, n, engine, reference in results:
        ratio = engine / reference
        goal = GOALS[figure]
        ok = ok and ratio >= goal
        print(f"{figure:16s} {n:>8d}: engine {engine:12.1f}/s  reference {reference:12.1f}/s  "
              f"ratio {ratio:5.2f} (goal >= {goal})")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
