"""VantorTransactionSync on SQLite, PostgreSQL and MariaDB: raw SQL, commit and rollback by
hand and through `with`, the finished state; transactions dropped unfinished (both
transaction classes) never reaching the next borrower of their connection; an open
transaction on a one-connection pool; and the row-classification bound of the transaction
writes."""

import gc

import pytest

from verided import _verided as v
from sync_support import DC, FT, PUBLIC, unique

FINISHED = "transaction already committed or rolled back"


def titles(db, table):
    return sorted(r["title"] for r in db.execute_raw_blocking(f"SELECT title FROM {table}"))


def test_raw_sql_results_and_endings(db, tables):
    table = tables[1]["Item"]
    tx = db.transaction()
    assert repr(tx) == "VantorTransactionSync(finished=False)" and not tx.is_finished
    assert tx.execute_raw(f"INSERT INTO {table} (id, title, qty) VALUES (?, ?, ?)", [1, "a", 1]) == []
    assert tx.execute_raw(f"INSERT INTO {table} (id, title, qty) VALUES (2, 'b', 2)") == 1
    affected = tx.execute_raw(f"UPDATE {table} SET qty = qty + 1")
    assert affected == 2 and isinstance(affected, int)
    assert tx.execute_raw(f"UPDATE {table} SET qty = qty + 1", []) == []
    assert tx.execute_raw(f"SELECT id, title FROM {table} WHERE qty > ? ORDER BY id", [3]) == [{"id": 2, "title": "b"}]
    assert tx.commit() is None
    assert tx.is_finished and repr(tx) == "VantorTransactionSync(finished=True)"
    assert titles(db, table) == ["a", "b"]

    tx = db.transaction()
    tx.execute_raw(f"DELETE FROM {table}")
    tx.rollback()
    assert titles(db, table) == ["a", "b"]
    for call in [tx.commit, tx.rollback, lambda: tx.execute_raw("SELECT 1")]:
        with pytest.raises(RuntimeError, match=f"^{FINISHED}$"):
            call()
    assert tx.__exit__(None, None, None) is False and tx.__enter__() is tx


def test_with_blocks(db, tables):
    table = tables[1]["Item"]
    with db.transaction() as tx:
        tx.execute_raw(f"INSERT INTO {table} (id, title) VALUES (1, 'kept')")
    assert tx.is_finished and titles(db, table) == ["kept"]
    with pytest.raises(ZeroDivisionError):
        with db.transaction() as tx:
            tx.execute_raw(f"INSERT INTO {table} (id, title) VALUES (2, 'gone')")
            1 / 0
    assert tx.is_finished and titles(db, table) == ["kept"]
    with db.transaction() as tx:  # the body ends it itself; the exit finds nothing to do
        tx.execute_raw(f"INSERT INTO {table} (id, title) VALUES (3, 'early')")
        tx.commit()
    assert titles(db, table) == ["early", "kept"]


def test_statement_and_argument_errors(db):
    with db.transaction() as tx:
        with pytest.raises(Exception, match="^transaction execute failed: "):
            tx.execute_raw("SELECT * FROM no_such_table_here", [])
        for call, name in [(lambda: tx.execute_raw(5), "sql"), (lambda: tx.execute_raw("SELECT 1", (1,)), "params")]:
            with pytest.raises(TypeError) as caught:
                call()
            assert caught.value.__notes__ == [f"while processing '{name}'"]
        tx.rollback()


def test_a_failed_commit_still_finishes_the_object(pg_schema):
    db = v.VantorExpressSync(pg_schema[0])
    tx = db.transaction()
    with pytest.raises(Exception, match="^transaction execute failed: "):
        tx.execute_raw("SELECT 1/0")
    with pytest.raises(Exception, match="^transaction commit failed: "):
        tx.commit()
    assert tx.is_finished
    with pytest.raises(RuntimeError, match=f"^{FINISHED}$"):
        tx.commit()
    db.close()


def test_a_failed_rollback_after_a_raising_body_keeps_the_body_exception(pg_schema):
    db = v.VantorExpressSync(pg_schema[0])
    with pytest.raises(ZeroDivisionError):
        with db.transaction() as tx:
            pid = tx.execute_raw("SELECT pg_backend_pid() AS p", [])[0]["p"]
            db.execute_raw_blocking(f"SELECT pg_terminate_backend({pid})")
            1 / 0
    assert tx.is_finished
    assert db.execute_raw_blocking("SELECT 1 AS one") == [{"one": 1}]
    db.close()


# ---- one-connection pools and dropped transactions


def test_an_open_transaction_on_the_only_connection_refuses_other_calls_at_once():
    db = v.VantorExpressSync("sqlite::memory:")
    m = v.ModelDefinition("Thing", unique("things"))
    m.field("id", FT.integer(), primary_key=True)
    db.register_model(m)
    tx = db.transaction()
    for call, label in [(lambda: db.count("Thing"), "count"), (lambda: db.create("Thing", {"id": 1}), "create"),
                        (lambda: db.read("Thing", 1), "read")]:
        with pytest.raises(RuntimeError, match=f"^{label} failed: conflict: the connection pool's only connection is "
                                               "held by an open transaction of this VantorExpressSync"):
            call()
    with pytest.raises(RuntimeError, match="^failed to begin transaction: conflict: "):
        db.transaction()
    with pytest.raises(RuntimeError, match=r"^SQL execution failed \(blocking\): conflict: "):
        db.execute_raw_blocking("SELECT 1")
    tx.execute_raw(f"INSERT INTO {m.table_name} (id) VALUES (1)")
    tx.commit()
    assert db.count("Thing") == 1
    dropped = db.transaction()
    del dropped
    gc.collect()
    assert db.count("Thing") == 1


