"""A damaged checkpoint store says so: a stored record that does not match its digest is
refused (SQLite file bit flips, a PostgreSQL row changed behind the store's back), a
truncated file is not opened as an empty store, and a listing skips one bad row, reporting it
in the `verided` logger, instead of failing as a whole. Rows from before digests read as
before."""

import hashlib
import json
import logging
import re
import shutil
import sqlite3
import subprocess
import sys
import time
import uuid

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


def test_a_new_file_and_rows_without_a_digest_read_as_before(tmp_path, caplog):
    caplog.set_level(logging.WARNING, logger="verided")
    path = tmp_path / "fresh.db"
    store = SqliteCheckpointStore(str(path))  # a new file is a new store
    cp = verided.WorkflowCheckpoint("r", "h")
    store.save(cp)
    with sqlite3.connect(path) as db:
        db.execute("UPDATE workflow_checkpoints SET digest = NULL")
    assert fields(store.load(cp.checkpoint_id)) == fields(cp)
    # Nothing vouches for such a row's payload: each read says so, naming it.
    (warning,) = wait_for_warnings(caplog, "verided.infra.checkpoints", 1)
    assert warning.getMessage().startswith("read a checkpoint row stored without a digest")
    assert warning.verided_fields == {"store": "sqlite", "checkpoint_id": cp.checkpoint_id}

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


def latest_two_runs(store):
    """The run ids of a two-run store, and each run's latest checkpoint id."""
    by_run = {}
    for cp in store.list_incomplete():
        by_run.setdefault(cp.run_id, cp.checkpoint_id)
    (a, a_latest), (b, b_latest) = sorted(by_run.items())
    return a, b, store.load_latest(a).checkpoint_id, store.load_latest(b).checkpoint_id


def sqlite_edit(path):
    def run(statement):
        with sqlite3.connect(path) as db:
            db.execute(statement.replace("{table}", "workflow_checkpoints"))
    return run


def pg_edit(schema):
    return lambda statement: psql(statement.replace("{table}", "_verided_checkpoints"), schema)


# (column, edit, outcome): edits that leave the payload and its digest alone but change a
# column a lookup selects or orders rows by, so that the lookup would pick another row. `a`,
# `b`: the two runs; `old`: run a's first checkpoint; `latest`: its last. "refused": run a's
# latest row is the damaged one; "reported": an older row is, and its record says so, so the
# true latest comes back and the damaged row is reported.
SWAP_RUNS = ("run_id", "UPDATE {table} SET run_id = CASE run_id WHEN '{a}' THEN '{b}' ELSE '{a}' END", "refused")
KEY_EDITS = [
    SWAP_RUNS,
    ("created_at", "UPDATE {table} SET created_at = '2999-01-01T00:00:00Z' WHERE checkpoint_id = '{old}'", "reported"),
    ("created_at", "UPDATE {table} SET created_at = '1970-01-01T00:00:00Z' WHERE checkpoint_id = '{latest}'",
     "refused"),
    ("run_id", "UPDATE {table} SET run_id = '{a}x' WHERE checkpoint_id = '{latest}'", "refused"),
]
PG_KEY_EDITS = [  # ordered by level first, then time
    SWAP_RUNS,
    ("created_at", "UPDATE {table} SET created_at = '2000-01-01T00:00:00Z' WHERE checkpoint_id = '{latest}'",
     "refused"),
    ("current_level", "UPDATE {table} SET current_level = 99 WHERE checkpoint_id = '{old}'", "reported"),
    ("run_id", "UPDATE {table} SET run_id = '{a}x' WHERE checkpoint_id = '{latest}'", "refused"),
]


def listing_view(store):
    """The listing, checked to be newest first by the records' own times; its rows by id."""
    listed = store.list_incomplete()
    times = [cp.created_at for cp in listed]
    assert times == sorted(times, reverse=True)
    return sorted(fields(cp) for cp in listed)


def open_runs(kind, tmp_path, monkeypatch, pg_schema_factory):
    if kind == "sqlite":
        path = tmp_path / "keys.db"
        run_per_node(monkeypatch, f"sqlite://{path}")
        return SqliteCheckpointStore(str(path)), sqlite_edit(path)
    url, schema = pg_schema_factory()
    run_per_node(monkeypatch, url)
    return PostgresCheckpointStore(url), pg_edit(schema)


