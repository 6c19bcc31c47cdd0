"""The dead-letter queues: in process memory, and the shared `_verided_dlq` table on
PostgreSQL and on SQLite files, used from several threads and processes."""

import json
import re
import sqlite3
import subprocess
import sys
import threading

import pytest

from verided import DeadLetterEntry, InMemoryDlq, PostgresDlq

from pg_support import psql

UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


def make_queue(kind, request, capacity=None):
    args = () if capacity is None else (capacity,)
    if kind == "memory":
        return InMemoryDlq(*args)
    if kind == "postgres":
        url, _ = request.getfixturevalue("pg_schema")
        return PostgresDlq(url, *args)
    return PostgresDlq(request.getfixturevalue("sqlite_url"), *args)


KINDS = ["memory", "postgres", "sqlite"]


@pytest.fixture(params=KINDS)
def kind(request):
    return request.param


def test_push_peek_pop_and_remove(kind, request):
    queue = make_queue(kind, request)
    assert (queue.len(), queue.is_empty(), queue.pop(), queue.peek(10)) == (0, True, None, [])
    entry = DeadLetterEntry("run-1", "hash", "failed")
    queue.push(entry)
    queue.push(entry=entry)
    assert entry.id == "" and queue.len() == 2 and queue.is_empty() is False
    first, second = queue.peek(5)
    assert UUID4.match(first.id) and UUID4.match(second.id) and first.id != second.id
    assert (first.run_id, first.workflow_hash, first.error, first.failed_at) == ("run-1", "hash", "failed",
                                                                                entry.failed_at)
    assert queue.peek(0) == [] and len(queue.peek(limit=1)) == 1 and queue.len() == 2
    assert queue.peek(1)[0] is not queue.peek(1)[0]

    assert queue.remove("no-such-id") is None and queue.remove("") is None
    removed = queue.remove(id=second.id)
    assert removed.id == second.id and queue.len() == 1
    popped = queue.pop()
    assert popped.id == first.id and queue.pop() is None and queue.is_empty()


def test_capacity_refuses_pushes(kind, request):
    for capacity in (0, 2):
        queue = make_queue(kind, request, capacity)
        for _ in range(capacity):
            queue.push(DeadLetterEntry("r", "h", "e"))
        with pytest.raises(RuntimeError) as err:
            queue.push(DeadLetterEntry("r", "h", "e"))
        assert str(err.value) == f"dead letter queue is full (capacity: {capacity})"
        assert queue.len() == capacity
        if capacity:
            queue.pop()
            queue.push(DeadLetterEntry("r", "h", "e"))
        while queue.pop() is not None:
            pass


def test_memory_queue_order_default_capacity_and_length():
    queue = InMemoryDlq()
    for i in range(1000):
        queue.push(DeadLetterEntry(f"run-{i}", "h", "e"))
    with pytest.raises(RuntimeError, match=r"^dead letter queue is full \(capacity: 1000\)$"):
        queue.push(DeadLetterEntry("late", "h", "e"))
    assert [e.run_id for e in queue.peek(3)] == ["run-0", "run-1", "run-2"]
    assert queue.pop().run_id == "run-0"
    queue.push(DeadLetterEntry("late", "h", "e"))
    assert len(queue) == queue.len() == 1000 and bool(queue)
    assert repr(queue) == "InMemoryDlq(entries=1000)"
    # A record taken out keeps its id when pushed again; remove takes the copy nearest the front.
    empty = InMemoryDlq(capacity=5)
    assert len(empty) == 0 and not empty and repr(empty) == "InMemoryDlq(entries=0)"
    taken = queue.pop()
    empty.push(taken)
    empty.push(taken)
    assert [e.id for e in empty.peek(5)] == [taken.id, taken.id]
    assert empty.remove(taken.id).id == taken.id and empty.len() == 1


@pytest.mark.parametrize("backend", ["postgres", "sqlite"])
def test_sql_queue_refuses_a_stored_id(backend, request):
    queue = make_queue(backend, request)
    queue.push(DeadLetterEntry("r", "h", "e"))
    stored = queue.peek(1)[0]
    # The same id again is refused by the table's key while the first row is stored.
    with pytest.raises(RuntimeError) as err:
        queue.push(stored)
    assert str(err.value).startswith("DLQ error: insert failed: ")
    assert queue.pop().id == stored.id
    queue.push(stored)
    assert queue.list(5)[0].id == stored.id and queue.list(limit=0) == []
    with pytest.raises(TypeError):
        len(queue)
    assert bool(queue) and repr(queue) == "PostgresDlq(...)"


