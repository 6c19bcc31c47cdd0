"""The Vantor engine class on SQLite, PostgreSQL and MariaDB: construction, raw SQL in its five
forms, pool sizing, transactions and the lifecycle, with the interpreter lock released while
the database works."""
import asyncio
import threading
import time
import uuid

import pytest

import verided
from pg_support import MYSQL_URL, psql

MARIADB_URL = MYSQL_URL + ("&" if "?" in MYSQL_URL else "?") + "ssl-mode=disabled"


def unique(prefix):
    return f"{prefix}_{uuid.uuid4().hex[:10]}"


@pytest.fixture(params=["sqlite", "postgres", "mariadb"])
def backend(request, tmp_path):
    """(dialect, engine) on a database of its own (a file, a schema) or, on MariaDB, the shared
    test database where every table name is unique."""
    if request.param == "sqlite":
        db = verided.Vantor(f"sqlite://{tmp_path}/engine.db")
        yield "sqlite", db
    elif request.param == "postgres":
        pg_schema = request.getfixturevalue("pg_schema")
        yield "postgres", verided.Vantor(pg_schema[0])
    else:
        yield "mariadb", verided.Vantor(MARIADB_URL)


@pytest.fixture
def table(backend):
    """A table (id integer key, name text) on the backend, dropped afterwards."""
    dialect, db = backend
    name = unique("eng")
    db.execute_raw(f"CREATE TABLE {name} (id INTEGER PRIMARY KEY, name VARCHAR(64) UNIQUE)")
    yield name
    db.execute_raw(f"DROP TABLE {name}")


# ---- construction

def test_repr_counts_models_and_hides_the_url():
    db = verided.Vantor("sqlite::memory:")
    assert repr(db) == 'Vantor(url="[REDACTED]", models=0)'
    assert db.registered_models == [] and db._registered_models == []
    assert verided.Vantor.__text_signature__ == "(database_url, config=None, auto_migrate=False, test_mode=False)"


def test_a_given_config_wins_over_the_other_arguments():
    cfg = verided.VantorConfig("sqlite::memory:", auto_migrate=False, pool_size=3)
    db = verided.Vantor("postgres://nowhere.invalid/x", config=cfg, auto_migrate=True)
    got = db.config
    assert (got.database_url, got.auto_migrate, repr(got.pool_size)) == ("sqlite::memory:", False, "PoolSize.fixed(3)")
    assert db.config is not db.config


def test_auto_migrated_memory_database_gets_one_connection_without_changing_the_callers_config():
    cfg = verided.VantorConfig("sqlite::memory:", auto_migrate=True)
    db = verided.Vantor("ignored", config=cfg)
    assert repr(cfg.pool_size) == "PoolSize.Auto"
    assert repr(db.config.pool_size) == "PoolSize.fixed(1)"
    assert repr(verided.Vantor("sqlite::memory:", auto_migrate=True).config.pool_size) == "PoolSize.fixed(1)"
    assert repr(verided.Vantor("sqlite::memory:").config.pool_size) == "PoolSize.Auto"


def test_argument_errors():
    with pytest.raises(TypeError) as info:
        verided.Vantor("sqlite::memory:", config=5)
    assert "while processing 'config'" in info.value.__notes__
    with pytest.raises(TypeError) as info:
        verided.Vantor("sqlite::memory:", auto_migrate=1)
    assert "while processing 'auto_migrate'" in info.value.__notes__
    verided.Vantor("sqlite::memory:", config=None)


def test_connection_failure_is_reported_with_its_prefix():
    with pytest.raises(RuntimeError, match=r"^Vantor connection failed: "):
        verided.Vantor("postgres://postgres@127.0.0.1:1/none", config=verided.VantorConfig(
            "postgres://postgres@127.0.0.1:1/none", connect_timeout_secs=2))


# ---- raw SQL

