"""How store calls behave for their callers: from a callback node running on a workflow
runtime's worker thread, and while they wait on a database lock held elsewhere."""

import subprocess
import threading
import time

import pytest

import verided
from verided import (DeadLetterEntry, ExecutionRecord, InMemoryDlq, InMemoryExecutionStore, PostgresDlq,
                     PostgresExecutionStore, SqliteCheckpointStore, WorkflowCheckpoint)

from pg_support import PG_URL, tool_env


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
    url, schema = pg_schema
    store = PostgresExecutionStore(url)
    holder = subprocess.Popen(
        ["psql", PG_URL, "-X", "-q", "-v", "ON_ERROR_STOP=1", "-c",
         f'BEGIN; LOCK TABLE "{schema}"._verided_executions IN ACCESS EXCLUSIVE MODE; SELECT pg_sleep(1); COMMIT;'],
        stdout=subprocess.DEVNULL, env=tool_env())
    time.sleep(0.3)  # the lock is taken by now
    took = []

    def call():
        start = time.monotonic()
        store.list_recent(5)
        took.append(time.monotonic() - start)

    worker = threading.Thread(target=call)
    worker.start()
    counted = 0
    while worker.is_alive():
        counted += 1
    holder.wait(30)
    assert took and took[0] > 0.3 and counted > 1000