@pytest.mark.parametrize("kind, column, edit, outcome", [("sqlite", *case) for case in KEY_EDITS]
                         + [("postgres", *case) for case in PG_KEY_EDITS])
def test_a_lookup_refuses_a_row_whose_key_columns_were_edited(kind, column, edit, outcome, tmp_path, monkeypatch,
                                                                request, caplog):
    caplog.set_level(logging.WARNING, logger="verided")
    store, run_sql = open_runs(kind, tmp_path, monkeypatch, lambda: request.getfixturevalue("pg_schema"))
    a, b, a_latest, b_latest = latest_two_runs(store)
    listing = listing_view(store)
    latest = fields(store.load(a_latest))
    old = min((cp for cp in store.list_incomplete() if cp.run_id == a), key=lambda cp: cp.current_level)
    run_sql(edit.format(table="{table}", a=a, b=b, old=old.checkpoint_id, latest=a_latest))
    mismatch = (f"^integrity error: checkpoint .*: column {column} reads .* but the stored record says .*: the row "
                "was altered outside the store$")
    # The resume of run a never continues from another run's state or an older checkpoint.
    if outcome == "refused":
        with pytest.raises(RuntimeError, match=mismatch):
            store.load_latest(a)
    else:
        assert fields(store.load_latest(a)) == latest
        (warning,) = wait_for_warnings(caplog, "verided.infra.checkpoints", 1)
        assert warning.verided_fields["checkpoint_id"] == old.checkpoint_id
        assert re.match(mismatch, warning.verided_fields["error"])
    # Rows looked up by id (which the digest covers) and the listing, ordered by the records'
    # own times, read as before.
    assert fields(store.load(a_latest)) == latest
    assert listing_view(store) == listing


def test_an_edited_completion_flag_drops_nothing_from_the_listing(pg_schema, monkeypatch):
    url, schema = pg_schema
    run_per_node(monkeypatch, url)
    store = PostgresCheckpointStore(url)
    listed = listing_view(store)
    assert len(listed) == 12
    psql("UPDATE _verided_checkpoints SET is_complete = 1 - is_complete", schema)
    assert listing_view(store) == listed


def wal_of_some_store(tmp_path):
    """The bytes of a write-ahead log that holds checkpoints not yet folded into its file."""
    path = tmp_path / "with-log.db"
    store = SqliteCheckpointStore(str(path))
    store.save(verided.WorkflowCheckpoint("r", "h"))
    wal = (tmp_path / "with-log.db-wal").read_bytes()
    del store
    assert wal
    return wal


@pytest.mark.parametrize("size, with_log", [(0, True), (1, False), (1, True), (100, False), (4095, False)])
def test_a_file_shorter_than_a_page_is_not_opened_as_an_empty_store(tmp_path, pristine, monkeypatch, size,
                                                                      with_log):
    path, _, _ = pristine
    copy = tmp_path / "short.db"
    copy.write_bytes(path.read_bytes()[:size])
    if with_log:
        (tmp_path / "short.db-wal").write_bytes(wal_of_some_store(tmp_path))
    for opening in (lambda: SqliteCheckpointStore(str(copy)),
                    lambda: run_per_node(monkeypatch, f"sqlite://{copy}", runs=0)):
        with pytest.raises(RuntimeError, match="integrity error: refusing to open the checkpoint store: the file "):
            opening()
    assert copy.stat().st_size == size


def digest_of(checkpoint_id, data):
    return hashlib.sha256(f"{len(checkpoint_id)}:{checkpoint_id}{len(data)}:".encode() + data).hexdigest()


