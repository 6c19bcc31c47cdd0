"""The activation event drain over 100,000 lines, on PostgreSQL and on SQLite, beside a raw loop
that inserts the same rows into a copy of the same table.

The drain reads `.jsonl` files of 10,000 lines each, checks every line and stores it with one
insert-or-ignore statement of its own, awaited before the next line (each line commits alone,
so a bad line never takes others with it). The raw loop sends the same statement for each of
the same rows, prepared once and committed alone, through libpq (driven by ctypes) or
Python's `sqlite3`, on a table made with the same columns, keys and indexes and, on SQLite,
the same journal settings (WAL, synchronous NORMAL). The raw side is given its rows already
parsed; its Python cost per row is a few microseconds against the hundreds that each commit
takes. Goal: the drain at least 0.7 of the raw rate. Best of BENCH_RUNS runs (default 3), each
into empty tables.

Environment: VERIDED_TEST_PG_URL (default postgres://postgres@127.0.0.1:5432/test),
BENCH_DRAIN_LINES (default 100000). Run with PYTHONPATH pointing at the built module.
"""

import ctypes
import json
import os
import sqlite3
import sys
import tempfile
import time
import uuid

import verided
from verided import _verided as v

from ctypes_libpq import LibPq

PG_URL = os.environ.get("VERIDED_TEST_PG_URL", "postgres://postgres@127.0.0.1:5432/test")
LINES = int(os.environ.get("BENCH_DRAIN_LINES", "100000"))
RUNS = int(os.environ.get("BENCH_RUNS", "3"))
PER_FILE = 10_000
TABLE = "rag_artifact_activation_events"
TENANT = "tenant-1"
GOAL = 0.7
COLUMNS = ["id", "artifact_type", "artifact_id", "agent_id", "session_id", "timestamp", "activation_schema_version",
           "event_type", "lifecycle_moment", "observation_tier", "producer", "source_file", "source_line", "tenant_id",
           "created_at", "updated_at"]
TIME = "2026-01-02 03:04:05"


def event(i):
    return {"artifact_id": f"artifact-{i % 50}", "artifact_type": "skill", "session_id": f"session-{i // 1000}",
            "timestamp": TIME, "lifecycle_moment": "pre-tool-use", "observation_tier": "observed",
            "agent_id": f"agent-{i % 7}"}


def write_sink(folder):
    """The sink files, and the row the drain stores for each line."""
    rows = []
    for f in range(0, LINES, PER_FILE):
        name = f"session-{f // PER_FILE:03d}.jsonl"
        with open(os.path.join(folder, name), "w") as out:
            for line in range(1, min(PER_FILE, LINES - f) + 1):
                e = event(f + line)
                out.write(json.dumps(e) + "\n")
                rows.append((str(uuid.uuid4()), e["artifact_type"], e["artifact_id"], e["agent_id"], e["session_id"],
                             e["timestamp"], 0, "ArtifactActivationEvent", e["lifecycle_moment"],
                             e["observation_tier"], "tarsel", name, line, TENANT, TIME, TIME))
    return rows


def drain_rate(db, sink):
    started = time.perf_counter()
    outcome = v.drain_artifact_activation_events(db, TENANT, sink)
    seconds = time.perf_counter() - started
    if outcome["inserted"] != LINES or outcome["errored"]:
        raise RuntimeError(f"drain stored {outcome}")
    return LINES / seconds


def run(pq, sql):
    pq.lib.PQclear(pq.exec(sql))


def insert_sql(placeholders):
    return (f"INSERT INTO {TABLE} ({', '.join(COLUMNS)}) VALUES ({', '.join(placeholders)}) "
            f"ON CONFLICT DO NOTHING")


def pg_raw_rate(url, rows):
    pq = LibPq(url)
    lib = pq.lib
    lib.PQclear(pq.check(lib.PQprepare(pq.conn, b"ins", insert_sql([f"${i + 1}" for i in range(len(COLUMNS))]).encode(),
                                       0, None)))
    encoded = [(ctypes.c_char_p * len(COLUMNS))(*(str(x).encode() for x in row)) for row in rows]
    started = time.perf_counter()
    for params in encoded:
        res = pq.check(lib.PQexecPrepared(pq.conn, b"ins", len(COLUMNS), params, None, None, 0))
        if lib.PQcmdTuples(res) != b"1":
            raise RuntimeError("raw insert stored no row")
        lib.PQclear(res)
    seconds = time.perf_counter() - started
    pq.close()
    return len(rows) / seconds


