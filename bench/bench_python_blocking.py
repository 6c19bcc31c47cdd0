"""Blocking calls from a plain Python thread beside the same operations awaited natively, in one run.

Three calls a Python program makes from a plain thread, each on SQLite and on PostgreSQL:
- carrier: `VantorExpressSync.read` by key inside `with_caller_clearance` (the caller's
  clearance travels with the read), beside bench_vantor_carrier's reads awaited one after
  another in a task on the runtime ("direct");
- List node: `Runtime.execute` of a one-node workflow of the generated List node (a page of
  20 rows and their total), beside bench_vantor_list_node's node execute alone and its whole
  workflow run;
- stream: `Vantor.stream` of 1,000 rows in batches of 100, iterated row by row, beside
  bench_vantor_stream's batches awaited in a task.

The thread hand-offs each pays. The read runs on the calling thread's own runtime, which
watches a PostgreSQL socket itself and hands only a SQLite statement that outlasts its quick
try to a blocking thread and back: at most one each way. The workflow run is driven by the
calling thread: a PostgreSQL connection waits for a reply that comes soon on that thread (a
longer wait goes to a worker's reactor, which runs the rest and wakes the caller: one back),
and a SQLite statement's quick try runs there too. The stream hands the read of each next
batch to a worker while the current one is handed out (one out) and takes it back from the
cursor (one back); the first batch is read by the caller. Beside each Python figure, the
calling thread's sleeps per call (voluntary context switches), waits for the database
included: a PostgreSQL statement's reply is one, a hand-off back to a caller that had stopped
watching is one, and a call that bounced between threads more often would show more.

Native drivers come from $BUILD (default build/release); the PostgreSQL URL from
VERIDED_TEST_PG_URL (default postgres://postgres@127.0.0.1:5432/test); calls per figure from
BENCH_BLOCKING_OPS (default 3000). Each Python figure is the best of three rounds.
"""

import os
import subprocess
import sys
import tempfile
import time
import uuid

import verided as v

BUILD = os.environ.get("BUILD", "build/release")
PG_URL = os.environ.get("VERIDED_TEST_PG_URL", "postgres://postgres@127.0.0.1:5432/test")
OPS = int(os.environ.get("BENCH_BLOCKING_OPS", "3000"))
ROWS = 1000
PUBLIC = v.DataClassification.public()


def caller_sleeps():
    with open("/proc/thread-self/status") as status:
        for line in status:
            if line.startswith("voluntary_ctxt_switches"):
                return int(line.split()[1])
    return 0


def best_rate(step, calls, per_call=1):
    """(calls per second of the best of three rounds, calling-thread sleeps per call)."""
    best, sleeps = 0.0, None
    for _ in range(3):
        slept = caller_sleeps()
        start = time.perf_counter()
        for i in range(calls):
            step(i)
        rate = calls * per_call / (time.perf_counter() - start)
        if rate > best:
            best, sleeps = rate, (caller_sleeps() - slept) / calls
    return best, sleeps


def native(driver, url, *args):
    path = os.path.join(BUILD, "bench", driver)
    if not os.path.exists(path):
        return None
    out = subprocess.run([path, url, *map(str, args)], capture_output=True, text=True, timeout=1800)
    if out.returncode != 0:
        print(f"{driver}: FAILED\n{out.stderr}", file=sys.stderr)
        return None
    return [float(x) for x in out.stdout.split()[2:]]


def fill_sql(url, table, columns, row):
    if url.startswith("postgres"):
        return f"INSERT INTO {table} ({columns}) SELECT {row.format(i='g')} FROM generate_series(1, {ROWS}) g"
    return (f"WITH RECURSIVE g(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM g WHERE i < {ROWS}) "
            f"INSERT INTO {table} ({columns}) SELECT {row.format(i='i')} FROM g")