@pytest.fixture
def one_row_per_page(tmp_path):
    """A store file of 28 incomplete checkpoints, each big enough to fill a page of its own,
    written as the store writes them (with digests), its log folded in."""
    path = tmp_path / "paged.db"
    store = SqliteCheckpointStore(str(path))
    store.save(verided.WorkflowCheckpoint("template", "h"))
    del store
    with sqlite3.connect(path) as db:
        ((data,),) = db.execute("SELECT data FROM workflow_checkpoints").fetchall()
        db.execute("DELETE FROM workflow_checkpoints")
        record = json.loads(bytes(data))
        ids = []
        for i in range(28):
            cp_id = f"cp-{i:02d}-" + uuid.uuid4().hex
            payload = dict(record, checkpoint_id=cp_id, run_id=f"run-{i % 3}", pending_node_ids=["n"],
                           created_at=f"2026-01-01T00:00:{i:02d}Z",
                           workflow_inputs={"blob": f"marker-{i:02d}-" + "x" * 3000})
            blob = json.dumps(payload, separators=(",", ":")).encode()
            db.execute("INSERT INTO workflow_checkpoints (checkpoint_id, run_id, data, created_at, digest) "
                       "VALUES (?, ?, ?, ?, ?)", (cp_id, payload["run_id"], blob, payload["created_at"],
                                                  digest_of(cp_id, blob)))
            ids.append(cp_id)
    with sqlite3.connect(path) as db:
        db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    return path, ids


def damage_page_of(path, marker):
    """Overwrites the header of the table page that holds `marker` (SQLite's default 4096-byte pages)."""
    image = bytearray(path.read_bytes())
    page = image.find(marker.encode()) // 4096
    assert image[page * 4096] == 0x0D  # a leaf page of the table's b-tree
    image[page * 4096:page * 4096 + 8] = b"\xff" * 8
    path.write_bytes(bytes(image))


def test_a_damaged_page_costs_the_listing_only_the_rows_on_it(one_row_per_page, caplog):
    caplog.set_level(logging.WARNING, logger="verided")
    path, ids = one_row_per_page
    damage_page_of(path, "marker-11-")
    image = bytearray(path.read_bytes())
    image[image.find(b"marker-05-") + 40] ^= 1  # and a payload that no longer matches its digest
    path.write_bytes(bytes(image))
    store = SqliteCheckpointStore(str(path))
    listed = store.list_incomplete()
    survivors = [i for i in reversed(ids) if i not in (ids[11], ids[5])]
    assert [cp.checkpoint_id for cp in listed] == survivors  # newest first, as ever
    assert all(fields(store.load(i)) == fields(cp) for i, cp in zip(survivors, listed))
    with pytest.raises(RuntimeError, match="^storage error: "):
        store.load(ids[11])
    skipped = {r.verided_fields["checkpoint_id"]: r.verided_fields["error"]
               for r in wait_for_warnings(caplog, "verided.infra.checkpoints", 3)
               if r.getMessage().startswith("skipped a damaged checkpoint row")}
    assert sorted(skipped) == sorted([ids[11], ids[5]])  # each once
    assert skipped[ids[11]].startswith("storage error: row read failed: ")
    assert skipped[ids[5]].startswith("integrity error: ")
    assert len([r for r in caplog.records if r.getMessage().startswith("skipped")]) == 2


SKIP_AT_THE_END = """
import sys
import verided
print(len(verided.SqliteCheckpointStore(sys.argv[1]).list_incomplete()))
"""


def test_the_warning_of_a_skipped_row_outlives_the_script(tmp_path, pristine):
    path, rows, _ = pristine
    cp_id, data, _ = rows[3]
    copy = damaged_copy(tmp_path, path, "atexit", path.read_bytes().find(bytes(data)) + 30, 1)
    for _ in range(3):  # the script ends right after the listing: the warning must not be lost with it
        done = subprocess.run([sys.executable, "-c", SKIP_AT_THE_END, str(copy)], capture_output=True, text=True,
                              timeout=120)
        assert done.returncode == 0, done.stderr
        assert done.stdout.strip() == "11"
        assert "skipped a damaged checkpoint row" in done.stderr and cp_id in done.stderr


@pytest.mark.parametrize("kind", ["sqlite", "postgres"])
def test_gc_spares_a_row_whose_time_column_was_edited(kind, tmp_path, monkeypatch, request, caplog):
    caplog.set_level(logging.WARNING, logger="verided")
    store, run_sql = open_runs(kind, tmp_path, monkeypatch, lambda: request.getfixturevalue("pg_schema"))
    aged = store.list_incomplete()[3]
    run_sql(f"UPDATE {{table}} SET created_at = '2000-01-01T00:00:00Z' WHERE checkpoint_id = '{aged.checkpoint_id}'")
    assert store.gc(3600) == 0  # its record is minutes old: an edited column deletes nothing
    assert fields(store.load(aged.checkpoint_id)) == fields(aged)
    (warning,) = wait_for_warnings(caplog, "verided.infra.checkpoints", 1)
    assert warning.verided_fields["checkpoint_id"] == aged.checkpoint_id
    assert "column created_at reads" in warning.verided_fields["error"]