def test_five_forms_of_raw_sql(backend, table):
    dialect, db = backend
    assert db.execute_raw(f"INSERT INTO {table} (id, name) VALUES (?, ?)", [1, "ann"]) == []
    assert db.execute_raw_params_affected(f"INSERT INTO {table} (id, name) VALUES (?, ?), (?, ?), (?, ?)",
                                          [2, "bob", 3, "cy", 4, "di"]) == 3
    assert db.execute_raw_params_affected(f"UPDATE {table} SET name = ? WHERE id = ? AND name = ?",
                                          ["zed", 2, "nobody"]) == 0
    want = [{"id": 1, "name": "ann"}]
    select = f"SELECT id, name FROM {table} WHERE name = ?"
    assert db.execute_raw(select, ["ann"]) == want
    assert db.execute_lightweight(select, ["ann"]) == want
    assert db.execute_raw_blocking(select, ["ann"]) == want
    assert db.execute_lightweight_blocking(select, ["ann"]) == want
    assert db.execute_raw(f"SELECT id AS a, name AS a FROM {table} WHERE id = 1") == [{"a": "ann"}]


@pytest.mark.parametrize("method", ["execute_raw", "execute_raw_params_affected", "execute_lightweight",
                                    "execute_raw_blocking", "execute_lightweight_blocking"])
def test_params_must_be_a_list_of_convertible_values(method):
    db = verided.Vantor("sqlite::memory:")
    call = getattr(db, method)
    with pytest.raises(TypeError) as info:
        call("SELECT ?", (1,))
    assert "while processing 'params'" in info.value.__notes__
    with pytest.raises(TypeError, match="cannot convert Python type 'set'") as info:
        call("SELECT ?", [{1}])
    assert not getattr(info.value, "__notes__", None)
    with pytest.raises(TypeError) as info:
        call(5)
    assert "while processing 'sql'" in info.value.__notes__

    class Shrinking(list):
        pass
    assert call("SELECT 1 AS one", Shrinking()) in ([{"one": 1}], 0)


def test_failures_carry_the_method_prefix_and_the_typed_exception(backend, table):
    dialect, db = backend
    db.execute_raw(f"INSERT INTO {table} (id, name) VALUES (1, 'ann')")
    expected = verided.UniqueViolationError if dialect == "postgres" else verided.VantorDatabaseError
    for method, prefix in [("execute_raw", "SQL execution failed: "),
                           ("execute_lightweight", "lightweight SQL execution failed: "),
                           ("execute_raw_blocking", "SQL execution failed (blocking): ")]:
        with pytest.raises(expected) as info:
            getattr(db, method)(f"INSERT INTO {table} (id, name) VALUES (2, 'ann')")
        assert str(info.value).startswith(prefix)
    with pytest.raises(RuntimeError, match=r"^SQL execution failed: database error: "):
        db.execute_raw("SELECT * FROM no_such_table_here")


def test_postgres_placeholders_skip_literals_and_stop_at_the_limit(pg_schema):
    db = verided.Vantor(pg_schema[0])
    assert db.execute_raw("SELECT '?' AS q, ?::int AS n", [7]) == [{"q": "?", "n": 7}]
    sql = "SELECT " + ", ".join(["?"] * 65536)
    with pytest.raises(RuntimeError) as info:
        db.execute_raw(sql, [1] * 65536)
    assert str(info.value) == ("SQL execution failed: query build error: SQL exceeds Postgres `?` placeholder "
                               "limit (count=65536, max=65535)")


def test_blocking_form_works_inside_a_single_threaded_event_loop(backend, table):
    dialect, db = backend
    db.execute_raw(f"INSERT INTO {table} (id, name) VALUES (5, 'eve')")

    async def handler():
        return db.execute_raw_blocking(f"SELECT name FROM {table} WHERE id = ?", [5])
    assert asyncio.run(handler()) == [{"name": "eve"}]


def test_another_thread_runs_while_a_statement_waits(pg_schema):
    db = verided.Vantor(pg_schema[0])
    ticks = []
    stop = threading.Event()

    def ticker():
        while not stop.is_set():
            ticks.append(1)
            time.sleep(0.005)

    t = threading.Thread(target=ticker)
    t.start()
    try:
        before = len(ticks)
        db.execute_raw("SELECT pg_sleep(0.4)")
        during = len(ticks) - before
    finally:
        stop.set()
        t.join()
    assert during >= 10


# ---- pool sizing

