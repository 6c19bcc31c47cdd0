"""VantorTransaction model operations and lifecycle on SQLite, PostgreSQL and MariaDB: record
writes and reads on the pinned connection, outcome dicts, tenant rules checked before any
SQL, row locks, compare-and-set (also racing on PostgreSQL), finished transactions refused,
and the awaitable forms."""
import asyncio
import threading
import time
import uuid

import pytest

import verided as v
from pg_support import MYSQL_URL

MARIADB_URL = MYSQL_URL + ("&" if "?" in MYSQL_URL else "?") + "ssl-mode=disabled"
FINISHED = "transaction already committed or rolled back"


def unique(prefix):
    return f"{prefix}_{uuid.uuid4().hex[:10]}"


def order_model(table, tenanted=False):
    model = v.ModelDefinition("Order", table)
    model.field("id", v.FieldType.integer(), primary_key=True)
    public = v.DataClassification.public()
    model.field("total", v.FieldType.integer(), classification=public)
    model.field("rev", v.FieldType.integer(), required=True, classification=public)
    if tenanted:
        model.field("tenant_id", v.FieldType.text(), classification=public)
        model.multi_tenant()
    return model


@pytest.fixture(params=["sqlite", "postgres", "mariadb"])
def backend(request, tmp_path):
    """(dialect, engine) on a database of its own (a file, a schema) or, on MariaDB, the shared
    test database where every table name is unique."""
    if request.param == "sqlite":
        yield "sqlite", v.Vantor(f"sqlite://{tmp_path}/tx.db")
    elif request.param == "postgres":
        yield "postgres", v.Vantor(request.getfixturevalue("pg_schema")[0])
    else:
        yield "mariadb", v.Vantor(MARIADB_URL)


def with_orders(backend, tenanted=False):
    dialect, db = backend
    table = unique("txo")
    db.register_model(order_model(table, tenanted))
    db.create_tables()
    return db, table


@pytest.fixture
def orders(backend):
    db, table = with_orders(backend)
    yield backend[0], db, table
    db.execute_raw(f"DROP TABLE {table}")


@pytest.fixture
def tenant_orders(backend):
    db, table = with_orders(backend, tenanted=True)
    yield backend[0], db, table
    db.execute_raw(f"DROP TABLE {table}")


def test_record_operations_and_outcomes(orders):
    dialect, db, table = orders
    with db.transaction() as tx:
        assert tx.create("Order", {"id": 1, "total": 10, "rev": 0}) is None
        assert tx.read_one("Order", 1) == {"id": 1, "total": 10, "rev": 0}
        assert tx.update("Order", 1, {"total": 11}) == {"outcome": "applied", "rows_affected": 1}
        assert tx.update("Order", 99, {"total": 1}) == {"outcome": "no_match", "rows_affected": 0}
        tx.upsert("Order", {"id": 2, "total": 20, "rev": 0})
        assert tx.count("Order") == 2
        rows = tx.list("Order", order_by="id", order_dir="desc", limit=1)
        assert [r["id"] for r in rows] == [2]
        assert tx.delete("Order", 2) == {"outcome": "applied", "rows_affected": 1}
        assert tx.delete("Order", 2) == {"outcome": "no_match", "rows_affected": 0}
    assert db.execute_raw(f"SELECT id, total FROM {table}") == [{"id": 1, "total": 11}]
    tx = db.transaction()
    tx.create("Order", {"id": 3, "total": 30, "rev": 0})
    tx.rollback()
    with db.transaction() as tx:
        assert tx.read_one("Order", 3) is None


def test_compare_and_set_outcomes(orders):
    dialect, db, table = orders
    with db.transaction() as tx:
        tx.create("Order", {"id": 1, "total": 10, "rev": 4})
        assert tx.compare_and_set("Order", 1, {"total": 12}, "rev", 4) == {
            "outcome": "applied_pending_commit", "previous_revision": 4, "next_revision": 5}
        assert tx.compare_and_set("Order", 1, {"total": 13}, "rev", 4) == {"outcome": "revision_conflict"}
        assert tx.compare_and_set("Order", 7, {"total": 13}, "rev", 0) == {"outcome": "no_visible_row"}
    assert db.execute_raw(f"SELECT total, rev FROM {table}") == [{"total": 12, "rev": 5}]