@pytest.fixture
def large_run(tmp_path):
    """A store file holding run "big" as three checkpoints of about 20 KB each (each spread
    over overflow pages), saved a second apart, and one other run; its log folded in."""
    path = tmp_path / "large.db"
    store = SqliteCheckpointStore(str(path))
    store.save(verided.WorkflowCheckpoint("template", "h"))
    del store
    with sqlite3.connect(path) as db:
        ((data,),) = db.execute("SELECT data FROM workflow_checkpoints").fetchall()
        db.execute("DELETE FROM workflow_checkpoints")
        record = json.loads(bytes(data))
        rows = []
        for i, run in enumerate(["big", "other", "big", "big"]):
            cp_id = f"cp-{i}-" + uuid.uuid4().hex
            payload = dict(record, checkpoint_id=cp_id, run_id=run, pending_node_ids=["n"],
                           created_at=f"2026-01-01T00:00:0{i}Z", workflow_inputs={"blob": f"{i}" * 20000})
            blob = json.dumps(payload, separators=(",", ":")).encode()
            digest = digest_of(cp_id, blob)
            db.execute("INSERT INTO workflow_checkpoints (checkpoint_id, run_id, data, created_at, digest) "
                       "VALUES (?, ?, ?, ?, ?)", (cp_id, run, blob, payload["created_at"], digest))
            rows.append((cp_id, digest))
    with sqlite3.connect(path) as db:
        db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    return path, rows


def zero_last_overflow_page(path, digest):
    """Zeroes the page that holds the row's last bytes (created_at, then the digest)."""
    image = bytearray(path.read_bytes())
    page = image.find(digest.encode()) // 4096
    assert image[page * 4096] != 0x0D  # an overflow page, not the table's leaf
    image[page * 4096:(page + 1) * 4096] = bytes(4096)
    path.write_bytes(bytes(image))


# (damage, how): each leaves the newest row of run "big" (the last one saved) unreadable or
# its selecting columns saying something else; before, the previous checkpoint came back.
NEWEST_ROW_DAMAGE = [
    ("zeroed last overflow page", lambda path, cp_id, digest: zero_last_overflow_page(path, digest)),
    ("run_id flipped", lambda path, cp_id, digest: sqlite_edit(path)(
        f"UPDATE {{table}} SET run_id = 'bif' WHERE checkpoint_id = '{cp_id}'")),
    ("run_id of another run", lambda path, cp_id, digest: sqlite_edit(path)(
        f"UPDATE {{table}} SET run_id = 'other' WHERE checkpoint_id = '{cp_id}'")),
    ("created_at moved to 1970", lambda path, cp_id, digest: sqlite_edit(path)(
        f"UPDATE {{table}} SET created_at = '1970-01-01T00:00:00Z' WHERE checkpoint_id = '{cp_id}'")),
    ("created_at zeroed", lambda path, cp_id, digest: sqlite_edit(path)(
        f"UPDATE {{table}} SET created_at = CAST(zeroblob(20) AS TEXT) WHERE checkpoint_id = '{cp_id}'")),
]


@pytest.mark.parametrize("damage, how", NEWEST_ROW_DAMAGE, ids=[d for d, _ in NEWEST_ROW_DAMAGE])
def test_a_damaged_newest_row_is_refused_never_stepped_over(large_run, damage, how):
    path, rows = large_run
    newest, digest = rows[3]
    assert SqliteCheckpointStore(str(path)).load_latest("big").checkpoint_id == newest
    how(path, newest, digest)
    store = SqliteCheckpointStore(str(path))
    with pytest.raises(RuntimeError, match=f'^(integrity|serialization) error: checkpoint "{newest}"'):
        store.load_latest("big")
    assert store.load_latest("other").checkpoint_id == rows[1][0]  # the record says whose row it is


