"""How store calls behave for their callers: from a callback node running on a workflow
runtime's worker thread, and while they wait on a database lock held elsewhere."""

import subprocess
import threading
import time

import pytest

import verided
from verided import (DeadLetterEntry, ExecutionRecord, InMemoryDlq, InMemoryExecutionStore, PostgresDlq,
                     PostgresExecutionStore, SqliteCheckpointStore, WorkflowCheckpoint)

from pg_support import PG_URL, psql, tool_env


def run_in_callback(body):
    """Runs body() inside a callback node of a one-node workflow; returns its result."""
    box = {}

    def node(inputs):
        box["result"] = body()
        return {"data": None}

    registry = verided.NodeRegistry()
    registry.register_callback("StoreCallNode", node, ["data"], ["data"])
    builder = verided.WorkflowBuilder()
    builder.add_node("StoreCallNode", "call")
    verided.Runtime(registry).execute(builder.build(registry))
    return box["result"]


def memory_execution_get(_request, _tmp_path):
    store = InMemoryExecutionStore()
    store.record(ExecutionRecord("run-1", "h", "running", 1))
    return lambda: store.get("run-1").run_id, "run-1"


def sqlite_checkpoint_roundtrip(_request, tmp_path):
    store = SqliteCheckpointStore(str(tmp_path / "cb.db"))
    cp = WorkflowCheckpoint("run-2", "h")
    return lambda: store.load(store.save(cp)).run_id, "run-2"


def postgres_queue(request, _tmp_path):
    url, _ = request.getfixturevalue("pg_schema")
    queue = PostgresDlq(url)

    def body():
        queue.push(DeadLetterEntry("run-3", "h", "e"))
        return queue.pop().run_id

    return body, "run-3"


def memory_queue(_request, _tmp_path):
    queue = InMemoryDlq()
    queue.push(DeadLetterEntry("run-4", "h", "e"))
    return lambda: queue.pop().run_id, "run-4"


@pytest.mark.parametrize("setup", [memory_execution_get, sqlite_checkpoint_roundtrip, postgres_queue, memory_queue])
def test_store_calls_from_a_callback_node(setup, request, tmp_path):
    body, expected = setup(request, tmp_path)
    assert run_in_callback(body) == expected


def test_waiting_on_postgres_lets_other_threads_run(pg_schema):
    # psql holds the table's lock until it reads COMMIT; the store's call blocks on it, and
    # this thread, which must run Python to see that, finds the call waiting on the lock.
    url, schema = pg_schema
    store = PostgresExecutionStore(url)
    holder = subprocess.Popen(["psql", PG_URL, "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1"], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True, env=tool_env())
    holder.stdin.write(f'BEGIN;\nLOCK TABLE "{schema}"._verided_executions IN ACCESS EXCLUSIVE MODE;\n\\echo locked\n')
    holder.stdin.flush()
    assert holder.stdout.readline().strip() == "locked"
    got = []
    worker = threading.Thread(target=lambda: got.append(store.list_recent(5)))
    worker.start()
    waiting = "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND query LIKE '%_verided_executions%'"
    deadline = time.monotonic() + 120  # only a hang ends here
    while psql(waiting).strip() == "0":
        assert worker.is_alive(), "the call did not wait for the lock"
        assert time.monotonic() < deadline, "the call never waited on the lock"
    assert worker.is_alive()
    holder.stdin.write("COMMIT;\n")
    holder.stdin.close()
    assert holder.wait(120) == 0
    worker.join(120)
    assert not worker.is_alive() and got == [[]]