def one_connection_url(dialect, request, tmp_path):
    if dialect == "sqlite":
        return f"sqlite://{tmp_path}/drop.db?mode=rwc"
    return request.getfixturevalue("pg_schema")[0]


@pytest.mark.parametrize("dialect", ["sqlite", "postgres"])
@pytest.mark.parametrize("kind", ["blocking", "async-capable"])
def test_a_dropped_open_transaction_never_reaches_the_next_borrower(dialect, kind, request, tmp_path):
    config = v.VantorConfig(one_connection_url(dialect, request, tmp_path), pool_size=1,
                            enable_lightweight_pool=False)
    db = v.VantorExpressSync.from_config(config) if kind == "blocking" else v.VantorExpress.from_config(config)
    raw = db.execute_raw_blocking if kind == "blocking" else db.execute_raw
    table = unique("dropped")
    raw(f"CREATE TABLE {table} (id INTEGER PRIMARY KEY)")
    tx = db.transaction()
    tx.execute_raw(f"INSERT INTO {table} (id) VALUES (1)", [])
    del tx
    gc.collect()
    # The next borrower of the one connection begins its own transaction and commits it:
    # had it been handed the dropped one, the dropped insert would be committed with it.
    with db.transaction() as tx:
        assert tx.execute_raw(f"SELECT id FROM {table}", []) == []
        tx.execute_raw(f"INSERT INTO {table} (id) VALUES (2)", [])
    assert raw(f"SELECT id FROM {table}") == [{"id": 2}]
    raw(f"DROP TABLE {table}")
    db.close()


# ---- the row-classification bound of the transaction writes


def test_transaction_writes_stay_within_the_callers_clearance(url, tables):
    models, names = tables
    express = v.VantorExpress(url)
    for m in models:
        express.register_model(m)
    table = names["Doc"]
    try:
        express.execute_raw(f"INSERT INTO {table} (id, title, rev, classification_level) VALUES "
                            "(1, 'open', 0, 0), (2, 'secret', 0, 3)")
        with express.transaction() as tx:
            assert tx.update("Doc", 2, {"title": "hacked"}) == {"outcome": "no_match", "rows_affected": 0}
            assert tx.delete("Doc", 2) == {"outcome": "no_match", "rows_affected": 0}
            assert tx.compare_and_set("Doc", 2, {"title": "hacked"}, "rev", 0) == {"outcome": "no_visible_row"}
            with pytest.raises(RuntimeError, match="may not re-assign the row-classification column"):
                tx.update("Doc", 1, {"title": "t", "classification_level": 3})
            with pytest.raises(RuntimeError, match="may not re-assign the row-classification column"):
                tx.compare_and_set("Doc", 1, {"classification_level": 3}, "rev", 0)
            assert tx.update("Doc", 1, {"title": "edited"})["outcome"] == "applied"
        with v.with_caller_clearance(DC.highly_confidential()):
            with express.transaction() as tx:
                assert tx.compare_and_set("Doc", 2, {"title": "seen"}, "rev", 0)["outcome"] == "applied_pending_commit"
        rows = express.execute_raw(f"SELECT id, title, classification_level AS c FROM {table} ORDER BY id")
        assert [(r["id"], r["title"], r["c"]) for r in rows] == [(1, "edited", 0), (2, "seen", 3)]
    finally:
        for t in names.values():
            express.execute_raw(f"DROP TABLE IF EXISTS {t}")
        express.close()


def test_awaitable_transaction_twins_keep_the_clearance_of_their_call(tmp_path, tables):
    import asyncio

    models, names = tables
    engine = v.Vantor(f"sqlite://{tmp_path}/twins.db?mode=rwc")
    for m in models:
        engine.register_model(m)
    engine.create_tables()
    engine.execute_raw(f"INSERT INTO {names['Doc']} (id, title, rev, classification_level) VALUES (2, 's', 0, 3)")

    async def scenario():
        tx = engine.transaction()
        with v.with_caller_clearance(DC.highly_confidential()):
            cleared = tx.read_one_async("Doc", 2)
            counted = tx.count_async("Doc")
        uncleared = tx.read_one_async("Doc", 2)
        assert (await cleared)["title"] == "s" and await counted == 1
        with v.with_caller_clearance(DC.highly_confidential()):
            assert await uncleared is None
            assert await tx.update_async("Doc", 2, {"title": "t"}) == {"outcome": "applied", "rows_affected": 1}
        assert await tx.delete_async("Doc", 2) == {"outcome": "no_match", "rows_affected": 0}
        await tx.rollback_async()

    asyncio.run(scenario())
    engine.close()
