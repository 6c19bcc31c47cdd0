"""The execution store classes: in process memory, and in the shared schema on PostgreSQL
and on SQLite through the SQL driver."""

import logging
import sqlite3
import time

import pytest

from verided import ExecutionQuery, ExecutionRecord, InMemoryExecutionStore, PostgresExecutionStore

from pg_support import psql
from sqlite_damage import misdirect_index


@pytest.fixture(params=["memory", "postgres", "postgres-on-sqlite"])
def store(request):
    if request.param == "memory":
        return InMemoryExecutionStore()
    if request.param == "postgres":
        url, _ = request.getfixturevalue("pg_schema")
        return PostgresExecutionStore(url)
    return PostgresExecutionStore(request.getfixturevalue("sqlite_url"))


def content(record):
    return (record.run_id, record.workflow_hash, record.status, record.started_at, record.completed_at,
            record.duration_us, record.node_count, record.error, record.metadata)


def ids(records):
    return [r.run_id for r in records]


def test_record_get_and_delete(store):
    assert store.list_recent(10) == [] and store.search(ExecutionQuery()) == []
    assert store.get("run-1") is None and store.delete("run-1") is False
    record = ExecutionRecord("run-1", "hash", "running", 3)
    assert store.record(record) is None
    first, second = store.get("run-1"), store.get(run_id="run-1")
    assert first is not second and content(first) == content(second) == content(record)
    assert store.delete("run-1") is True and store.delete("run-1") is False
    assert store.get("run-1") is None


def test_recording_a_run_again(store):
    store.record(ExecutionRecord("run", "first-hash", "running", 3))
    store.record(ExecutionRecord("run", "second-hash", "completed", 7))
    (only,) = store.list_recent(10)
    assert only.status == "Completed"
    if isinstance(store, PostgresExecutionStore):
        # An update keeps what the first write said about the run's start.
        assert (only.workflow_hash, only.node_count) == ("first-hash", 3)
    else:
        assert (only.workflow_hash, only.node_count) == ("second-hash", 7)


def test_search_filters_order_and_limits(store, crafted_records):
    rows = crafted_records(
        {"run_id": "a", "started_at": "2024-01-01T00:00:00Z", "status": "Failed", "workflow_hash": "h1"},
        {"run_id": "b", "started_at": "2024-01-02T00:00:00Z", "status": "Completed", "workflow_hash": "h1",
         "completed_at": "2024-01-02T00:01:00Z", "duration_us": 60_000_000, "error": None,
         "metadata": '{"team": "ops"}'},
        {"run_id": "c", "started_at": "2024-01-03T00:00:00Z", "status": "Failed", "workflow_hash": "h2",
         "error": "boom"},
        {"run_id": "d", "started_at": "2024-01-04T00:00:00Z", "status": "Cancelled", "workflow_hash": "h2"})
    for row in rows:
        store.record(row)
    assert content(store.get("b"))[4:] == ("2024-01-02T00:01:00Z", 60_000_000, 1, None, {"team": "ops"})
    assert store.get("c").error == "boom"

    q = ExecutionQuery()
    cases = [
        (q, ["d", "c", "b", "a"]),
        (q.with_status("failed"), ["c", "a"]),
        (q.with_status("Cancelled"), ["d"]),
        (q.with_workflow_hash("h1"), ["b", "a"]),
        (q.with_since("2024-01-02T00:00:00Z"), ["d", "c", "b"]),
        (q.with_until("2024-01-02T00:00:00Z"), ["a"]),
        (q.with_since("2024-01-02T00:00:00Z").with_until("2024-01-04T00:00:00Z").with_status("failed"), ["c"]),
        (q.with_limit(2), ["d", "c"]),
        (q.with_limit(0), []),
    ]
    for query, expected in cases:
        assert ids(store.search(query=query)) == expected, repr(query)
    assert ids(store.list_recent(3)) == ["d", "c", "b"]
    assert store.list_recent(limit=0) == []


def test_default_limit_is_one_hundred(store):
    for i in range(150):
        store.record(ExecutionRecord(f"run-{i}", "h", "completed", 1))
    assert len(store.search(ExecutionQuery())) == 100
    assert len(store.list_recent(1000)) == 150