def test_resolve_pool_size(backend, monkeypatch):
    dialect, db = backend
    for var in ("WEB_CONCURRENCY", "UVICORN_WORKERS", "WORKERS"):
        monkeypatch.delenv(var, raising=False)
    PS = verided.PoolSize
    assert db.resolve_pool_size(PS.fixed(20)) == 20
    assert db.resolve_pool_size(PS.fixed(0)) == 0
    assert db.resolve_pool_size(PS.per_worker(0)) == 1
    monkeypatch.setenv("WEB_CONCURRENCY", "0")
    monkeypatch.setenv("UVICORN_WORKERS", "3")
    assert db.resolve_pool_size(PS.per_worker(5)) == 15
    monkeypatch.setenv("WEB_CONCURRENCY", " 4")
    monkeypatch.delenv("UVICORN_WORKERS")
    assert db.resolve_pool_size(PS.per_worker(5)) == 5
    monkeypatch.delenv("WEB_CONCURRENCY")
    auto = db.resolve_pool_size()
    if dialect == "sqlite":
        assert auto == 3
        monkeypatch.setenv("WORKERS", "2")
        assert db.resolve_pool_size(PS.Auto) == 2
    else:
        assert auto >= 2
    with pytest.raises(TypeError) as info:
        db.resolve_pool_size(20)
    assert "while processing 'pool_size'" in info.value.__notes__


# ---- transactions

def test_transaction_commits_and_rolls_back(backend, table):
    dialect, db = backend
    with db.transaction() as tx:
        tx.execute_raw(f"INSERT INTO {table} (id, name) VALUES (?, ?)", [1, "kept"])
    with pytest.raises(ZeroDivisionError):
        with db.transaction() as tx:
            tx.execute_raw(f"INSERT INTO {table} (id, name) VALUES (?, ?)", [2, "dropped"])
            1 / 0
    tx = db.transaction()
    tx.execute_raw(f"INSERT INTO {table} (id, name) VALUES (3, 'undone')")
    tx.rollback()
    assert not tx.is_open
    assert db.execute_raw(f"SELECT name FROM {table} ORDER BY id") == [{"name": "kept"}]


def test_tenant_transaction_on_postgres_sets_the_session_tenant(pg_schema):
    db = verided.Vantor(pg_schema[0])
    tx = db.transaction_with_tenant(" acme ")
    assert tx.tenant_id == " acme "
    assert tx.execute_raw("SELECT current_setting('app.current_tenant', true) AS t") == [{"t": " acme "}]
    tx.commit()
    assert db.execute_raw("SELECT coalesce(current_setting('app.current_tenant', true), '') AS t") == [{"t": ""}]


@pytest.mark.parametrize("tenant", ["", "   "])
def test_blank_tenant_is_refused_before_any_connection(tenant):
    db = verided.Vantor("sqlite::memory:")
    with pytest.raises(RuntimeError) as info:
        db.transaction_with_tenant(tenant)
    assert str(info.value) == ("failed to begin tenant transaction: tenant required: model <begin_with_tenant> is "
                               "multi-tenant but no tenant_id was provided")


def test_begin_on_a_closed_engine_names_the_begin_failure_twice():
    db = verided.Vantor("sqlite::memory:")
    db.close()
    with pytest.raises(RuntimeError, match=r"^failed to begin transaction: failed to begin transaction: "):
        db.transaction()


# ---- lifecycle

def test_lifecycle_before_and_after_close(backend):
    dialect, db = backend
    assert db.is_connected() and db.health_check()
    status = db.pool_status()
    assert set(status) == {"pool_size", "idle"} and status["pool_size"] >= status["idle"]
    assert db.create_tables() is None
    assert db.close() is None
    assert db.close() is None
    assert not db.is_connected() and not db.health_check()
    assert db.pool_status() == {"pool_size": 0, "idle": 0}
    with pytest.raises(RuntimeError, match=r"^SQL execution failed: "):
        db.execute_raw("SELECT 1")


def test_database_url_redacted():
    url = "postgres://postgres:topsecret@127.0.0.1:5432/test"
    db = verided.Vantor(url)
    assert db.database_url_redacted() == "postgres://***@127.0.0.1:5432/test"
    assert "topsecret" not in repr(db)
    assert verided.Vantor("sqlite::memory:").database_url_redacted() == "sqlite::memory:"


def test_health_check_of_an_unreachable_database_is_false():
    cfg = verided.VantorConfig("postgres://postgres@127.0.0.1:5432/test", connect_timeout_secs=2)
    db = verided.Vantor("x", config=cfg)
    db.close()
    assert db.health_check() is False


