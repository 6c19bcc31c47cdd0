"""The blocking database classes from Python, side by side in one run with a raw loop that
sends the same statements over one connection: on PostgreSQL a libpq loop driven through
ctypes (so both sides pay for the Python call and for building each row's values), on SQLite
Python's own `sqlite3` module.

Figures:
- express create: `VantorExpressSync.create` (INSERT ... RETURNING of the key, then the
  read-back by key) beside the same two statements, prepared once;
- express read: `VantorExpressSync.read` beside the SELECT by key;
- transaction create: `VantorTransaction.create` inside one open transaction beside the
  INSERT between the same BEGIN and COMMIT;
- transaction read_one: `VantorTransaction.read_one` inside one transaction beside the
  SELECT by key there;
- sync transaction insert and select: the same INSERT and SELECT by key through
  `VantorTransactionSync.execute_raw` with parameters (a transaction of the blocking
  express, on its private caller-driven runtime) beside the raw ones.
Each figure is the best of three runs (the machine may be shared: the best run is the one
least disturbed). Goal on PostgreSQL: >= 0.6 of raw for each figure; SQLite is reported.

Environment: VERIDED_TEST_PG_URL (default postgres://postgres@127.0.0.1:5432/test),
BENCH_SYNC_PY_OPS (operations per figure, default 3000). Run with PYTHONPATH pointing at
the built module.
"""

import os
import sqlite3
import sys
import tempfile
import time
import uuid

import verided
from bench_express_python import prepared, run_prepared
from bench_vantor_engine import LibPq, timed

PG_URL = os.environ.get("VERIDED_TEST_PG_URL", "postgres://postgres@127.0.0.1:5432/test")
OPS = int(os.environ.get("BENCH_SYNC_PY_OPS", "3000"))
GOAL = 0.6
COLS = "id, title, qty"
PUBLIC = verided.DataClassification.public()


def model(table):
    m = verided.ModelDefinition("BenchItem", table)
    m.field("id", verided.FieldType.integer(), primary_key=True)
    m.field("title", verided.FieldType.text(), required=True, classification=PUBLIC)
    m.field("qty", verided.FieldType.integer(), nullable=True, classification=PUBLIC)
    return m


class PgRaw:
    """The raw side on PostgreSQL: one libpq connection, the statements prepared once."""

    def __init__(self, table):
        self.pq = LibPq(PG_URL)
        prepared(self.pq, b"ins_ret", f"INSERT INTO {table} (title, qty) VALUES ($1, $2) RETURNING id", 2)
        prepared(self.pq, b"ins", f"INSERT INTO {table} (title, qty) VALUES ($1, $2)", 2)
        prepared(self.pq, b"sel", f"SELECT {COLS} FROM {table} WHERE id = $1", 1)

    def create_and_read_back(self, i):
        key = run_prepared(self.pq, b"ins_ret", [f"t{i}", i])[0]["id"]
        assert len(run_prepared(self.pq, b"sel", [key.decode()])) == 1

    def insert(self, i):
        run_prepared(self.pq, b"ins", [f"t{i}", i])

    def read(self, key):
        assert len(run_prepared(self.pq, b"sel", [key])) == 1

    def run(self, sql):
        self.pq.lib.PQclear(self.pq.exec(sql))

    def close(self):
        self.pq.close()


class SqliteRaw:
    """The raw side on SQLite: Python's sqlite3 module on the same file (its statement
    cache keeps the statements prepared)."""

    def __init__(self, path, table):
        self.db = sqlite3.connect(path, isolation_level=None)
        self.table = table

    def create_and_read_back(self, i):
        key = self.db.execute(f"INSERT INTO {self.table} (title, qty) VALUES (?, ?) RETURNING id",
                              (f"t{i}", i)).fetchone()[0]
        assert self.db.execute(f"SELECT {COLS} FROM {self.table} WHERE id = ?", (key,)).fetchone() is not None

    def insert(self, i):
        self.db.execute(f"INSERT INTO {self.table} (title, qty) VALUES (?, ?)", (f"t{i}", i))

    def read(self, key):
        assert self.db.execute(f"SELECT {COLS} FROM {self.table} WHERE id = ?", (key,)).fetchone() is not None

    def run(self, sql):
        self.db.execute(sql)

    def close(self):
        self.db.close()


def loop(step, count=OPS):
    def run():
        for i in range(count):
            step(i)
        return count
    return run


