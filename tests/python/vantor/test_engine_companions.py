"""The classes around the engine on SQLite, PostgreSQL and MariaDB: the lazy engine, the
engine with query statistics and its builder, the schema cache, the debug agent, the error
enhancer and the pool snapshot."""
import threading
import uuid

import pytest

from verided import _verided as v
from pg_support import MYSQL_URL, PG_URL

MARIADB_URL = MYSQL_URL + ("&" if "?" in MYSQL_URL else "?") + "ssl-mode=disabled"
UNREACHABLE = "postgres://postgres@127.0.0.1:1/test?connect_timeout=1"


def unique(prefix):
    return f"{prefix}_{uuid.uuid4().hex[:10]}"


@pytest.fixture(params=["sqlite", "postgres", "mariadb"])
def engine(request, tmp_path):
    if request.param == "sqlite":
        return v.Vantor(f"sqlite://{tmp_path}/companions.db")
    if request.param == "postgres":
        # The inspector reads the public schema; the tables' names are unique.
        return v.Vantor(PG_URL)
    return v.Vantor(MARIADB_URL)


@pytest.fixture
def table(engine):
    name = unique("cmp")
    engine.execute_raw(f"CREATE TABLE {name} (id INTEGER PRIMARY KEY, label VARCHAR(40) DEFAULT 'x')")
    engine.execute_raw(f"CREATE INDEX idx_{name}_label ON {name} (label)")
    yield name
    engine.execute_raw(f"DROP TABLE {name}")


# ---- LazyVantor

def test_lazy_engine_connects_on_first_get_only(tmp_path):
    lazy = v.LazyVantor(f"sqlite://{tmp_path}/lazy.db")
    assert lazy.is_initialized is False and repr(lazy) == "LazyVantor(initialized=False)"
    assert lazy.get() is None
    assert lazy.is_initialized is True and repr(lazy) == "LazyVantor(initialized=True)"
    assert lazy.get() is None


def test_lazy_engine_failure_leaves_it_uninitialised():
    lazy = v.LazyVantor(UNREACHABLE)
    assert lazy.is_initialized is False
    with pytest.raises(Exception, match="^failed to initialize Vantor: "):
        lazy.get()
    assert lazy.is_initialized is False
    malformed = v.LazyVantor("nonsense://")
    with pytest.raises(Exception, match="^failed to initialize Vantor: "):
        malformed.get()


