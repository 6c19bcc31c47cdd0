"""Stores whose SQLite file has a damaged index (an entry naming the wrong key, made by
editing the file) still read and write by key the row of that key: a read or a write never
lands on another key's row, never misses a row the table holds, never writes a second row
of a key; a stored value no store writes is refused as damage. One table of the keyed
operations of every durable store that Python reaches: the execution store, the dead-letter
queue, the task queue and the metering count-once set."""

import sqlite3

import pytest

import verided
from verided import DeadLetterEntry, ExecutionRecord, PostgresDlq, PostgresExecutionStore
from verided import WorkflowTask as Task
from verided import _verided as v

from sqlite_damage import fold_log, misdirect_index

T = "2026-01-15T10:30:00Z"


def rows(path, sql, *params):
    """The table as it is, read past every index."""
    with sqlite3.connect(path) as db:
        return db.execute(sql, params).fetchall()


# ---- the execution store: index entry "run-a" rewritten to "run-b"

def executions(path):
    url = f"sqlite://{path}?mode=rwc"
    store = PostgresExecutionStore(url)
    store.record(ExecutionRecord("run-a", "h", "running", 1))
    store.record(ExecutionRecord("run-b", "h", "running", 2))
    del store
    misdirect_index(path, "sqlite_autoindex__verided_executions_1", "run-a", "run-b")
    return PostgresExecutionStore(url)


def stored_runs(path):
    return sorted(rows(path, "SELECT run_id, status, node_count FROM _verided_executions NOT INDEXED"))


EXECUTION_CASES = [
    # (what is done, how the table reads afterwards)
    ("get each", lambda s: [(r.run_id, r.node_count) for r in (s.get("run-a"), s.get("run-b"))],
     [("run-a", 1), ("run-b", 2)]),
    ("record run b", lambda s: s.record(ExecutionRecord("run-b", "h", "completed", 2)), None),
    ("record run a", lambda s: s.record(ExecutionRecord("run-a", "h", "failed", 1)), None),
    ("list", lambda s: sorted(r.run_id for r in s.list_recent(10)), ["run-a", "run-b"]),
    ("delete run b", lambda s: s.delete("run-b"), True),
    # Run a's row is found past the index; deleting it would need the index entry the damage
    # took, which SQLite refuses as a malformed file: an error, and nothing deleted.
    ("delete run a", lambda s: s.delete("run-a"), RuntimeError("database disk image is malformed")),
]
EXECUTION_TABLES = {
    "record run b": [("run-a", "Running", 1), ("run-b", "Completed", 2)],
    "record run a": [("run-a", "Failed", 1), ("run-b", "Running", 2)],
    "delete run b": [("run-a", "Running", 1)],
}


@pytest.mark.parametrize("name, call, answer", EXECUTION_CASES, ids=[c[0] for c in EXECUTION_CASES])
def test_execution_store_reads_and_writes_the_row_of_the_key(tmp_path, name, call, answer):
    path = tmp_path / "runs.db"
    store = executions(path)
    if isinstance(answer, Exception):
        with pytest.raises(type(answer), match=str(answer)):
            call(store)
    else:
        assert call(store) == answer
    assert stored_runs(path) == EXECUTION_TABLES.get(name, [("run-a", "Running", 1), ("run-b", "Running", 2)])


@pytest.mark.parametrize("column, value", [("node_count", -3), ("duration_us", -1)])
def test_a_negative_count_is_damage_not_zero(tmp_path, column, value):
    path = tmp_path / "runs.db"
    store = PostgresExecutionStore(f"sqlite://{path}?mode=rwc")
    store.record(ExecutionRecord("run", "h", "running", 1))
    rows(path, f"UPDATE _verided_executions SET {column} = ?", value)
    with pytest.raises(RuntimeError, match=f"^storage error: column {column} holds {value}, which no store "
                                           "writes: the row is damaged$"):
        store.get("run")


# ---- the dead-letter queue: the index entry of one entry's id rewritten to the other's