def bench_postgres(sink, rows):
    admin = LibPq(PG_URL)
    run(admin, "SET client_min_messages TO warning")  # no notices of the cascading drops
    engine_schema, raw_schema = (f"bench_drain_{tag}_{uuid.uuid4().hex[:8]}" for tag in ("e", "r"))
    for schema in (engine_schema, raw_schema):
        run(admin, f"CREATE SCHEMA {schema}")
    sep = "&" if "?" in PG_URL else "?"
    engine_url, raw_url = (f"{PG_URL}{sep}options=-csearch_path%3D{s}" for s in (engine_schema, raw_schema))
    try:
        db = verided.Vantor(engine_url, config=verided.VantorConfig(
            engine_url, pool_size=2, enable_lightweight_pool=False, enable_pool_monitor=False, auto_migrate=True))
        v.register_rag_provenance_models(db)
        run(admin, f"CREATE TABLE {raw_schema}.{TABLE} (LIKE {engine_schema}.{TABLE} INCLUDING ALL)")
        best_drain = best_raw = 0.0
        for _ in range(RUNS):
            run(admin, f"TRUNCATE {engine_schema}.{TABLE}")
            best_drain = max(best_drain, drain_rate(db, sink))
            run(admin, f"TRUNCATE {raw_schema}.{TABLE}")
            best_raw = max(best_raw, pg_raw_rate(raw_url, rows))
        return best_drain, best_raw
    finally:
        for schema in (engine_schema, raw_schema):
            run(admin, f"DROP SCHEMA {schema} CASCADE")
        admin.close()


def sqlite_raw_rate(path, ddl, rows):
    if os.path.exists(path):
        for suffix in ("", "-wal", "-shm"):
            if os.path.exists(path + suffix):
                os.remove(path + suffix)
    raw = sqlite3.connect(path, isolation_level=None)  # autocommit: each insert commits alone
    for pragma in ("PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=ON"):
        raw.execute(pragma)
    for statement in ddl:
        raw.execute(statement)
    sql = insert_sql(["?"] * len(COLUMNS))
    started = time.perf_counter()
    for row in rows:
        if raw.execute(sql, row).rowcount != 1:
            raise RuntimeError("raw insert stored no row")
    seconds = time.perf_counter() - started
    raw.close()
    return len(rows) / seconds


def bench_sqlite(tmp, sink, rows):
    url = f"sqlite://{tmp}/engine.db?mode=rwc"
    db = verided.Vantor(url, config=verided.VantorConfig(
        url, pool_size=2, enable_lightweight_pool=False, enable_pool_monitor=False, auto_migrate=True))
    v.register_rag_provenance_models(db)
    ddl = [r["sql"] for r in db.execute_raw(
        "SELECT sql FROM sqlite_master WHERE tbl_name = ? AND sql IS NOT NULL ORDER BY type DESC", [TABLE])]
    best_drain = best_raw = 0.0
    for _ in range(RUNS):
        db.execute_raw(f"DELETE FROM {TABLE}")
        best_drain = max(best_drain, drain_rate(db, sink))
        best_raw = max(best_raw, sqlite_raw_rate(f"{tmp}/raw.db", ddl, rows))
    return best_drain, best_raw


def main():
    with tempfile.TemporaryDirectory() as tmp:
        sink = os.path.join(tmp, "sink")
        os.mkdir(sink)
        rows = write_sink(sink)
        results = [("postgres", *bench_postgres(sink, rows)), ("sqlite", *bench_sqlite(tmp, sink, rows))]
    ok = True
    for name, drain, raw in results:
        ratio = drain / raw
        ok = ok and ratio >= GOAL
        print(f"{name:8s} drain {LINES} lines: drain {drain:9.1f}/s  raw {raw:9.1f}/s  ratio {ratio:5.2f} "
              f"(goal >= {GOAL})")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
