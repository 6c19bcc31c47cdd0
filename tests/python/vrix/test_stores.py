"""The trust stores: the in-memory store, the SQL store on real SQLite files and on the
PostgreSQL test server (tables created when missing, rows kept, no credential in any error),
and the file store's age-encrypted keys under real file locks."""

import fcntl
import json
import os
import sqlite3
import subprocess
import sys
import threading
import time

import pytest

from pg_support import fresh_schema_url, psql
from verided import _verided as v


def count_rows(url_schema, table):
    return int(psql(f"SELECT COUNT(*) FROM {table}", schema=url_schema).strip())


# ---- memory

def test_memory_store_is_empty():
    store = v.VrixMemoryStore()
    assert store.block_count() == 0
    assert repr(store) == "VrixMemoryStore(blocks=0)"
    with pytest.raises(TypeError):
        v.VrixMemoryStore(1)


# ---- SQL over SQLite

def sqlite_tables(path):
    with sqlite3.connect(path) as db:
        return {name for (name,) in db.execute("SELECT name FROM sqlite_master")}


def test_sqlite_file_is_created_with_the_schema_and_keeps_rows(tmp_path):
    path = tmp_path / "vrix.db"
    store = v.VrixSqlxStore(f"sqlite://{path}")
    assert path.exists() and store.block_count() == 0
    assert {"trust_chain_blocks", "trust_delegation_records", "idx_chain_blocks_agent",
            "idx_delegation_delegate"} <= sqlite_tables(path)
    with sqlite3.connect(path) as db:
        db.execute("INSERT INTO trust_chain_blocks VALUES ('b1', 'agent', 0, '{}', 'now')")
    # A second store on the same file creates only what is missing.
    again = v.VrixSqlxStore(f"sqlite://{path}", max_connections=2)
    assert again.block_count() == 1 and store.block_count() == 1
    assert repr(again) == "VrixSqlxStore()"


def test_sqlite_urls_with_a_query_memory_or_mode(tmp_path):
    shared = tmp_path / "shared.db"
    v.VrixSqlxStore(f"sqlite://{shared}?cache=shared")  # gains &mode=rwc
    assert shared.exists()
    assert v.VrixSqlxStore("sqlite::memory:").block_count() == 0
    with pytest.raises(RuntimeError):
        v.VrixSqlxStore(f"sqlite://{tmp_path}/missing.db?mode=ro")
    assert not (tmp_path / "missing.db").exists()


def test_sqlite_count_failure_is_a_typed_store_error(tmp_path):
    path = tmp_path / "gone.db"
    store = v.VrixSqlxStore(f"sqlite://{path}")
    with sqlite3.connect(path) as db:
        db.execute("DROP TABLE trust_chain_blocks")
    with pytest.raises(v.VrixAuthorityError) as raised:
        store.block_count()
    assert str(raised.value).startswith("StoreError: vrix error (fingerprint=")
    assert "trust_chain_blocks" not in str(raised.value)


@pytest.mark.parametrize("kwargs,error,text", [
    ({"max_connections": None}, TypeError, None),
    ({"max_connections": -1}, OverflowError, None),
    ({"max_connections": 2 ** 32}, OverflowError, None),
    ({"max_connections": 0}, ValueError, "max_connections must be at least 1, got 0"),
])
def test_max_connections_is_checked(tmp_path, kwargs, error, text):
    with pytest.raises(error) as raised:
        v.VrixSqlxStore(f"sqlite://{tmp_path}/x.db", **kwargs)
    if text is not None:
        assert str(raised.value) == text
    assert not (tmp_path / "x.db").exists()


# ---- SQL over PostgreSQL

@pytest.fixture
def pg_url():
    yield from fresh_schema_url()


def test_postgres_store_creates_its_tables_and_counts_every_block(pg_url):
    store = v.VrixSqlxStore(pg_url)
    assert store.block_count() == 0
    schema = pg_url.rsplit("%3D", 1)[1]
    psql("INSERT INTO trust_chain_blocks VALUES ('b1', 'a', 0, '{}', 'now'), ('b2', 'b', 1, '{}', 'now')",
         schema=schema)
    assert store.block_count() == 2
    assert v.VrixSqlxStore(pg_url).block_count() == 2
    assert count_rows(schema, "trust_delegation_records") == 0


@pytest.mark.parametrize("url,password", [
    ("postgres://alice:s3cr3t-pw@127.0.0.1:1/test", "s3cr3t-pw"),
    ("postgresql://alice:s3cr3t-pw@127.0.0.1:5432/no_such_database_here", "s3cr3t-pw"),
    ("nosuchdriver://bob:hunter2-pw@db.example/x", "hunter2-pw"),
])
def test_connection_failures_never_show_the_password(url, password):
    with pytest.raises(RuntimeError) as raised:
        v.VrixSqlxStore(url)
    assert password not in str(raised.value)


