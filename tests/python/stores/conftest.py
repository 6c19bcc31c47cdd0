"""Shared set-up of the store tests (the PostgreSQL schema per test is the top folder's
fixture): checkpoints and execution records with hand-chosen fields (levels, pending
nodes, times), which Python code cannot set, written as rows and read back through a
store."""

import json
import sqlite3
import uuid

import pytest

import verided


@pytest.fixture
def sqlite_url(tmp_path):
    return f"sqlite://{tmp_path / 'shared.db'}?mode=rwc"


@pytest.fixture
def crafted_checkpoints(tmp_path):
    """make(*specs) -> WorkflowCheckpoint objects whose fields come from the dicts `specs`
    (any of checkpoint_id, run_id, current_level, created_at, pending_node_ids,
    completed_nodes), read back through a SQLite checkpoint store."""
    path = str(tmp_path / "crafted.db")
    store = verided.SqliteCheckpointStore(path)
    template_id = store.save(verided.WorkflowCheckpoint("template", "wf-hash"))
    with sqlite3.connect(path) as db:
        (data,) = db.execute("SELECT data FROM workflow_checkpoints WHERE checkpoint_id = ?",
                             (template_id,)).fetchone()
    template = json.loads(bytes(data))

    def make(*specs):
        made = []
        for spec in specs:
            record = dict(template, checkpoint_id=str(uuid.uuid4()))
            record.update(spec)
            with sqlite3.connect(path) as db:
                db.execute("INSERT OR REPLACE INTO workflow_checkpoints (checkpoint_id, run_id, data, created_at) "
                           "VALUES (?, ?, ?, ?)",
                           (record["checkpoint_id"], record["run_id"], json.dumps(record).encode(),
                            record["created_at"]))
            made.append(store.load(record["checkpoint_id"]))
        return made

    return make


@pytest.fixture
def crafted_records(tmp_path):
    """make(*specs) -> ExecutionRecord objects whose columns come from the dicts `specs`
    (run_id, started_at, status, workflow_hash, ...), read back through a SQLite-backed
    execution store."""
    url = f"sqlite://{tmp_path / 'records.db'}?mode=rwc"
    store = verided.PostgresExecutionStore(url)

    def make(*specs):
        with sqlite3.connect(str(tmp_path / "records.db")) as db:
            for spec in specs:
                row = {"workflow_hash": "wf", "status": "Completed", "started_at": "2024-01-01T00:00:00Z",
                       "node_count": 1, "metadata": "{}", "created_at": "2024-01-01T00:00:00Z", **spec}
                cols = ", ".join(row)
                db.execute(f"INSERT OR REPLACE INTO _verided_executions ({cols}) VALUES "
                           f"({', '.join('?' for _ in row)})", tuple(row.values()))
        return [store.get(spec["run_id"]) for spec in specs]

    return make