def test_tenant_rules_refuse_before_any_sql(tenant_orders):
    dialect, db, table = tenant_orders
    with db.transaction_with_tenant("acme") as tx:
        with pytest.raises(v.TenantMismatchError) as info:
            tx.create("Order", {"id": 1, "total": 1, "rev": 0}, tenant_id="globex")
        assert str(info.value).startswith("create failed: ")
        tx.create("Order", {"id": 2, "total": 2, "rev": 0})  # inherits the bound tenant, still usable
        assert tx.read_one("Order", 2)["tenant_id"] == "acme"
    with db.transaction() as tx:
        with pytest.raises(v.TenantRequiredError):
            tx.create("Order", {"id": 3, "total": 3, "rev": 0})
        with pytest.raises(v.TenantRequiredError):
            tx.list("Order")
        assert tx.count("Order", tenant_id="globex") == 0
    assert db.execute_raw(f"SELECT id FROM {table}") == [{"id": 2}]


def test_row_locks(orders):
    dialect, db, table = orders
    with db.transaction() as tx:
        tx.create("Order", {"id": 1, "total": 1, "rev": 0})
    if dialect == "sqlite":
        with db.transaction() as tx:
            with pytest.raises(v.RowLockUnsupportedError):
                tx.read_one("Order", 1, for_update=True)
            with pytest.raises(v.RowLockUnsupportedError):
                tx.list("Order", for_update=True)
        return
    holder = db.transaction()
    assert holder.read_one("Order", 1, for_update=True)["id"] == 1
    done = threading.Event()

    def second():
        with db.transaction() as tx:
            tx.list("Order", for_update=True)
        done.set()

    worker = threading.Thread(target=second)
    worker.start()
    assert not done.wait(0.5), "the second lock was granted while the first was held"
    holder.commit()
    worker.join(10)
    assert done.is_set()


def test_postgres_racing_compare_and_set_applies_once(pg_schema):
    db, table = with_orders(("postgres", v.Vantor(pg_schema[0])))
    with db.transaction() as tx:
        tx.create("Order", {"id": 1, "total": 0, "rev": 0})
    first, second = db.transaction(), db.transaction()
    outcomes = [first.compare_and_set("Order", 1, {"total": 1}, "rev", 0)]
    racer = threading.Thread(
        target=lambda: outcomes.append(second.compare_and_set("Order", 1, {"total": 2}, "rev", 0)))
    racer.start()
    time.sleep(0.3)  # the second waits on the first's row lock
    first.commit()
    racer.join(10)
    second.commit()
    assert sorted(o["outcome"] for o in outcomes) == ["applied_pending_commit", "revision_conflict"]
    assert db.execute_raw(f"SELECT total, rev FROM {table}") == [{"total": 1, "rev": 1}]


def test_finished_transaction_refuses_everything_without_sql(orders):
    dialect, db, table = orders
    tx = db.transaction()
    assert repr(tx) == "VantorTransaction(finished=False)"
    tx.commit()
    assert repr(tx) == "VantorTransaction(finished=True)" and tx.is_finished
    calls = [lambda: tx.commit(), lambda: tx.rollback(), lambda: tx.execute_raw(f"DELETE FROM {table}"),
             lambda: tx.create("Order", {"id": 1}), lambda: tx.read_one("Order", 1), lambda: tx.list("Order"),
             lambda: tx.count("Order"), lambda: tx.update("Order", 1, {"total": 2}),
             lambda: tx.delete("Order", 1), lambda: tx.compare_and_set("Order", 1, {}, "rev", 0)]
    for call in calls:
        with pytest.raises(RuntimeError) as info:
            call()
        assert str(info.value) == FINISHED
    assert tx.__exit__(None, None, None) is False
    with pytest.raises(RuntimeError, match=f"^{FINISHED}$"):
        asyncio.run(tx.create_async("Order", {"id": 1}))


def test_argument_and_lookup_errors(tmp_path):
    db = v.Vantor(f"sqlite://{tmp_path}/args.db")
    db.register_model(order_model("orders"))
    tx = db.transaction()
    late = v.ModelDefinition("Late", "late")
    late.field("id", v.FieldType.integer(), primary_key=True)
    db.register_model(late)
    with pytest.raises(RuntimeError, match="^create failed: not found: model not registered: Missing$"):
        tx.create("Missing", {"id": 1})
    with pytest.raises(RuntimeError, match="model not registered: Late"):
        tx.count("Late")  # registered after the transaction began
    with pytest.raises(RuntimeError, match="model not registered: Missing"):
        tx.read_one_async("Missing", 1)  # raised at the call, before any await
    for call, name in [(lambda: tx.create("Order", [1]), "data"), (lambda: tx.read_one("Order", 1, tenant_id=5),
                       "tenant_id"), (lambda: tx.read_one("Order", 1, for_update=None), "for_update")]:
        with pytest.raises(TypeError) as info:
            call()
        assert f"while processing '{name}'" in info.value.__notes__
    assert v.VantorTransaction.create.__text_signature__ == "($self, model_name, data, *, tenant_id=None)"
    assert v.VantorTransaction.create_async.__text_signature__ == "($self, model_name, data, *, tenant_id=None)"
    tx.rollback()


