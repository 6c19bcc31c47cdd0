"""One reading of a SQLite store URL on every road that takes one: the environment set-up,
the checkpoint, execution and dead-letter stores, the task queue, the lock, the trust store,
durable metering, the database framework (Vantor, VantorExpress) and the SQL nodes. Each query
option is honoured or refused naming it, the scheme reads alike in any letter case, and a
control character in the URL is refused before any file is opened or made."""

import os
import sqlite3

import pytest

import verided

ENV = ["VERIDED_DATABASE_URL", "VERIDED_CHECKPOINT_POLICY", "VERIDED_IDEMPOTENCY", "VERIDED_WORKERS",
       "VERIDED_WORKER_ID", "VERIDED_DB_MAX_CONNECTIONS", "VERIDED_VISIBILITY_TIMEOUT_SECS"]


@pytest.fixture(autouse=True)
def clean_env(monkeypatch):
    for name in ENV:
        monkeypatch.delenv(name, raising=False)


def _noop_workflow(registry):
    builder = verided.WorkflowBuilder()
    builder.add_node("NoOpNode", "a", {})
    return builder.build(registry)


def env_setup(url):
    os.environ["VERIDED_DATABASE_URL"] = url
    os.environ["VERIDED_CHECKPOINT_POLICY"] = "per_node"
    try:
        registry = verided.NodeRegistry()
        runtime = verided.configure_from_env_full(registry).runtime
        result = runtime.execute(_noop_workflow(registry), {"x": 1})
        # A checkpoint that could not be written is reported, never passed over.
        if result.get("checkpoint_failures"):
            raise RuntimeError(f"checkpoints failed: {result['checkpoint_failures']}")
    finally:
        del os.environ["VERIDED_DATABASE_URL"]
        del os.environ["VERIDED_CHECKPOINT_POLICY"]


def sqlite_checkpoints(url):
    verided.SqliteCheckpointStore(url).save(verided.WorkflowCheckpoint("r", "h"))


def sql_checkpoints(url):
    verided.PostgresCheckpointStore(url).save(verided.WorkflowCheckpoint("r", "h"))


def sql_executions(url):
    verided.PostgresExecutionStore(url).record(verided.ExecutionRecord("r", "h", "running", 1))


def sql_dead_letters(url):
    verided.PostgresDlq(url).push(verided.DeadLetterEntry("r", "h", "failed"))


def task_queue(url):
    verided.SqlxTaskQueue(url, "w").submit(verided.WorkflowTask("t", "h"))


def lock(url):
    verided.SqlxDistributedLock(url).acquire("k", 5.0, 0.0)


def trust_store(url):
    verided.VrixSqlxStore(url)


def metering(url):
    verided.DurableMeteringEngine(url).record("t", "e", "m", 1, "u", "2026-01-15T10:30:00Z")


def vantor(url):
    db = verided.Vantor(url)
    db.execute_raw("CREATE TABLE probe (id INTEGER PRIMARY KEY)")
    db.close()


def express(url):
    db = verided.VantorExpress(url)
    model = verided.ModelDefinition("Probe", "probe")
    model.field("id", verided.FieldType.integer(), primary_key=True)
    db.register_model(model)
    db.close()


def sql_node(url):
    registry = verided.NodeRegistry()
    runtime = verided.Runtime(registry)
    key = f"roads_{os.getpid()}_{id(url)}"

    def run(node_type, config, inputs):
        builder = verided.WorkflowBuilder()
        builder.add_node(node_type, "n", config)
        return runtime.execute(builder.build(registry), inputs)["results"]["n"]

    conn = {"connection_string": url, "pool_key": key, "max_connections": 1}
    run("DatabaseConnectionNode", conn, {"action": "connect"})
    try:
        run("SQLQueryNode", {}, {"pool": key, "query": "CREATE TABLE probe (id INTEGER)"})
    finally:
        run("DatabaseConnectionNode", conn, {"action": "disconnect"})


ROADS = {
    "environment set-up": env_setup,
    "SqliteCheckpointStore": sqlite_checkpoints,
    "PostgresCheckpointStore": sql_checkpoints,
    "PostgresExecutionStore": sql_executions,
    "PostgresDlq": sql_dead_letters,
    "SqlxTaskQueue": task_queue,
    "SqlxDistributedLock": lock,
    "VrixSqlxStore": trust_store,
    "DurableMeteringEngine": metering,
    "Vantor": vantor,
    "VantorExpress": express,
    "DatabaseConnectionNode": sql_node,
}

# The lock speaks PostgreSQL only: it refuses a SQLite URL, read in any case, once connected.
WRITERS = {name: road for name, road in ROADS.items() if name != "SqlxDistributedLock"}


