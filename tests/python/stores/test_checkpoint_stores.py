"""The four checkpoint store classes on real back ends: process memory, SQLite files
(directly and through the SQL driver) and PostgreSQL."""

import json
import sqlite3
import threading
import time

import pytest

import verided
from verided import InMemoryCheckpointStore, PostgresCheckpointStore, SqliteCheckpointStore, WorkflowCheckpoint

from pg_support import psql


@pytest.fixture(params=["memory", "sqlite-file", "postgres", "postgres-on-sqlite"])
def store(request, tmp_path):
    kind = request.param
    if kind == "memory":
        return InMemoryCheckpointStore()
    if kind == "sqlite-file":
        return SqliteCheckpointStore(str(tmp_path / "cp.db"))
    if kind == "postgres":
        url, _ = request.getfixturevalue("pg_schema")
        return PostgresCheckpointStore(url)
    return PostgresCheckpointStore(request.getfixturevalue("sqlite_url"))


def fields(cp):
    return (cp.checkpoint_id, cp.run_id, cp.workflow_hash, cp.current_level, cp.version, cp.created_at,
            cp.pending_node_ids, cp.completed_nodes)


def test_save_load_and_delete(store):
    cp = WorkflowCheckpoint("run-1", "hash-1")
    assert store.save(cp) == cp.checkpoint_id
    assert store.save(checkpoint=cp) == cp.checkpoint_id
    loaded = store.load(cp.checkpoint_id)
    assert loaded is not cp and fields(loaded) == fields(cp)
    assert store.load("absent") is None and store.load_latest("no-run") is None
    assert store.list_incomplete() == []
    assert store.delete("absent") is None
    assert store.delete(cp.checkpoint_id) is None
    assert store.load(cp.checkpoint_id) is None
    assert store.gc(0) == 0


def test_incomplete_checkpoints_and_gc(store, crafted_checkpoints):
    old, newer, complete = crafted_checkpoints(
        {"run_id": "a", "created_at": "2000-01-01T00:00:00Z", "pending_node_ids": ["n1"]},
        {"run_id": "b", "created_at": "2001-01-01T00:00:00Z", "pending_node_ids": ["n2", "n3"],
         "completed_nodes": {"n1": {"v": [1, "two", None]}}},
        {"run_id": "b", "created_at": "2002-01-01T00:00:00Z"})
    (now,) = crafted_checkpoints({"run_id": "c", "created_at": "2999-01-01T00:00:00Z"})
    for cp in (old, newer, complete, now):
        store.save(cp)
    assert fields(store.load(newer.checkpoint_id)) == fields(newer)
    listed = store.list_incomplete()
    if not isinstance(store, InMemoryCheckpointStore):  # the memory store lists in no fixed order
        assert [c.checkpoint_id for c in listed] == [newer.checkpoint_id, old.checkpoint_id]
    assert sorted(c.checkpoint_id for c in listed) == sorted([old.checkpoint_id, newer.checkpoint_id])
    # A cutoff before 1970 removes nothing; 0 removes every earlier second, pending or not.
    assert store.gc(2 ** 64 - 1) == 0
    assert store.gc(max_age_secs=0) == 3
    assert [c.checkpoint_id for c in store.list_incomplete()] == []
    assert store.load(now.checkpoint_id) is not None


# Which checkpoint of a run counts as the latest: the SQLite file store goes by creation
# time alone, the others by level first.
def test_latest_checkpoint_of_a_run(store, crafted_checkpoints):
    high, late = crafted_checkpoints(
        {"run_id": "r", "current_level": 3, "created_at": "2024-01-01T00:00:00Z"},
        {"run_id": "r", "current_level": 1, "created_at": "2024-06-01T00:00:00Z"})
    (other_case,) = crafted_checkpoints({"run_id": "R", "current_level": 9, "created_at": "2025-01-01T00:00:00Z"})
    for cp in (high, late, other_case):
        store.save(cp)
    expected = late if isinstance(store, SqliteCheckpointStore) else high
    assert store.load_latest("r").checkpoint_id == expected.checkpoint_id
    same_level = crafted_checkpoints({"run_id": "s", "current_level": 2, "created_at": "2024-01-01T00:00:00Z"},
                                     {"run_id": "s", "current_level": 2, "created_at": "2024-01-02T00:00:00Z"})
    for cp in same_level:
        store.save(cp)
    assert store.load_latest(run_id="s").checkpoint_id == same_level[1].checkpoint_id