@pytest.mark.parametrize("call, exc, note", [
    (lambda s: s.record({"run_id": "x"}), TypeError, "while processing 'record'"),
    (lambda s: s.search("all"), TypeError, "while processing 'query'"),
    (lambda s: s.list_recent(-1), OverflowError, "while processing 'limit'"),
    (lambda s: s.list_recent(2.5), TypeError, "while processing 'limit'"),
    (lambda s: s.list_recent("3"), TypeError, "while processing 'limit'"),
    (lambda s: s.get(1), TypeError, "while processing 'run_id'"),
    (lambda s: s.delete(), TypeError, None),
])
def test_argument_errors_touch_nothing(store, call, exc, note):
    with pytest.raises(exc) as err:
        call(store)
    if note:
        assert err.value.__notes__ == [note]
    assert store.list_recent(10) == []


def test_memory_store_evicts_the_earliest_started(crafted_records):
    store = InMemoryExecutionStore()
    (oldest,) = crafted_records({"run_id": "oldest", "started_at": "2000-01-01T00:00:00Z"})
    store.record(oldest)
    for i in range(9_999):
        store.record(ExecutionRecord(f"run-{i}", "h", "running", 1))
    store.record(ExecutionRecord("run-5", "h", "completed", 1))  # a known run id evicts nothing
    assert store.get("oldest") is not None
    store.record(ExecutionRecord("newcomer", "h", "running", 1))
    assert store.get("oldest") is None and store.get("newcomer") is not None
    assert len(store.list_recent(20_000)) == 10_000
    assert repr(store) == "InMemoryExecutionStore()"
    assert InMemoryExecutionStore().get("newcomer") is None


def test_postgres_store_rows_that_cannot_be_read(pg_schema):
    url, schema = pg_schema
    store = PostgresExecutionStore(url)
    store.record(ExecutionRecord("good", "h", "running", 1))
    psql("INSERT INTO _verided_executions (run_id, workflow_hash, status, started_at, node_count, metadata, "
         "created_at) VALUES ('odd', 'h', 'Paused', '2024-01-01T00:00:00Z', 1, '{}', '2024-01-01T00:00:00Z'), "
         "('meta', 'h', 'Running', '2023-01-01T00:00:00Z', 1, '{\"n\": 1}', '2024-01-01T00:00:00Z')", schema)
    with pytest.raises(RuntimeError) as err:
        store.get("odd")
    assert str(err.value) == "storage error: unknown execution status: Paused"
    with pytest.raises(RuntimeError, match="^storage error: unknown execution status: Paused$"):
        store.list_recent(10)
    with pytest.raises(RuntimeError, match="^serialization error: "):
        store.get("meta")
    assert store.get("good").status == "Running"
    psql("DROP TABLE _verided_executions", schema)
    with pytest.raises(RuntimeError, match="^storage error: get failed: "):
        store.get("good")
    assert repr(store) == "PostgresExecutionStore(...)"


def test_two_postgres_stores_share_one_schema(pg_schema):
    url, _ = pg_schema
    PostgresExecutionStore(url).record(ExecutionRecord("shared", "h", "failed", 2))
    assert PostgresExecutionStore(database_url=url).get("shared").status == "Failed"


def test_a_lookup_a_damaged_id_index_leads_to_another_run_reads_the_table(tmp_path, caplog):
    caplog.set_level(logging.WARNING, logger="verided")
    path = tmp_path / "records.db"
    url = f"sqlite://{path}?mode=rwc"
    store = PostgresExecutionStore(url)
    store.record(ExecutionRecord("run-a", "h", "failed", 1))
    store.record(ExecutionRecord("run-b", "h", "completed", 2))
    del store
    # The index's entry for run a now names run b: a seek for run b lands on run a's row.
    misdirect_index(path, "sqlite_autoindex__verided_executions_1", "run-a", "run-b")
    with sqlite3.connect(path) as db:
        assert db.execute("SELECT node_count FROM _verided_executions WHERE run_id = 'run-b'").fetchone() == (1,)
    store = PostgresExecutionStore(url)
    record = store.get("run-b")
    assert (record.run_id, record.node_count) == ("run-b", 2)
    found = []
    for _ in range(3000):  # the bridge hands events to logging on its own thread
        found = [r for r in caplog.records if r.name == "verided.infra.executions"]
        if found:
            break
        time.sleep(0.01)
    (warning,) = found
    assert warning.levelno == logging.WARNING
    assert warning.getMessage().startswith("index is damaged: it led to another row")
    assert warning.verided_fields == {"table": "_verided_executions", "key_column": "run_id", "key": "run-b",
                                      "found": "the row, past the index"}