def test_a_damaged_older_row_is_reported_and_the_newest_loads(large_run, caplog):
    caplog.set_level(logging.WARNING, logger="verided")
    path, rows = large_run
    zero_last_overflow_page(path, rows[2][1])
    assert SqliteCheckpointStore(str(path)).load_latest("big").checkpoint_id == rows[3][0]
    (warning,) = wait_for_warnings(caplog, "verided.infra.checkpoints", 1)
    assert warning.getMessage().startswith("skipped a damaged checkpoint row")
    assert warning.verided_fields["checkpoint_id"] == rows[2][0]


def index_cells(path):
    """The byte range of the cells of the primary-key index's root page (a leaf, for a few rows)."""
    with sqlite3.connect(path) as db:
        (root,) = db.execute("SELECT rootpage FROM sqlite_master WHERE name = "
                             "'sqlite_autoindex_workflow_checkpoints_1'").fetchone()
    image = path.read_bytes()
    start = (root - 1) * 4096
    assert image[start] == 0x0A  # a leaf page of an index b-tree
    content = int.from_bytes(image[start + 5:start + 7], "big")
    return start + content, start + 4096


def test_a_flipped_bit_in_the_id_index_never_loads_another_checkpoint_nor_hides_one(tmp_path, pristine):
    path, rows, originals = pristine
    begin, end = index_cells(path)
    misled = 0  # flips after which SQLite's own indexed lookup finds another row or none
    for offset in range(begin, end):
        for bit in (0, 3, 6):
            copy = damaged_copy(tmp_path, path, "index", offset, bit)
            with sqlite3.connect(copy) as db:
                for i in originals:
                    try:
                        row = db.execute("SELECT checkpoint_id FROM workflow_checkpoints WHERE checkpoint_id = ?",
                                         (i,)).fetchone()
                    except sqlite3.DatabaseError:
                        continue
                    misled += row is None or row[0] != i
            store = SqliteCheckpointStore(str(copy))
            for checkpoint_id, original in originals.items():
                try:
                    loaded = store.load(checkpoint_id)
                except RuntimeError as error:
                    assert str(error).startswith("storage error: "), (offset, bit, error)
                    continue
                assert loaded is not None and fields(loaded) == original, (offset, bit, checkpoint_id)
            del store
    assert misled > 0  # the flips reach the faults the lookup must survive


def old_worker_save(schema, checkpoint_id, data, level, complete):
    """The save of a worker from before rows carried a digest, as it wrote it."""
    quoted = data.replace("'", "''")
    psql("INSERT INTO _verided_checkpoints (checkpoint_id, run_id, workflow_hash, data, current_level, is_complete, "
         f"created_at, updated_at) VALUES ('{checkpoint_id}', 'r', 'h', '{quoted}', {level}, {complete}, "
         "'2026-01-01T00:00:00Z', to_char(clock_timestamp(), 'YYYY-MM-DD\"T\"HH24:MI:SS.US\"Z\"')) "
         "ON CONFLICT(checkpoint_id) DO UPDATE SET data = excluded.data, current_level = excluded.current_level, "
         "is_complete = excluded.is_complete, updated_at = excluded.updated_at", schema)


def test_an_older_workers_update_reads_as_a_row_without_a_digest(pg_schema, monkeypatch, caplog):
    caplog.set_level(logging.WARNING, logger="verided")
    url, schema = pg_schema
    run_per_node(monkeypatch, url, runs=1)
    store = PostgresCheckpointStore(url)
    listed = store.list_incomplete()
    target = listed[-1]
    (data,) = psql(f"SELECT data FROM _verided_checkpoints WHERE checkpoint_id = '{target.checkpoint_id}'",
                   schema).splitlines()
    record = json.loads(data)
    record["pending_node_ids"].append("from-the-older-worker")
    old_worker_save(schema, target.checkpoint_id, json.dumps(record), target.current_level, 0)
    relisted = store.list_incomplete()
    assert sorted(cp.checkpoint_id for cp in relisted) == sorted(cp.checkpoint_id for cp in listed)
    assert "from-the-older-worker" in store.load(target.checkpoint_id).pending_node_ids
    warnings = wait_for_warnings(caplog, "verided.infra.checkpoints", 2)
    assert {w.getMessage().split(" (")[0] for w in warnings} == {"read a checkpoint row stored without a digest"}
    assert {w.verided_fields["checkpoint_id"] for w in warnings} == {target.checkpoint_id}