@pytest.mark.parametrize("call, exc, note", [
    (lambda s: s.save({"run_id": "r"}), TypeError, "while processing 'checkpoint'"),
    (lambda s: s.save(checkpoint=None), TypeError, "while processing 'checkpoint'"),
    (lambda s: s.load_latest(5), TypeError, "while processing 'run_id'"),
    (lambda s: s.load(b"id"), TypeError, "while processing 'checkpoint_id'"),
    (lambda s: s.gc(-1), OverflowError, "while processing 'max_age_secs'"),
    (lambda s: s.gc(2 ** 64), OverflowError, "while processing 'max_age_secs'"),
    (lambda s: s.gc(1.5), TypeError, "while processing 'max_age_secs'"),
    (lambda s: s.gc("1"), TypeError, "while processing 'max_age_secs'"),
    (lambda s: s.gc(), TypeError, None),
    (lambda s: s.list_incomplete(1), TypeError, None),
    (lambda s: s.delete(checkpoint_id="x", extra=1), TypeError, None),
])
def test_argument_errors_touch_nothing(store, call, exc, note):
    with pytest.raises(exc) as err:
        call(store)
    if note:
        assert err.value.__notes__ == [note]
    assert store.list_incomplete() == [] and store.gc(0) == 0


def test_replacing_a_stored_checkpoint(store, crafted_checkpoints):
    first, moved = crafted_checkpoints(
        {"checkpoint_id": "same", "run_id": "first-run", "created_at": "2024-01-01T00:00:00Z",
         "pending_node_ids": ["x"]},
        {"checkpoint_id": "same", "run_id": "second-run", "created_at": "2024-02-01T00:00:00Z"})
    store.save(first)
    store.save(moved)
    loaded = store.load("same")
    assert (loaded.run_id, loaded.pending_node_ids) == ("second-run", [])
    assert store.list_incomplete() == []
    # The replaced row is the second save's in every column: the first run has no checkpoint
    # left, and its resume never continues from the second run's state.
    assert store.load_latest("first-run") is None
    assert store.load_latest("second-run").checkpoint_id == "same"


def test_stores_share_what_their_database_shares(tmp_path, pg_schema):
    path = str(tmp_path / "shared.db")
    cp = WorkflowCheckpoint("r", "h")
    SqliteCheckpointStore(path).save(cp)
    assert SqliteCheckpointStore(path).load(cp.checkpoint_id) is not None
    memory = SqliteCheckpointStore(":memory:")
    memory.save(cp)
    assert SqliteCheckpointStore(":memory:").load(cp.checkpoint_id) is None
    assert InMemoryCheckpointStore().load(cp.checkpoint_id) is None

    url, _ = pg_schema
    PostgresCheckpointStore(url).save(cp)
    assert PostgresCheckpointStore(url).load(cp.checkpoint_id).run_id == "r"


def test_representations_show_no_location(tmp_path, pg_schema):
    url, _ = pg_schema
    assert repr(InMemoryCheckpointStore()) == "InMemoryCheckpointStore()"
    assert repr(SqliteCheckpointStore(str(tmp_path / "secret.db"))) == "SqliteCheckpointStore(...)"
    assert repr(PostgresCheckpointStore(url)) == "PostgresCheckpointStore(...)"


def test_a_new_checkpoint_is_stored_with_its_empty_gate_record(tmp_path):
    # A version-2 record without one reads back as corrupt when a run resumes from it.
    path = str(tmp_path / "cp.db")
    cp = WorkflowCheckpoint("r", "h")
    SqliteCheckpointStore(path).save(cp)
    with sqlite3.connect(path) as db:
        (data,) = db.execute("SELECT data FROM workflow_checkpoints").fetchone()
    record = json.loads(data)
    assert record["version"] == 2 and record["gate_record"]["skipped"] == {}