def test_lazy_get_from_many_threads_opens_once(tmp_path):
    lazy = v.LazyVantor(f"sqlite://{tmp_path}/lazy_threads.db")
    errors = []
    threads = [threading.Thread(target=lambda: errors.append(lazy.get())) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == [None] * 8 and lazy.is_initialized


# ---- VantorEngine and its builder

def test_vantor_engine_and_builder(tmp_path):
    engine = v.VantorEngine(f"sqlite://{tmp_path}/enterprise.db")
    assert repr(engine) == "VantorEngine(validation=false, classification=false)"
    assert (engine.has_validation, engine.has_classification) == (False, False)
    builder = v.VantorEngine.builder("sqlite::memory:")  # no connection yet
    built = builder.enable_validation().slow_query_threshold_ms(250).build()
    assert built.has_validation is True and built.has_classification is False
    with pytest.raises(OverflowError):
        v.VantorEngine("sqlite::memory:", slow_query_threshold_ms=-1)
    with pytest.raises(Exception, match="^VantorEngine connection failed: "):
        v.VantorEngine(UNREACHABLE)
    with pytest.raises(Exception, match="^VantorEngine connection failed: "):
        v.VantorEngine.builder(UNREACHABLE).build()


# ---- PoolMetrics

def test_pool_metrics_snapshot(engine):
    metrics = engine.pool_metrics()
    assert isinstance(metrics, v.PoolMetrics)
    assert metrics.max_connections >= 1 and 0.0 <= metrics.utilization_pct <= 100.0
    assert repr(metrics).startswith(f"PoolMetrics(active={metrics.active}, idle={metrics.idle}, "
                                    f"max={metrics.max_connections}, utilization=")
    assert repr(metrics).endswith("%)")
    engine.close()
    assert engine.pool_metrics() is None


# ---- SchemaCache

def test_schema_cache_serves_tables_columns_and_indexes(engine, table):
    cache = v.SchemaCache()
    assert repr(cache) == "SchemaCache(ttl=None)"
    assert table in cache.get_tables(engine)
    columns = cache.get_columns(engine, table)
    assert [c["name"] for c in columns] == ["id", "label"]
    assert list(columns[0]) == ["name", "data_type", "is_nullable", "is_primary_key", "default_value"]
    assert columns[0]["is_primary_key"] is True and columns[1]["is_primary_key"] is False
    assert columns[0]["default_value"] is None
    indexes = [i for i in cache.get_indexes(engine, table) if i["name"] == f"idx_{table}_label"]
    assert len(indexes) == 1 and indexes[0]["columns"] == ["label"] and indexes[0]["is_unique"] is False
    assert list(indexes[0]) == ["name", "table", "columns", "is_unique"]
    assert cache.get_indexes(engine, unique("absent")) == []


def test_schema_cache_keeps_entries_until_invalidated(engine, table):
    cache = v.SchemaCache()
    first = cache.get_tables(engine)
    later = unique("late")
    engine.execute_raw(f"CREATE TABLE {later} (id INTEGER PRIMARY KEY)")
    try:
        assert cache.get_tables(engine) == first
        cache.invalidate_table("anything")
        assert later in cache.get_tables(engine)
        assert v.SchemaCache(ttl_secs=0).get_tables(engine) != [] and later in v.SchemaCache(0.0).get_tables(engine)
    finally:
        engine.execute_raw(f"DROP TABLE {later}")
    assert cache.invalidate() is None


def test_one_cache_never_serves_one_database_for_another(tmp_path):
    first, second = v.Vantor(f"sqlite://{tmp_path}/one.db"), v.Vantor(f"sqlite://{tmp_path}/two.db")
    first.execute_raw("CREATE TABLE only_in_one (id INTEGER PRIMARY KEY)")
    second.execute_raw("CREATE TABLE only_in_two (id INTEGER PRIMARY KEY)")
    cache = v.SchemaCache()
    assert "only_in_one" in cache.get_tables(first)
    assert cache.get_tables(second) == ["only_in_two"]
    assert [c["name"] for c in cache.get_columns(second, "only_in_two")] == ["id"]
    with pytest.raises(RuntimeError, match="^schema cache get_columns failed: "):
        cache.get_columns(first, "only_in_two")


def test_schema_cache_refusals():
    assert repr(v.SchemaCache(60)) == "SchemaCache(ttl=Some(60.0))"
    assert repr(v.SchemaCache(1e-12)) == "SchemaCache(ttl=Some(0.0))"
    with pytest.raises(ValueError, match=r"^ttl_secs must be a finite, non-negative duration value representable "
                                         r"as a Duration \(got -1\)$"):
        v.SchemaCache(-1)
    with pytest.raises(TypeError) as e:
        v.SchemaCache().get_tables("not an engine")
    assert "while processing 'vantor'" in e.value.__notes__


def test_schema_cache_invalid_table_name_never_reaches_the_database(tmp_path):
    engine = v.Vantor(f"sqlite://{tmp_path}/names.db")
    with pytest.raises(RuntimeError, match="^schema cache get_columns failed: .*invalid table name"):
        v.SchemaCache().get_columns(engine, "users; DROP TABLE x")


# ---- DebugAgent and ErrorEnhancer

def test_debug_agent_on_an_engine(engine, table):
    agent = v.DebugAgent(engine)
    assert repr(agent) == "DebugAgent()"
    with pytest.raises(RuntimeError) as e:
        agent.explain_query("Nope", "select", {})
    assert str(e.value) == ("explain_query failed: configuration error: model 'Nope' is not registered with this "
                            "Vantor instance")
    with pytest.raises(RuntimeError, match="^dry_run failed: "):
        agent.dry_run("Nope", "insert", {"a": 1})
    with pytest.raises(TypeError) as e:
        agent.explain_query("Nope", "select", [])
    assert "while processing 'data'" in e.value.__notes__
    diagnosis = agent.diagnose("missing required field 'email'")
    assert diagnosis == {"root_cause": "Query construction error (invalid data or missing fields)",
                         "details": "query build phase",
                         "suggested_fix": "Provide a value for 'email' in your data dict."}
    health = agent.health_check()
    assert list(health) == ["connected", "tables", "issues"]
    assert health["connected"] is True and health["tables"] == []
    assert f"database table '{table}' exists but has no registered model" in health["issues"]


def test_debug_agent_health_check_on_an_unreachable_pool(tmp_path):
    engine = v.Vantor(f"sqlite://{tmp_path}/closing.db")
    agent = v.DebugAgent(engine)
    engine.close()
    assert agent.health_check() == {"connected": False, "tables": [],
                                    "issues": ["Cannot acquire database connection from pool."]}


@pytest.mark.parametrize("message, kwargs, classification, context, suggestion", [
    ("row not found, duplicate", {}, "message_heuristic", "no model/table context", None),
    ("bad URL here", {}, "message_heuristic", "query build phase", None),
    ("query build error: unknown column 'nme'", {"known_columns": ["id", "name", "email"]}, "message_heuristic",
     "query build phase", "Did you mean column 'name'?"),
    ("duplicate key", {"sqlstate": "23505", "constraint": "users_email_key"}, "sqlstate", None, "users_email_key"),
    ("some failure", {"sqlstate": "42P01"}, "message_heuristic", None, None),
])
def test_error_enhancer(message, kwargs, classification, context, suggestion):
    result = v.ErrorEnhancer.enhance(message, **kwargs)
    assert list(result) == ["original_message", "context", "suggestion", "classification"]
    assert result["classification"] == classification
    if context is not None:
        assert result["context"] == context
    if suggestion is not None:
        assert suggestion in result["suggestion"]


def test_error_enhancer_argument_rules():
    assert v.ErrorEnhancer.enhance("x not found")["original_message"] == "not found: x not found"
    with pytest.raises(TypeError):
        v.ErrorEnhancer.enhance("x", known_columns="id")
    with pytest.raises(TypeError):
        v.ErrorEnhancer()


# ---- the engine class's tables

def test_create_tables_makes_the_quoted_mixed_case_table(engine):
    table = unique("MixedCase")
    model = v.ModelDefinition("Widget", table)
    model.field("id", v.FieldType.integer(), primary_key=True)
    model.field("Label", v.FieldType.text(), index=True)
    engine.register_model(model)
    try:
        engine.create_tables()
        engine.create_tables()  # idempotent
        q = "`" if "mysql" in repr(engine.config.database_url) else '"'
        engine.execute_raw(f"INSERT INTO {q}{table}{q} ({q}Label{q}) VALUES ('a')")
        rows = engine.execute_raw(f"SELECT {q}id{q}, {q}Label{q} FROM {q}{table}{q}")
        assert [r["Label"] for r in rows] == ["a"] and rows[0]["id"] is not None
        assert [c["name"] for c in v.SchemaCache().get_columns(engine, table)] == ["id", "Label"]
    finally:
        q = "`" if "mysql" in repr(engine.config.database_url) else '"'
        engine.execute_raw(f"DROP TABLE IF EXISTS {q}{table}{q}")


def test_debug_agent_explains_and_dry_runs_registered_models(tmp_path):
    engine = v.Vantor(f"sqlite://{tmp_path}/agent.db")
    model = v.ModelDefinition("Order", "orders")
    model.field("id", v.FieldType.integer(), primary_key=True)
    model.field("amount", v.FieldType.float())
    model.field("tenant_id", v.FieldType.text())
    model.multi_tenant()
    engine.register_model(model)
    agent = v.DebugAgent(engine)
    explained = agent.explain_query("Order", "read", {"id": 1}, tenant_id="acme")
    assert explained == agent.explain_query("Order", "select", {"id": 1}, tenant_id="acme")
    assert list(explained) == ["sql", "params", "estimated_rows"] and "orders" in explained["sql"]
    with pytest.raises(RuntimeError, match="unknown operation 'merge'"):
        agent.explain_query("Order", "merge", {}, tenant_id="acme")
    untenanted = agent.dry_run("Order", "insert", {"amount": 1.5})
    assert untenanted["valid"] is False and untenanted["sql"] == "" and untenanted["params"] == []
    assert untenanted["warnings"][0].startswith("query build failed: tenant required: model Order is multi-tenant")
    unknown = agent.dry_run("Order", "insert", {"amount": 1.5, "colour": "red"}, tenant_id="acme")
    assert unknown["valid"] is False
    assert "unknown field 'colour' not in model 'Order'" in unknown["warnings"]
    assert agent.dry_run("Order", "insert", {"amount": 1.5}, tenant_id="acme")["valid"] is True


def test_schema_cache_waits_for_the_database_without_the_interpreter_lock():
    engine = v.Vantor(PG_URL)
    table = unique("locked")
    engine.execute_raw(f"CREATE TABLE {table} (id INTEGER PRIMARY KEY)")
    try:
        tx = engine.transaction()
        tx.execute_raw(f"LOCK TABLE {table} IN ACCESS EXCLUSIVE MODE")
        result = []
        fetch = threading.Thread(target=lambda: result.append(v.SchemaCache().get_columns(engine, table)))
        fetch.start()
        fetch.join(0.5)
        assert fetch.is_alive() and result == []  # blocked in the database, and this thread runs
        tx.commit()
        fetch.join(30)
        assert [c["name"] for c in result[0]] == ["id"]
    finally:
        engine.execute_raw(f"DROP TABLE {table}")
