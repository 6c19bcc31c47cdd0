"""VantorExpress from Python on PostgreSQL: `create` and `read` beside a raw libpq loop that
sends the same statements (driven through ctypes, so both sides pay for the Python call and
for building each row's values), and `read` from 8 Python threads at once beside one thread
(the interpreter lock is released while an operation runs).

The libpq create sends the INSERT ... RETURNING of the key and the read-back SELECT, prepared
once; its read sends the SELECT by key. Each figure is the best of three runs.
Goals: create and read >= 0.7 of libpq; 8 threads >= 2x one thread.

Environment: VERIDED_TEST_PG_URL (default postgres://postgres@127.0.0.1:5432/test),
BENCH_EXPRESS_OPS (operations per figure, default 3000). Run with PYTHONPATH pointing at the
built module.
"""

import ctypes
import os
import sys
import threading
import time
import uuid

import verided
from bench_vantor_engine import LibPq, timed

PG_URL = os.environ.get("VERIDED_TEST_PG_URL", "postgres://postgres@127.0.0.1:5432/test")
OPS = int(os.environ.get("BENCH_EXPRESS_OPS", "3000"))
THREADS = 8
GOALS = {"create": 0.7, "read": 0.7, "read 8 threads": 2.0}


def model(table):
    m = verided.ModelDefinition("BenchItem", table)
    m.field("id", verided.FieldType.integer(), primary_key=True)
    m.field("title", verided.FieldType.text(), required=True, classification=verided.DataClassification.public())
    m.field("qty", verided.FieldType.integer(), nullable=True, classification=verided.DataClassification.public())
    return m


def prepared(pq, name, sql, nparams):
    pq.lib.PQclear(pq.lib.PQprepare(pq.conn, name, sql.encode(), nparams, None))


def run_prepared(pq, name, values):
    args = (ctypes.c_char_p * len(values))(*[str(v).encode() for v in values])
    res = pq.lib.PQexecPrepared(pq.conn, name, len(values), args, None, None, 0)
    rows = pq.rows(res)
    pq.lib.PQclear(res)
    return rows


def in_threads(fn, threads):
    """Runs fn(ops) in `threads` threads splitting OPS between them; the total."""
    share = OPS // threads
    workers = [threading.Thread(target=fn, args=(share,)) for _ in range(threads)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    return share * threads


def main():
    table = f"bench_expy_{uuid.uuid4().hex[:8]}"
    db = verided.VantorExpress(PG_URL)
    db.register_model(model(table))
    pq = LibPq(PG_URL)
    results = []
    try:
        cols = "id, title, qty"
        prepared(pq, b"ins", f"INSERT INTO {table} (title, qty) VALUES ($1, $2) RETURNING id", 2)
        prepared(pq, b"sel", f"SELECT {cols} FROM {table} WHERE id = $1", 1)

        def express_create():
            for i in range(OPS):
                db.create("BenchItem", {"title": f"t{i}", "qty": i})
            return OPS

        def libpq_create():
            for i in range(OPS):
                key = run_prepared(pq, b"ins", [f"t{i}", i])[0]["id"]
                assert len(run_prepared(pq, b"sel", [key.decode()])) == 1
            return OPS

        express_create()  # warm both sides and fill the table
        libpq_create()
        results.append(("create", timed(express_create), timed(libpq_create)))
        keys = [r["id"] for r in db.list("BenchItem", limit=1000)]

        def express_reads(n):
            for i in range(n):
                assert db.read("BenchItem", keys[i % len(keys)]) is not None

        def express_read():
            express_reads(OPS)
            return OPS

        def libpq_read():
            for i in range(OPS):
                assert len(run_prepared(pq, b"sel", [keys[i % len(keys)]])) == 1
            return OPS

        express_read()
        libpq_read()
        one = timed(express_read)
        results.append(("read", one, timed(libpq_read)))
        results.append(("read 8 threads", timed(lambda: in_threads(express_reads, THREADS)), one))
    finally:
        pq.lib.PQclear(pq.exec(f"DROP TABLE IF EXISTS {table}"))
        pq.close()
        db.close()

    ok = True
    for figure, ours, base in results:
        ratio = ours / base
        goal = GOALS[figure]
        ok = ok and ratio >= goal
        against = "1 thread" if figure == "read 8 threads" else "libpq"
        print(f"{figure:16s} {OPS:>6d}: express {ours:10.1f}/s  {against} {base:10.1f}/s  "
              f"ratio {ratio:5.2f} (goal >= {goal})")
    return 0 if ok else 1


if __name__ == "__main__":
    start = time.perf_counter()
    code = main()
    print(f"({time.perf_counter() - start:.1f}s)")
    sys.exit(code)