def test_sqlite_file_rows_that_cannot_be_read(tmp_path):
    path = str(tmp_path / "cp.db")
    store = SqliteCheckpointStore(path)
    good = WorkflowCheckpoint("r", "h")
    store.save(good)
    with sqlite3.connect(path) as db:
        # Rows as a version without digests wrote them.
        db.execute("INSERT INTO workflow_checkpoints (checkpoint_id, run_id, data, created_at) "
                   "VALUES ('junk', 'r', x'7b7b', '2024-01-01T00:00:00Z')")
        db.execute("INSERT INTO workflow_checkpoints (checkpoint_id, run_id, data, created_at) "
                   "VALUES ('text', 'r', '{}', '2024-01-01T00:00:00Z')")
    for bad, prefix in [("junk", "serialization error: "), ("text", "storage error: column read failed: ")]:
        with pytest.raises(RuntimeError) as err:
            store.load(bad)
        assert str(err.value).startswith(prefix), str(err.value)
    # A listing leaves the two rows out (reported in the `verided` logger) and lists the rest.
    assert store.list_incomplete() == []
    assert store.load(good.checkpoint_id).run_id == "r"


# A path holding a NUL is refused as Python's own file functions refuse one (ValueError), before
# anything is opened; a URL spelling one (%00) is refused by the URL's reader.
@pytest.mark.parametrize("path, error, needle", [
    ("{tmp}/no/such/dir/cp.db", RuntimeError, "storage error: failed to open SQLite database: "),
    ("{tmp}/cp.db\0other", ValueError, "path holds a control character"),
    ("sqlite://{tmp}/cp.db%00other", RuntimeError, "storage error: failed to open SQLite database: "),
])
def test_sqlite_file_open_failures(tmp_path, path, error, needle):
    with pytest.raises(error) as err:
        SqliteCheckpointStore(path.format(tmp=tmp_path))
    assert str(err.value).startswith(needle)
    assert str(tmp_path) not in str(err.value)
    assert not (tmp_path / "cp.db").exists()
    with pytest.raises(TypeError) as err:
        SqliteCheckpointStore(None)
    assert err.value.__notes__ == ["while processing 'path'"]


def test_postgres_store_errors(pg_schema):
    url, schema = pg_schema
    store = PostgresCheckpointStore(url)
    cp = WorkflowCheckpoint("r", "h")
    store.save(cp)
    psql("UPDATE _verided_checkpoints SET data = 'not json'", schema)
    with pytest.raises(RuntimeError, match="^integrity error: "):
        store.load(cp.checkpoint_id)
    psql("UPDATE _verided_checkpoints SET digest = NULL", schema)  # as a row from before digests
    with pytest.raises(RuntimeError, match="^serialization error: "):
        store.load(cp.checkpoint_id)
    psql("DROP TABLE _verided_checkpoints", schema)
    with pytest.raises(RuntimeError) as err:
        store.load(cp.checkpoint_id)
    assert str(err.value).startswith("storage error: load failed: ")
    with pytest.raises(RuntimeError, match="^storage error: gc failed: "):
        store.gc(0)


def test_blocking_calls_let_other_threads_run(tmp_path):
    """A store call waiting on a database lock releases the interpreter lock: this thread
    keeps counting, then frees the lock the call waits for."""
    path = str(tmp_path / "cp.db")
    SqliteCheckpointStore(path)
    holder = sqlite3.connect(path, isolation_level=None, check_same_thread=False)
    holder.execute("BEGIN EXCLUSIVE")
    results = []

    def calls():
        store = SqliteCheckpointStore(path)
        results.append(store.save(WorkflowCheckpoint("r", "h")))

    worker = threading.Thread(target=calls)
    worker.start()
    counted = 0
    deadline = time.monotonic() + 0.5
    while time.monotonic() < deadline:
        counted += 1
    holder.execute("COMMIT")
    worker.join(10)
    holder.close()
    assert len(results) == 1 and counted > 1000


def test_module_exports():
    for name in ["InMemoryCheckpointStore", "SqliteCheckpointStore", "PostgresCheckpointStore"]:
        assert name in verided.__all__