def test_dead_letter_remove_takes_the_entry_asked_for(tmp_path):
    path = tmp_path / "dlq.db"
    url = f"sqlite://{path}?mode=rwc"
    queue = PostgresDlq(url)
    queue.push(DeadLetterEntry("run-1", "h", "first"))
    queue.push(DeadLetterEntry("run-2", "h", "second"))
    by_id = {e.id: e.run_id for e in queue.peek(2)}
    first, second = by_id
    del queue
    misdirect_index(path, "sqlite_autoindex__verided_dlq_1", first, second)
    queue = PostgresDlq(url)
    # Each removal takes the entry asked for, or (where deleting it would need an index entry
    # the damage took) is refused as a malformed file, taking nothing: never another entry.
    left = dict(by_id)
    for entry_id in (second, first):
        try:
            taken = queue.remove(entry_id)
        except RuntimeError as error:
            assert "database disk image is malformed" in str(error)
        else:
            assert (taken.id, taken.run_id) == (entry_id, by_id[entry_id])
            del left[entry_id]
        assert sorted(i for (i,) in rows(path, "SELECT id FROM _verided_dlq NOT INDEXED")) == sorted(left)


def test_a_negative_retry_count_is_damage(tmp_path):
    path = tmp_path / "dlq.db"
    queue = PostgresDlq(f"sqlite://{path}?mode=rwc")
    queue.push(DeadLetterEntry("run-1", "h", "e"))
    rows(path, "UPDATE _verided_dlq SET retry_count = -2")
    with pytest.raises(RuntimeError, match="retry_count holds -2, which no queue writes: the row is damaged"):
        queue.peek(1)


# ---- the task queue

def task_queue(path):
    return verided.SqlxTaskQueue(f"sqlite://{path}?mode=rwc", "w")


def stored_tasks(path):
    return sorted(rows(path, "SELECT task_id, status, run_id FROM _verided_tasks NOT INDEXED"))


@pytest.mark.parametrize("first, then", [("t-b", "t-a"), ("t-a", "t-b")])
def test_complete_reaches_the_task_asked_for(tmp_path, first, then):
    path = tmp_path / "queue.db"
    queue = task_queue(path)
    for task_id in ("t-a", "t-b"):
        queue.submit(Task(task_id, "h-" + task_id, inputs={"n": task_id}))
        queue.claim()
    del queue
    misdirect_index(path, "sqlite_autoindex__verided_tasks_1", "t-a", "t-b")
    queue = task_queue(path)
    assert queue.status("t-a").task.inputs == {"n": "t-a"} and queue.status("t-b").task.inputs == {"n": "t-b"}
    queue.complete(first, "run-" + first)
    assert dict((t, (s, r)) for t, s, r in stored_tasks(path))[first] == ("completed", "run-" + first)
    queue.fail(then, "boom")
    assert stored_tasks(path) == sorted([(first, "completed", "run-" + first), (then, "failed", None)])
    assert queue.claim() is None


@pytest.mark.parametrize("word, into", [("running", "pending"), ("pending", "running")])
def test_a_claim_with_pending_work_never_answers_none(tmp_path, word, into):
    # t-a runs, t-b waits; the status indexes then say t-a waits (a claim through them reaches
    # a running task) or that t-b runs (they hold no pending task at all).
    path = tmp_path / "queue.db"
    queue = task_queue(path)
    queue.submit(Task("t-a", "h"))
    assert queue.claim().task_id == "t-a"
    queue.submit(Task("t-b", "h", inputs={"mine": True}))
    del queue
    for index in ("idx_verided_tasks_status", "idx_verided_tasks_status_queue"):
        misdirect_index(path, index, word, into)
    queue = task_queue(path)
    if word == "running":
        claimed = queue.claim()
        assert (claimed.task_id, claimed.inputs) == ("t-b", {"mine": True})
        assert stored_tasks(path) == [("t-a", "running", None), ("t-b", "running", None)]
        assert queue.claim() is None
    else:
        # Found past the indexes; taking it would change the index entry the damage took,
        # which SQLite refuses: the claim says the file is damaged, and takes nothing.
        with pytest.raises(RuntimeError, match="task queue claim_cas_update failed: the database file is damaged "
                                               r"\(database disk image is malformed\); rebuild its indexes"):
            queue.claim()
        assert stored_tasks(path) == [("t-a", "running", None), ("t-b", "pending", None)]