def test_register_nodes_refuses_a_registry_shared_with_a_runtime():
    db = verided.Vantor("sqlite::memory:")
    registry = verided.NodeRegistry()
    db.register_nodes(registry)
    runtime = verided.Runtime(registry)
    with pytest.raises(RuntimeError, match="^cannot register nodes: registry is already shared with a Runtime$"):
        db.register_nodes(registry)
    del runtime


# ---- model registration

def user_model(table):
    m = verided.ModelDefinition("User" + table[-6:], table)
    m.field("id", verided.FieldType.integer(), primary_key=True)
    m.field("name", verided.FieldType.text(), required=True, index=True)
    return m


def test_register_model_with_auto_migrate_creates_table_and_index(backend):
    url = backend[1].config.database_url
    db = verided.Vantor("x", config=verided.VantorConfig(url, auto_migrate=True))
    table = unique("reg")
    model = user_model(table)
    try:
        db.register_model(model)
        model.field("late", verided.FieldType.text())  # the engine kept its own copy
        assert len(db.models) == 1 and repr(db).endswith("models=1)")
        assert db.registered_models == [model.name]
        db.execute_raw(f"INSERT INTO {table} (name) VALUES (?)", ["ann"])
        assert db.execute_raw(f"SELECT id, name FROM {table}") == [{"id": 1, "name": "ann"}]
        db.register_model(user_model(table))  # the table is there already: IF NOT EXISTS
        assert db.create_tables() is None and db.create_tables() is None
    finally:
        db.execute_raw(f"DROP TABLE {table}")


def test_register_model_without_auto_migrate_leaves_the_table_to_create_tables():
    db = verided.Vantor("sqlite::memory:", config=verided.VantorConfig("sqlite::memory:", pool_size=1))
    db.register_model(user_model("later_users"))
    with pytest.raises(RuntimeError):
        db.execute_raw("SELECT * FROM later_users")
    db.create_tables()
    assert db.execute_raw("SELECT * FROM later_users") == []


def test_register_model_refusals():
    db = verided.Vantor("sqlite::memory:")
    with pytest.raises(TypeError) as info:
        db.register_model("User")
    assert "while processing 'model'" in info.value.__notes__
    empty = verided.ModelDefinition("Empty", "empty_things")
    with pytest.raises(RuntimeError, match=r"^model registration failed: model definition error: "):
        db.register_model(empty)
    assert db.registered_models == []


def test_failed_auto_migration_keeps_the_model_registered(pg_schema):
    db = verided.Vantor(pg_schema[0], auto_migrate=True)
    psql(f'CREATE TABLE "{pg_schema[1]}".clash (x int)')
    psql(f'CREATE VIEW "{pg_schema[1]}".idx_clash_name AS SELECT 1')
    model = verided.ModelDefinition("Clash", "clash")
    model.field("id", verided.FieldType.integer(), primary_key=True)
    model.field("name", verided.FieldType.text(), index=True)
    with pytest.raises(RuntimeError, match=r"^auto-migrate create table failed: "):
        db.register_model(model)
    assert db.registered_models == ["Clash"]


def test_register_model_holds_the_engine_exclusively_while_tables_are_created(pg_schema):
    db = verided.Vantor(pg_schema[0], auto_migrate=True)
    seen = []

    def prober():
        for _ in range(2000):
            try:
                repr(db)
            except RuntimeError as e:
                seen.append(str(e))
                return

    model = verided.ModelDefinition("Many", "many_things")
    model.field("id", verided.FieldType.integer(), primary_key=True)
    for i in range(30):
        model.field(f"f{i}", verided.FieldType.text(), index=True)
    t = threading.Thread(target=prober)
    t.start()
    db.register_model(model)
    t.join()
    assert seen in ([], ["Already mutably borrowed"])


def test_close_does_not_wait_for_an_open_stream_or_transaction(backend, table):
    dialect, db = backend
    db.execute_raw(f"INSERT INTO {table} (id, name) VALUES (1, 'a'), (2, 'b'), (3, 'c')")
    other = verided.Vantor("x", config=db.config)
    stream = other.stream_keyset(f"SELECT id FROM {table}", key_column="id", batch_size=2)
    assert len(stream.next_batch()) == 2
    tx = other.transaction() if dialect != "sqlite" else None
    other.close()
    assert not other.is_connected()
    stream.close()
    if tx is not None:
        tx.rollback()