def test_async_with_and_twins(orders):
    dialect, db, table = orders

    async def body():
        async with db.transaction() as tx:
            await tx.create_async("Order", {"id": 1, "total": 5, "rev": 0})
            assert await tx.read_one_async("Order", 1) == {"id": 1, "total": 5, "rev": 0}
            assert await tx.update_async("Order", 1, {"total": 6}) == {"outcome": "applied", "rows_affected": 1}
            assert await tx.count_async("Order") == 1
            assert [r["total"] for r in await tx.list_async("Order")] == [6]
        with pytest.raises(ZeroDivisionError):
            async with db.transaction() as tx:
                await tx.create_async("Order", {"id": 2, "total": 1, "rev": 0})
                1 / 0
        assert tx.is_finished
        tx = db.transaction()
        pending = tx.count_async("Order")
        await tx.commit_async()
        with pytest.raises(RuntimeError, match=f"^{FINISHED}$"):
            await pending  # refused when it runs, not when it was made
        with pytest.raises(RuntimeError, match=f"^{FINISHED}$"):
            await tx.commit_async()

    asyncio.run(body())
    assert db.execute_raw(f"SELECT id, total FROM {table}") == [{"id": 1, "total": 6}]


def test_aenter_outside_a_running_loop_fails():
    tx = v.Vantor("sqlite::memory:").transaction()
    with pytest.raises(RuntimeError, match="no running event loop"):
        tx.__aenter__()
    tx.rollback()


def test_dropped_open_transaction_is_rolled_back(tmp_path):
    db = v.Vantor("sqlite::memory:")
    db.register_model(order_model("orders"))
    db.create_tables()
    tx = db.transaction()
    tx.create("Order", {"id": 1, "total": 1, "rev": 0})
    del tx
    with db.transaction() as tx:  # the one pooled connection comes back clean
        assert tx.read_one("Order", 1) is None


def test_failed_rollback_on_scope_exit_keeps_the_body_exception(pg_schema):
    db = v.Vantor(pg_schema[0])
    with pytest.raises(ZeroDivisionError):
        with db.transaction() as tx:
            pid = tx.execute_raw("SELECT pg_backend_pid() AS p")[0]["p"]
            db.execute_raw(f"SELECT pg_terminate_backend({pid})")
            1 / 0
    assert tx.is_finished
    with pytest.raises(RuntimeError, match=f"^{FINISHED}$"):
        tx.rollback()


def test_failed_commit_on_clean_exit_is_raised_and_leaves_it_open(pg_schema):
    db = v.Vantor(pg_schema[0])
    with pytest.raises(RuntimeError, match="^transaction commit failed: "):
        with db.transaction() as tx:
            pid = tx.execute_raw("SELECT pg_backend_pid() AS p")[0]["p"]
            db.execute_raw(f"SELECT pg_terminate_backend({pid})")
    assert not tx.is_finished
    with pytest.raises(RuntimeError, match=f"^transaction rollback failed: {FINISHED}$"):
        tx.rollback()


def test_transactions_on_many_threads_share_one_connection_with_the_engine(pg_schema):
    # Each transaction runs on the thread that calls it; with one connection in the pool the
    # begins wait for one another's commits, and the engine's own calls use the same
    # connection in between.
    cfg = v.VantorConfig(pg_schema[0], pool_size=1, enable_lightweight_pool=False)
    db = v.Vantor("x", config=cfg)
    table = unique("txm")
    db.register_model(order_model(table))
    db.create_tables()
    failures = []

    def writer(base):
        try:
            for i in range(base, base + 15):
                tx = db.transaction()
                tx.create("Order", {"id": i, "total": i, "rev": 0})
                assert tx.read_one("Order", i)["total"] == i
                if i % 5 == 0:
                    del tx  # dropped open: rolled back before the connection serves again
                else:
                    tx.commit()
                assert db.execute_raw(f"SELECT count(*) AS n FROM {table} WHERE id = {i}") == [
                    {"n": 0 if i % 5 == 0 else 1}]
        except Exception as e:  # noqa: BLE001 - reported by the test thread
            failures.append(repr(e))

    threads = [threading.Thread(target=writer, args=(k * 100,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=120)
    assert not any(t.is_alive() for t in threads)
    assert failures == []
    assert db.execute_raw(f"SELECT count(*) AS n FROM {table}") == [{"n": 4 * 12}]
    db.close()