def in_transaction(begin, end, body):
    def run():
        begin()
        n = body()
        end()
        return n
    return run


def figures(url, raw, table):
    """[(figure, ours, raw)] for one database."""
    express = verided.VantorExpressSync(url)
    express.register_model(model(table))
    engine = verided.Vantor(url)
    engine.register_model(model(table))
    out = []
    try:
        ours = loop(lambda i: express.create("BenchItem", {"title": f"t{i}", "qty": i}))
        theirs = loop(raw.create_and_read_back)
        ours(), theirs()  # warm both sides and fill the table
        out.append(("express create", timed(ours), timed(theirs)))

        keys = [r["id"] for r in express.list("BenchItem", limit=1000)]
        ours = loop(lambda i: express.read("BenchItem", keys[i % len(keys)]))
        theirs = loop(lambda i: raw.read(keys[i % len(keys)]))
        ours(), theirs()
        out.append(("express read", timed(ours), timed(theirs)))

        holder = {}

        def tx_begin():
            holder["tx"] = engine.transaction()

        def tx_end():
            holder.pop("tx").commit()

        ours = in_transaction(tx_begin, tx_end,
                              loop(lambda i: holder["tx"].create("BenchItem", {"title": f"t{i}", "qty": i})))
        theirs = in_transaction(lambda: raw.run("BEGIN"), lambda: raw.run("COMMIT"), loop(raw.insert))
        out.append(("transaction create", timed(ours), timed(theirs)))

        ours = in_transaction(tx_begin, tx_end,
                              loop(lambda i: holder["tx"].read_one("BenchItem", keys[i % len(keys)])))
        theirs = in_transaction(lambda: raw.run("BEGIN"), lambda: raw.run("COMMIT"),
                                loop(lambda i: raw.read(keys[i % len(keys)])))
        out.append(("transaction read_one", timed(ours), timed(theirs)))

        def sync_begin():
            holder["tx"] = express.transaction()

        insert = f"INSERT INTO {table} (title, qty) VALUES (?, ?)"
        ours = in_transaction(sync_begin, tx_end,
                              loop(lambda i: holder["tx"].execute_raw(insert, [f"t{i}", i])))
        theirs = in_transaction(lambda: raw.run("BEGIN"), lambda: raw.run("COMMIT"), loop(raw.insert))
        out.append(("sync tx insert", timed(ours), timed(theirs)))

        select = f"SELECT {COLS} FROM {table} WHERE id = ?"
        ours = in_transaction(sync_begin, tx_end,
                              loop(lambda i: holder["tx"].execute_raw(select, [keys[i % len(keys)]])))
        theirs = in_transaction(lambda: raw.run("BEGIN"), lambda: raw.run("COMMIT"),
                                loop(lambda i: raw.read(keys[i % len(keys)])))
        out.append(("sync tx select", timed(ours), timed(theirs)))
    finally:
        raw.run(f"DROP TABLE IF EXISTS {table}")
        raw.close()
        engine.close()
        express.close()
    return out


def report(label, against, results, goal):
    ok = True
    for figure, ours, base in results:
        ratio = ours / base
        ok = ok and (goal is None or ratio >= goal)
        wanted = f"(goal >= {goal})" if goal is not None else "(reported)"
        print(f"{label:8s} {figure:20s} {OPS:>6d}: verided {ours:10.1f}/s  {against} {base:10.1f}/s  "
              f"ratio {ratio:5.2f} {wanted}")
    return ok


def main():
    table = f"bench_sync_{uuid.uuid4().hex[:8]}"
    # The table comes from the express registration; the raw side connects afterwards.
    pg = figures(PG_URL, _LazyRaw(lambda: PgRaw(table)), table)
    ok = report("postgres", "libpq", pg, GOAL)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "sync_py.db")
        lite = figures(f"sqlite://{path}?mode=rwc", _LazyRaw(lambda: SqliteRaw(path, table)), table)
    report("sqlite", "sqlite3", lite, None)
    return 0 if ok else 1


class _LazyRaw:
    """Opens the raw side on first use, once the framework has created the table."""

    def __init__(self, make):
        self._make = make
        self._raw = None

    def __getattr__(self, name):
        if self._raw is None:
            self._raw = self._make()
        return getattr(self._raw, name)


if __name__ == "__main__":
    start = time.perf_counter()
    code = main()
    print(f"({time.perf_counter() - start:.1f}s)")
    sys.exit(code)