def _seed(path):
    with sqlite3.connect(path) as db:
        db.execute("CREATE TABLE seed (x INTEGER)")
        db.execute("INSERT INTO seed VALUES (1)")
    db.close()


def _tables(path):
    with sqlite3.connect(path) as db:
        names = {row[0] for row in db.execute("SELECT name FROM sqlite_master WHERE type = 'table'")}
    db.close()
    return names


def _listing(directory):
    return sorted(str(p.relative_to(directory)) for p in directory.rglob("*"))


@pytest.mark.parametrize("road", ROADS, ids=list(ROADS))
def test_a_read_only_database_is_never_written(road, tmp_path):
    path = tmp_path / "ro.db"
    _seed(path)
    before = (path.read_bytes(), os.stat(path).st_mtime_ns)
    with pytest.raises(Exception) as refused:
        ROADS[road](f"sqlite://{path}?mode=ro")
    assert (path.read_bytes(), os.stat(path).st_mtime_ns) == before, refused.value
    assert _tables(path) == {"seed"}


@pytest.mark.parametrize("road", WRITERS, ids=list(WRITERS))
def test_the_scheme_in_any_case_names_the_same_file(road, tmp_path):
    lower, upper = tmp_path / "lower.db", tmp_path / "upper.db"
    ROADS[road](f"sqlite://{lower}")
    ROADS[road](f"SQLite://{upper}")
    assert _tables(upper) == _tables(lower) != set()
    assert _listing(tmp_path) == sorted(p for p in _listing(tmp_path) if p.startswith(("lower.db", "upper.db")))


# Each refusal names what it refuses; nothing is opened or made for it.
@pytest.mark.parametrize("query, needle", [
    ("?mode=fast", "unknown value \"fast\" for `mode`"),
    ("?mode=RO", "unknown value \"RO\" for `mode`"),
    ("?cache=none", "unknown value \"none\" for `cache`"),
    ("?journal=wal", "unknown query parameter `journal`"),
    ("?mode=ro&mode=rwc", "`mode` given twice"),
], ids=["mode", "mode case", "cache", "other option", "repeated option"])
@pytest.mark.parametrize("road", ROADS, ids=list(ROADS))
def test_an_option_not_understood_is_refused_naming_it(road, query, needle, tmp_path):
    with pytest.raises(Exception) as refused:
        ROADS[road](f"sqlite://{tmp_path}/x.db{query}")
    assert needle in str(refused.value), refused.value
    assert _listing(tmp_path) == []


@pytest.mark.parametrize("cut", ["\0", "%00", "\x01", "\x1b", "\n", "\x7f"],
                         ids=["NUL", "encoded NUL", "SOH", "ESC", "newline", "DEL"])
@pytest.mark.parametrize("road", ROADS, ids=list(ROADS))
def test_a_control_character_is_refused_before_anything_is_made(road, cut, tmp_path):
    target = tmp_path / "d"
    target.mkdir()
    with pytest.raises(Exception) as refused:
        ROADS[road](f"sqlite://{target}/q.db{cut}evil")
    # (An environment variable cannot hold a NUL: Python itself refuses to set one.)
    assert any(reason in str(refused.value) for reason in ("control character", "NUL", "embedded null byte")), \
        refused.value
    assert _listing(tmp_path) == ["d"]


@pytest.mark.parametrize("journal", ["wal", "delete"])
def test_the_read_only_mode_still_reads(tmp_path, journal):
    path = tmp_path / "cp.db"
    store = verided.SqliteCheckpointStore(str(path))
    saved = store.save(verided.WorkflowCheckpoint("run", "h"))
    del store
    with sqlite3.connect(path) as db:
        db.execute(f"PRAGMA journal_mode={journal}")
    db.close()
    before = (path.read_bytes(), os.stat(path).st_mtime_ns)
    reader = verided.SqliteCheckpointStore(f"sqlite://{path}?mode=ro")
    assert reader.load(saved).run_id == "run"
    with pytest.raises(RuntimeError, match="readonly"):
        reader.save(verided.WorkflowCheckpoint("other", "h"))
    assert (path.read_bytes(), os.stat(path).st_mtime_ns) == before


def test_the_database_framework_reads_a_read_only_file(tmp_path):
    path = tmp_path / "ro.db"
    _seed(path)
    before = (path.read_bytes(), os.stat(path).st_mtime_ns)
    db = verided.Vantor(f"SQLITE://{path}?mode=ro")
    assert db.execute_raw("SELECT x FROM seed") == [{"x": 1}]
    with pytest.raises(Exception, match="readonly"):
        db.execute_raw("INSERT INTO seed VALUES (2)")
    db.close()
    assert (path.read_bytes(), os.stat(path).st_mtime_ns) == before
