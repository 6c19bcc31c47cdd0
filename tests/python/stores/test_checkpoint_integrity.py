"""A damaged checkpoint store says so: a stored record that does not match its digest is
refused (SQLite file bit flips, a PostgreSQL row changed behind the store's back), a
truncated file is not opened as an empty store, and a listing skips one bad row, reporting it
in the `verided` logger, instead of failing as a whole. Rows from before digests read as
before."""

import logging
import shutil
import sqlite3
import time

import pytest

import verided
from verided import PostgresCheckpointStore, SqliteCheckpointStore

from pg_support import psql


def fields(cp):
    return (cp.checkpoint_id, cp.run_id, cp.workflow_hash, cp.current_level, cp.created_at, cp.pending_node_ids,
            cp.completed_nodes)


def run_per_node(monkeypatch, url, runs=2, nodes=7):
    """Checkpoints as a user gets them: per-node runs of a chain through the set-up."""
    monkeypatch.setenv("VERIDED_DATABASE_URL", url)
    monkeypatch.setenv("VERIDED_CHECKPOINT_POLICY", "per_node")
    registry = verided.NodeRegistry()
    registry.register_callback("StepNode", lambda inputs: {"data": f"{inputs.get('data')}+step"}, ["data"], ["data"])
    builder = verided.WorkflowBuilder()
    for i in range(nodes):
        builder.add_node("StepNode", f"n{i}", {})
        if i:
            builder.connect(f"n{i - 1}", "data", f"n{i}", "data")
    workflow = builder.build(registry)
    runtime = verided.configure_from_env(registry)
    for run in range(runs):
        runtime.execute(workflow, {"data": f"run{run}"})


def wait_for_warnings(caplog, logger, count):
    """The bridge hands events to logging on its own thread: wait for them (a hang guard only)."""
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        found = [r for r in caplog.records if r.name == logger and r.levelno == logging.WARNING]
        if len(found) >= count:
            return found
        time.sleep(0.01)
    return [r for r in caplog.records if r.name == logger and r.levelno == logging.WARNING]


@pytest.fixture
def pristine(tmp_path, monkeypatch):
    """A store file with 14 checkpoints of two runs (12 incomplete), its log folded in, and
    what each checkpoint reads as."""
    path = tmp_path / "pristine.db"
    run_per_node(monkeypatch, f"sqlite://{path}")
    with sqlite3.connect(path) as db:
        db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
        rows = db.execute("SELECT checkpoint_id, data, digest FROM workflow_checkpoints").fetchall()
    store = SqliteCheckpointStore(str(path))
    originals = {cp_id: fields(store.load(cp_id)) for cp_id, _, _ in rows}
    del store
    with sqlite3.connect(path) as db:
        db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    assert len(originals) == 14 and all(digest for _, _, digest in rows)
    return path, rows, originals


def damaged_copy(tmp_path, pristine_path, name, offset, bit):
    copy = tmp_path / f"{name}.db"
    shutil.copyfile(pristine_path, copy)
    with open(copy, "r+b") as f:
        f.seek(offset)
        byte = f.read(1)[0]
        f.seek(offset)
        f.write(bytes([byte ^ (1 << bit)]))
    return copy


# (row, part of the row, offset within that part, bit): payload bytes early, middle and
# late in the record, the digest's own text, and the id (which the digest covers too).
FLIPS = [(row, part, offset, bit)
         for row in (0, 5, 13)
         for part, offset in (("data", 2), ("data", 40), ("data", -3), ("digest", 0), ("digest", 63), ("id", 5))
         for bit in (0, 6)]


@pytest.mark.parametrize("row, part, offset, bit", FLIPS)
def test_a_flipped_bit_never_loads_an_altered_checkpoint(tmp_path, pristine, row, part, offset, bit):
    path, rows, originals = pristine
    cp_id, data, digest = rows[row]
    image = path.read_bytes()
    needle = {"data": bytes(data), "digest": digest.encode(), "id": cp_id.encode()}[part]
    start = image.find(bytes(data) if part == "data" else needle)
    if part == "id":
        start = image.find(needle, image.find(bytes(data)) - 200)  # the row's own id column, before its payload
    assert start >= 0
    copy = damaged_copy(tmp_path, path, "flip", start + (offset if offset >= 0 else len(needle) + offset), bit)
    store = SqliteCheckpointStore(str(copy))
    refused = 0
    for checkpoint_id, original in originals.items():
        try:
            loaded = store.load(checkpoint_id)
        except RuntimeError as error:
            assert str(error).startswith(("integrity error: ", "serialization error: ", "storage error: "))
            refused += 1
            continue
        assert loaded is None or fields(loaded) == original
    for listed in store.list_incomplete():
        assert fields(listed) == originals[listed.checkpoint_id]
    if part != "id":
        with pytest.raises(RuntimeError, match="^integrity error: checkpoint .* does not match the digest"):
            store.load(cp_id)
    assert refused <= 1