def test_mariadb_urls_are_refused_clearly():
    for url in ("mysql://root@127.0.0.1:3306/test", "mariadb://root:pw@127.0.0.1:3306/test"):
        with pytest.raises(RuntimeError, match="SQLite and PostgreSQL only") as raised:
            v.VrixSqlxStore(url)
        assert "pw" not in str(raised.value)


# ---- file store

def test_key_round_trip_and_replacement(tmp_path):
    base = tmp_path / "vrix"
    store = v.VrixFilesystemStore(str(base), "amber kettle violins harbors")
    assert repr(store) == "VrixFilesystemStore()"
    assert {p.name for p in base.iterdir()} == {"chain", "delegations", "keys"}
    store.store_key("signing-1", b"\x00secret\xff")
    assert store.load_key("signing-1") == b"\x00secret\xff"
    ciphertext = (base / "keys" / "signing-1.key.age").read_bytes()
    assert ciphertext.startswith(b"age-encryption.org/v1") and b"secret" not in ciphertext
    store.store_key("signing-1", [1, 2, 3])
    store.store_key("other_Key-2", bytearray(b"x" * 64))
    assert store.load_key("signing-1") == b"\x01\x02\x03"
    # Another object over the same directory and pass phrase reads them back.
    assert v.VrixFilesystemStore(str(base), "amber kettle violins harbors").load_key("other_Key-2") == b"x" * 64


@pytest.mark.parametrize("key_id", ["", "k" * 256, "a/b", "a.b", "a b", "../keys", "ключ"])
def test_refused_key_ids_never_show_the_id(tmp_path, key_id):
    store = v.VrixFilesystemStore(str(tmp_path), "pass")
    for call in (lambda: store.store_key(key_id, b"k"), lambda: store.load_key(key_id)):
        with pytest.raises(v.VrixAuthorityError) as raised:
            call()
        message = str(raised.value)
        assert message.startswith("StoreError: vrix error (fingerprint=")
        if key_id:
            assert key_id not in message
    assert list((tmp_path / "keys").iterdir()) == []


def test_failed_loads_and_bad_key_material(tmp_path):
    store = v.VrixFilesystemStore(str(tmp_path), "first pass phrase")
    store.store_key("k1", b"material")
    with pytest.raises(v.VrixAuthorityError, match="^StoreError: "):
        store.load_key("never-stored")
    with pytest.raises(v.VrixAuthorityError, match="^StoreError: "):
        v.VrixFilesystemStore(str(tmp_path), "second pass phrase").load_key("k1")
    with pytest.raises(TypeError):
        store.store_key("k2", "a str is not key material")
    with pytest.raises(OverflowError):
        store.store_key("k2", [1, 256])


def test_construction_failure_is_a_store_error(tmp_path):
    blocker = tmp_path / "file"
    blocker.write_text("not a directory")
    with pytest.raises(v.VrixAuthorityError, match="^StoreError: "):
        v.VrixFilesystemStore(str(blocker / "base"), "pass")


def test_file_store_counts_json_files_in_chain(tmp_path):
    store = v.VrixFilesystemStore(str(tmp_path), "pass")
    assert store.block_count() == 0
    (tmp_path / "chain" / "b1.json").write_text(json.dumps({}))
    (tmp_path / "chain" / "b2.txt").write_text("x")
    (tmp_path / "chain" / "b3.json.bak").write_text("x")
    assert store.block_count() == 1


LOCK_HOLDER = """
import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDONLY)
fcntl.flock(fd, fcntl.LOCK_EX)
print("locked", flush=True)
time.sleep(float(sys.argv[2]))
"""


@pytest.mark.parametrize("operation", ["store", "load"])
def test_key_io_waiting_on_another_process_lets_python_run(tmp_path, operation):
    store = v.VrixFilesystemStore(str(tmp_path), "pass")
    store.store_key("k", b"v")
    holder = subprocess.Popen([sys.executable, "-c", LOCK_HOLDER, str(tmp_path / "keys"), "1.0"],
                              stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline().strip() == "locked"
        finished = {}

        def run():
            if operation == "store":
                store.store_key("k", b"w")
            else:
                finished["value"] = store.load_key("k")
            finished["at"] = time.monotonic()

        worker = threading.Thread(target=run)
        worker.start()
        time.sleep(0.1)
        progressed_at = time.monotonic()
        worker.join(10)
        assert not worker.is_alive()
        # The main thread ran while the worker waited for the other process's lock.
        assert progressed_at < finished["at"]
    finally:
        holder.wait(10)
    assert store.load_key("k") == (b"w" if operation == "store" else b"v")