def test_sql_queues_pop_oldest_first(pg_schema, sqlite_url):
    url, schema = pg_schema
    for queue, insert in [(PostgresDlq(url), lambda sql: psql(sql, schema)), (PostgresDlq(sqlite_url), None)]:
        rows = ", ".join(f"('id-{n}', 'run-{n}', 'h', 'e', '{{}}', '{{}}', 0, '2024-01-01T00:00:00Z', "
                         f"'2024-01-0{n}T00:00:00Z')" for n in (3, 1, 2))
        sql = ("INSERT INTO _verided_dlq (id, run_id, workflow_hash, error, inputs, partial_results, retry_count, "
               f"failed_at, created_at) VALUES {rows}")
        if insert:
            insert(sql)
        else:
            path = sqlite_url.removeprefix("sqlite://").split("?")[0]
            with sqlite3.connect(path) as db:
                db.execute(sql)
        assert [e.id for e in queue.peek(10)] == ["id-1", "id-2", "id-3"]
        assert [queue.pop().id for _ in range(3)] == ["id-1", "id-2", "id-3"]


def test_undecodable_rows_stay_queued(pg_schema):
    url, schema = pg_schema
    queue = PostgresDlq(url)
    psql("INSERT INTO _verided_dlq VALUES ('bad', 'r', 'h', 'e', 'not json', '{}', 0, "
         "'2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z')", schema)
    with pytest.raises(RuntimeError, match="^DLQ error: deserialize inputs: "):
        queue.pop()
    assert queue.len() == 1


# Four processes popping one SQLite file in a tight loop can starve one of them past the
# busy time-out; such a refusal takes nothing, so the popper tries again.
POPPER = """
import json, sys
from verided import PostgresDlq
queue = PostgresDlq(sys.argv[1])
taken = []
while True:
    try:
        entry = queue.pop()
    except RuntimeError as exc:
        if "database is locked" in str(exc):
            continue
        raise
    if entry is None:
        break
    taken.append(entry.id)
print(json.dumps(taken))
"""


@pytest.mark.parametrize("backend", ["postgres", "sqlite"])
def test_pops_from_several_processes_are_disjoint(backend, request, tmp_path):
    if backend == "postgres":
        url, _ = request.getfixturevalue("pg_schema")
    else:
        url = f"sqlite://{tmp_path / 'dlq.db'}?mode=rwc"
    queue = PostgresDlq(url, 1000)
    for i in range(300):
        queue.push(DeadLetterEntry(f"run-{i}", "h", "e"))
    pushed = {e.id for e in queue.peek(1000)}
    poppers = [subprocess.Popen([sys.executable, "-c", POPPER, url], stdout=subprocess.PIPE, text=True)
               for _ in range(4)]
    taken = []
    for p in poppers:
        out, _ = p.communicate(timeout=120)
        assert p.returncode == 0
        taken += json.loads(out)
    assert len(taken) == len(set(taken)) == 300 and set(taken) == pushed
    assert queue.is_empty()


def test_threads_share_one_queue(kind, request):
    queue = make_queue(kind, request, 10_000)
    errors = []

    def work(n):
        try:
            for i in range(50):
                queue.push(DeadLetterEntry(f"{n}-{i}", "h", "e"))
        except Exception as exc:  # noqa: BLE001
            errors.append(exc)

    threads = [threading.Thread(target=work, args=(n,)) for n in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == [] and queue.len() == 200
    assert sorted(e.run_id for e in queue.peek(500)) == sorted(f"{n}-{i}" for n in range(4) for i in range(50))


@pytest.mark.parametrize("call, exc, note", [
    (lambda q: q.push("entry"), TypeError, "while processing 'entry'"),
    (lambda q: q.peek(-1), OverflowError, "while processing 'limit'"),
    (lambda q: q.peek("1"), TypeError, "while processing 'limit'"),
    (lambda q: q.peek(), TypeError, None),
    (lambda q: q.remove(5), TypeError, "while processing 'id'"),
])
def test_argument_errors(kind, request, call, exc, note):
    queue = make_queue(kind, request)
    with pytest.raises(exc) as err:
        call(queue)
    if note:
        assert err.value.__notes__ == [note]
    assert queue.is_empty()


@pytest.mark.parametrize("make", [lambda: InMemoryDlq(None), lambda: InMemoryDlq(-1),
                                  lambda: PostgresDlq("sqlite::memory:", None), lambda: PostgresDlq(None)])
def test_constructor_argument_errors(make):
    with pytest.raises((TypeError, OverflowError)) as err:
        make()
    assert err.value.__notes__[0] in ("while processing 'capacity'", "while processing 'database_url'")