def test_a_listing_skips_the_bad_row_and_reports_it(tmp_path, pristine, caplog):
    caplog.set_level(logging.WARNING, logger="verided")
    path, rows, originals = pristine
    cp_id, data, _ = rows[3]
    copy = damaged_copy(tmp_path, path, "listing", path.read_bytes().find(bytes(data)) + 30, 1)
    listed = SqliteCheckpointStore(str(copy)).list_incomplete()
    incomplete = {i for i, f in originals.items() if f[5]}
    assert {cp.checkpoint_id for cp in listed} == incomplete - {cp_id}
    (warning,) = wait_for_warnings(caplog, "verided.infra.checkpoints", 1)
    assert warning.getMessage().startswith("skipped a damaged checkpoint row")
    assert warning.verided_fields["checkpoint_id"] == cp_id and warning.verided_fields["store"] == "sqlite"
    assert warning.verided_fields["error"].startswith("integrity error: ")


@pytest.mark.parametrize("size", [0, 4096])
def test_a_truncated_file_is_not_opened_as_an_empty_store(tmp_path, pristine, monkeypatch, size):
    path, _, originals = pristine
    copy = tmp_path / "truncated.db"
    shutil.copyfile(path, copy)
    with open(copy, "r+b") as f:
        f.truncate(size)
    if size == 0:
        for opening in (lambda: SqliteCheckpointStore(str(copy)),
                        lambda: run_per_node(monkeypatch, f"sqlite://{copy}", runs=0)):
            with pytest.raises(RuntimeError, match="integrity error: refusing to open the checkpoint store: the file "
                                                   r"exists but is empty \(0 bytes\)"):
                opening()
        assert copy.stat().st_size == 0
        return
    # Cut mid-way: the pages that are gone are an error, never an empty answer.
    try:
        store = SqliteCheckpointStore(str(copy))
    except RuntimeError as error:
        assert str(error) == "storage error: failed to set WAL mode: database disk image is malformed"
        return
    for checkpoint_id, original in originals.items():
        try:
            loaded = store.load(checkpoint_id)
        except RuntimeError:
            continue
        assert loaded is None or fields(loaded) == original


def test_a_new_file_and_rows_without_a_digest_read_as_before(tmp_path):
    path = tmp_path / "fresh.db"
    store = SqliteCheckpointStore(str(path))  # a new file is a new store
    cp = verided.WorkflowCheckpoint("r", "h")
    store.save(cp)
    with sqlite3.connect(path) as db:
        db.execute("UPDATE workflow_checkpoints SET digest = NULL")
    assert fields(store.load(cp.checkpoint_id)) == fields(cp)

    # A table from before digests gets the column; its rows keep reading.
    with sqlite3.connect(path) as db:
        (data,) = db.execute("SELECT data FROM workflow_checkpoints").fetchone()
    old = tmp_path / "old.db"
    with sqlite3.connect(old) as db:
        db.execute("CREATE TABLE workflow_checkpoints (checkpoint_id TEXT PRIMARY KEY, run_id TEXT NOT NULL, "
                   "data BLOB NOT NULL, created_at TEXT NOT NULL)")
        db.execute("INSERT INTO workflow_checkpoints VALUES (?, ?, ?, ?)", (cp.checkpoint_id, "r", data, cp.created_at))
    migrated = SqliteCheckpointStore(str(old))
    assert fields(migrated.load(cp.checkpoint_id)) == fields(cp)
    again = verided.WorkflowCheckpoint("r2", "h")
    migrated.save(again)
    with sqlite3.connect(old) as db:
        assert db.execute("SELECT digest IS NOT NULL FROM workflow_checkpoints WHERE checkpoint_id = ?",
                          (again.checkpoint_id,)).fetchone()[0] == 1


def test_postgres_rows_carry_a_digest_too(pg_schema, monkeypatch, caplog):
    caplog.set_level(logging.WARNING, logger="verided")
    url, schema = pg_schema
    run_per_node(monkeypatch, url, runs=1)
    store = PostgresCheckpointStore(url)
    listed = store.list_incomplete()
    assert len(listed) == 6
    ids = sorted(cp.checkpoint_id for cp in listed)
    originals = {i: fields(store.load(i)) for i in ids}
    # Changed behind the store's back, still valid JSON: refused, and skipped in listings.
    psql(f"UPDATE _verided_checkpoints SET data = replace(data, 'run0', 'run9') WHERE checkpoint_id = '{ids[0]}'",
         schema)
    with pytest.raises(RuntimeError, match="^integrity error: checkpoint .* does not match the digest"):
        store.load(ids[0])
    assert sorted(cp.checkpoint_id for cp in store.list_incomplete()) == ids[1:]
    (warning,) = wait_for_warnings(caplog, "verided.infra.checkpoints", 1)
    assert warning.verided_fields == {"store": "postgres", "checkpoint_id": ids[0],
                                      "error": warning.verided_fields["error"]}
    # A row from before digests reads as before.
    psql(f"UPDATE _verided_checkpoints SET digest = NULL WHERE checkpoint_id = '{ids[1]}'", schema)
    assert fields(store.load(ids[1])) == originals[ids[1]]