def carrier(url, suffix):
    table = f"bench_carrier_py_{suffix}"
    m = v.ModelDefinition("Bench", table)
    m.field("id", v.FieldType.integer(), primary_key=True)
    m.field("title", v.FieldType.text(), classification=PUBLIC)
    x = v.VantorExpressSync(url)
    x.register_model(m)
    try:
        x.execute_raw_blocking(fill_sql(url, table, "id, title", "{i}, 'title ' || {i}"))

        def read(i):
            assert x.read("Bench", i % ROWS + 1) is not None

        with v.with_caller_clearance(PUBLIC):
            best_rate(read, ROWS)  # warm: pool, prepared statements, pages
            return best_rate(read, OPS)
    finally:
        x.execute_raw_blocking(f"DROP TABLE {table}")
        x.close()


def list_node(url, suffix):
    table = f"bench_list_py_{suffix}"
    m = v.ModelDefinition("BenchItem", table)
    m.field("id", v.FieldType.integer(), primary_key=True)
    m.field("status", v.FieldType.text(), required=True, classification=PUBLIC)
    m.field("amount", v.FieldType.integer(), required=True, classification=PUBLIC)
    db = v.Vantor(url)
    db.register_model(m)
    try:
        db.create_tables()
        db.execute_raw(fill_sql(url, table, "id, status, amount",
                                "{i}, CASE WHEN {i} % 2 = 0 THEN 'open' ELSE 'closed' END, {i}"))
        registry = v.NodeRegistry()
        db.register_nodes(registry)
        b = v.WorkflowBuilder()
        b.add_node("ListBenchItem", "list", {"filter": {"status": "open"}, "limit": 20})
        wf = b.build(registry)
        runtime = v.Runtime(registry)

        def run(_):
            assert runtime.execute(wf)["results"]["list"]["count"] == 20

        best_rate(run, OPS // 10)
        return best_rate(run, OPS)
    finally:
        db.execute_raw(f"DROP TABLE {table}")
        db.close()


def stream(url, suffix):
    table = f"bench_stream_py_{suffix}"
    db = v.Vantor(url)
    try:
        db.execute_raw(f"CREATE TABLE {table} (id BIGINT PRIMARY KEY, status TEXT NOT NULL)")
        db.execute_raw(fill_sql(url, table, "id, status", "{i}, 'open'"))

        def read(_):
            assert sum(1 for _ in db.stream(f"SELECT id, status FROM {table}", None, 100)) == ROWS

        streams = max(OPS // 10, 10)
        best_rate(read, streams // 10 + 1, ROWS)
        return best_rate(read, streams, ROWS)
    finally:
        db.execute_raw(f"DROP TABLE {table}")
        db.close()


def report(label, url, native_url):
    suffix = uuid.uuid4().hex[:8]
    rows = []
    (rate, sleeps), direct = carrier(url, suffix), native("bench_vantor_carrier", native_url, OPS)
    rows.append(("carrier read", "reads", rate, sleeps, direct and [("direct await", direct[1])]))
    (rate, sleeps), node = list_node(url, suffix), native("bench_vantor_list_node", native_url, OPS)
    rows.append(("List node run", "runs", rate, sleeps,
                 node and [("node execute alone", node[1]), ("workflow run", node[0])]))
    (rate, sleeps), batches = stream(url, suffix), native("bench_vantor_stream", native_url, max(OPS // 10, 10))
    rows.append(("stream", "rows", rate, sleeps and sleeps / 10, batches and [("batches awaited", batches[0])]))
    for figure, unit, rate, sleeps, natives in rows:
        line = f"{label:8s} {figure:14s} python {rate:11.1f} {unit}/s ({sleeps:4.2f} sleeps per "
        line += f"{'batch' if unit == 'rows' else 'call'})"
        for name, value in natives or []:
            line += f"   {name} {value:11.1f}/s (python {rate / value:4.2f}x)"
        print(line)


def main():
    print(f"blocking calls from a plain Python thread beside native awaits, {OPS} calls per figure")
    with tempfile.TemporaryDirectory() as tmp:
        report("sqlite", f"sqlite://{tmp}/py.db?mode=rwc", f"sqlite://{tmp}/native.db?mode=rwc")
    report("postgres", PG_URL, PG_URL)
    return 0


if __name__ == "__main__":
    sys.exit(main())