def test_a_task_id_the_key_index_lost_is_still_taken(tmp_path):
    path = tmp_path / "queue.db"
    queue = task_queue(path)
    for task_id in ("t-a", "t-b"):
        queue.submit(Task(task_id, "h"))
    del queue
    misdirect_index(path, "sqlite_autoindex__verided_tasks_1", "t-a", "t-b")
    queue = task_queue(path)
    with pytest.raises(RuntimeError, match="^queue backend error: backend_error: task queue submit failed$"):
        queue.submit(Task("t-a", "other"))
    assert stored_tasks(path) == [("t-a", "pending", None), ("t-b", "pending", None)]


def test_a_heartbeat_refreshes_its_own_worker_row(tmp_path):
    path = tmp_path / "queue.db"
    url = f"sqlite://{path}?mode=rwc"
    for worker in ("w-a", "w-b"):
        verided.SqlxTaskQueue(url, worker).heartbeat(1)
    misdirect_index(path, "sqlite_autoindex__verided_workers_1", "w-a", "w-b")
    verided.SqlxTaskQueue(url, "w-b").heartbeat(7)
    assert sorted(rows(path, "SELECT worker_id, task_count FROM _verided_workers NOT INDEXED")) == [
        ("w-a", 1), ("w-b", 7)]


# ---- the metering count-once set: the key index's entry of an event rewritten

def test_a_damaged_key_index_never_counts_an_event_twice(tmp_path):
    path = tmp_path / "dedup.db"
    url = f"sqlite://{path}"
    engine = v.DurableMeteringEngine(url)
    assert engine.record("acme", "evt-1", "llm.tokens", 5, "tokens", T) == "counted"
    del engine
    ((key,),) = rows(path, "SELECT idempotency_key FROM _verided_metering_dedup")
    other = key[:-1] + ("0" if key[-1] != "0" else "1")
    misdirect_index(path, "sqlite_autoindex__verided_metering_dedup_1", key, other)
    engine = v.DurableMeteringEngine(url)
    assert engine.record("acme", "evt-1", "llm.tokens", 5, "tokens", T) == "duplicate"
    assert rows(path, "SELECT COUNT(*) FROM _verided_metering_dedup NOT INDEXED") == [(1,)]


def test_an_index_entry_of_no_row_is_damage_not_a_duplicate(tmp_path):
    path = tmp_path / "dedup.db"
    url = f"sqlite://{path}"
    engine = v.DurableMeteringEngine(url)
    assert engine.record("acme", "evt-1", "llm.tokens", 5, "tokens", T) == "counted"
    del engine
    # The row goes, its index entries stay (as a torn write or a half-restored file leaves them).
    fold_log(path)
    image = bytearray(path.read_bytes())
    with sqlite3.connect(path) as db:
        (root,) = db.execute("SELECT rootpage FROM sqlite_master WHERE name = '_verided_metering_dedup'").fetchone()
        (page_size,) = db.execute("PRAGMA page_size").fetchone()
    start = (root - 1) * page_size
    assert image[start] == 0x0D  # a leaf page of the table
    image[start + 3:start + 5] = b"\x00\x00"  # its cell count: the table now holds no row
    path.write_bytes(bytes(image))
    engine = v.DurableMeteringEngine(url)
    with pytest.raises(ValueError, match="the count-once table _verided_metering_dedup is damaged: its indexes "
                                           r"hold the event, the table 0 row\(s\) of it"):
        engine.record("acme", "evt-1", "llm.tokens", 5, "tokens", T)
