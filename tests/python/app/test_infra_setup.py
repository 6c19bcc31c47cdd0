"""Infrastructure set-up from VERIDED_*: the level chosen, the stores prepared on SQLite
and PostgreSQL, the runtime handed out (once), the failures; and the value classes
InfraLevel and IdempotencyKeyStrategy."""

import os
import re
import sqlite3

import pytest

import verided

from pg_support import MYSQL_URL, PG_URL, psql

VARIABLES = ["VERIDED_DATABASE_URL", "VERIDED_CHECKPOINT_POLICY", "VERIDED_IDEMPOTENCY", "VERIDED_WORKERS",
             "VERIDED_WORKER_ID", "VERIDED_DB_MAX_CONNECTIONS", "VERIDED_VISIBILITY_TIMEOUT_SECS"]


@pytest.fixture
def env(monkeypatch):
    for name in VARIABLES:
        monkeypatch.delenv(name, raising=False)

    def set_env(**values):
        for name, value in values.items():
            monkeypatch.setenv(name, value)

    return set_env


def run_noop(runtime):
    builder = verided.WorkflowBuilder()
    builder.add_node("NoOpNode", "a", {})
    result = runtime.execute(builder.build(verided.NodeRegistry()), {"x": 1})
    return result["results"]["a"]


def test_defaults_give_in_memory(env, monkeypatch):
    monkeypatch.setenv("HOSTNAME", "build-host")
    infra = verided.configure_from_env_full(verided.NodeRegistry())
    assert infra.level == verided.InfraLevel.in_memory()
    assert infra.level.description == "Level 0 (in-memory)"
    assert infra.worker_id == f"build-host-{os.getpid()}"
    assert repr(infra) == str(infra) == (
        f'ConfiguredInfra(level="in_memory", worker_id="build-host-{os.getpid()}", runtime_available=true)')
    runtime = infra.runtime
    assert isinstance(runtime, verided.Runtime) and run_noop(runtime) == {"x": 1}
    with pytest.raises(RuntimeError, match="^runtime already taken from ConfiguredInfra$"):
        infra.runtime
    assert "runtime_available=false" in repr(infra) and infra.level.kind == "in_memory"
    assert run_noop(verided.configure_from_env(verided.NodeRegistry())) == {"x": 1}


def test_local_file_level(env, tmp_path):
    path = tmp_path / "checkpoints.db"
    env(VERIDED_DATABASE_URL=f"sqlite://{path}", VERIDED_WORKERS="8", VERIDED_CHECKPOINT_POLICY="per_node",
        VERIDED_WORKER_ID='node "7"')
    infra = verided.configure_from_env_full(verided.NodeRegistry())
    assert (infra.level.kind, infra.worker_id) == ("local_file", 'node "7"')
    assert 'worker_id="node \\"7\\""' in repr(infra)
    assert run_noop(infra.runtime) == {"x": 1}
    with sqlite3.connect(path) as db:
        assert db.execute("SELECT COUNT(*) FROM workflow_checkpoints").fetchone()[0] >= 1

    env(VERIDED_DATABASE_URL="sqlite::memory:")
    assert verided.configure_from_env_full(verided.NodeRegistry()).level.kind == "local_file"


# Where each form of a SQLite URL puts the file, run from <base>/work: the checkpoint store of
# the local-file level and the database framework agree. Four slashes spell an absolute path
# (a relative reading would write <base>/work/<base>/cp.db and report success); the other
# forms keep their readings.
@pytest.mark.parametrize("form, where", [
    ("sqlite:////{base}/cp.db", "{base}/cp.db"),
    ("sqlite:///{base}/cp.db", "{base}/cp.db"),
    ("sqlite://rel/cp.db", "{base}/work/rel/cp.db"),
    ("sqlite:rel/cp.db", "{base}/work/rel/cp.db"),
    ("sqlite:////{base}/cp.db?mode=rwc", "{base}/cp.db"),
], ids=["four slashes", "three slashes", "two slashes", "no slash", "with a query"])
def test_sqlite_url_forms_name_one_file(env, tmp_path, monkeypatch, form, where):
    base = str(tmp_path).lstrip("/")
    work = tmp_path / "work"
    (work / base).mkdir(parents=True)
    (work / "rel").mkdir()
    monkeypatch.chdir(work)
    url = form.format(base=base)
    expected = "/" + where.format(base=base)
    env(VERIDED_DATABASE_URL=url, VERIDED_CHECKPOINT_POLICY="per_node")
    infra = verided.configure_from_env_full(verided.NodeRegistry())
    assert infra.level.kind == "local_file"
    run_noop(infra.runtime)
    with sqlite3.connect(expected) as db:
        assert db.execute("SELECT COUNT(*) FROM workflow_checkpoints").fetchone()[0] >= 1
    express = verided.VantorExpress(url)
    model = verided.ModelDefinition("Probe", "probe")
    model.field("id", verided.FieldType.integer(), primary_key=True)
    express.register_model(model)
    express.close()
    with sqlite3.connect(expected) as db:
        assert db.execute("SELECT name FROM sqlite_master WHERE name = 'probe'").fetchone() == ("probe",)
    stray = [p for p in work.rglob("*.db") if str(p) != expected]
    assert stray == []


@pytest.mark.parametrize("workers, level", [(None, "shared_state"), ("1", "shared_state"), ("+2", "multi_worker")])
def test_database_levels(env, pg_schema, workers, level):
    url, schema = pg_schema
    env(VERIDED_DATABASE_URL=url, VERIDED_WORKER_ID="w-db")
    if workers is not None:
        env(VERIDED_WORKERS=workers)
    infra = verided.configure_from_env_full(verided.NodeRegistry())
    assert (infra.level.kind, infra.worker_id) == (level, "w-db")
    tables = set(psql(f"SELECT table_name FROM information_schema.tables WHERE table_schema = '{schema}'").split())
    assert {"_verided_checkpoints", "_verided_executions", "_verided_dlq", "_verided_idempotency"} <= tables
    assert ("_verided_tasks" in tables) == (level == "multi_worker")
    assert run_noop(infra.runtime) == {"x": 1}


def test_setup_failures(env, tmp_path):
    registry = verided.NodeRegistry()
    cases = [
        ("postgres://alice:s3cret@127.0.0.1:1/test", r"^database error: "),
        (MYSQL_URL, r"^invalid config: .*PostgreSQL and SQLite only"),
        (f"sqlite://{tmp_path}/missing/dir/x.db", r"^checkpoint store error: "),
    ]
    for url, pattern in cases:
        env(VERIDED_DATABASE_URL=url)
        for function in (verided.configure_from_env, verided.configure_from_env_full):
            with pytest.raises(RuntimeError) as err:
                function(registry)
            assert re.search(pattern, str(err.value)), str(err.value)
            assert "s3cret" not in str(err.value)
    with pytest.raises(TypeError):
        verided.configure_from_env("registry")
    with pytest.raises(TypeError):
        verided.configure_from_env_full()


def test_level_values():
    levels = [(verided.InfraLevel.in_memory(), "in_memory", "Level 0 (in-memory)"),
              (verided.InfraLevel.local_file(), "local_file", "Level 0.5 (local file)"),
              (verided.InfraLevel.shared_state(), "shared_state", "Level 1 (shared state)"),
              (verided.InfraLevel.multi_worker(), "multi_worker", "Level 2 (multi-worker)")]
    for level, kind, description in levels:
        assert (level.kind, level.description, str(level), repr(level)) == (
            kind, description, description, f"InfraLevel.{kind}()")
    assert verided.InfraLevel.in_memory() == verided.InfraLevel.in_memory()
    assert verided.InfraLevel.in_memory() != verided.InfraLevel.local_file()
    assert verided.InfraLevel.in_memory() != "in_memory"
    with pytest.raises(TypeError):
        verided.InfraLevel.in_memory() < verided.InfraLevel.local_file()


def test_idempotency_strategy_values():
    S = verided.IdempotencyKeyStrategy
    cases = [(S.none(), "none", None, "IdempotencyKeyStrategy.none()"),
             (S.execution_scoped(), "execution_scoped", None, "IdempotencyKeyStrategy.execution_scoped()"),
             (S.input_scoped(), "input_scoped", None, "IdempotencyKeyStrategy.input_scoped()"),
             (S.from_input("payment_id"), "from_input", "payment_id", 'IdempotencyKeyStrategy.from_input("payment_id")'),
             (S.from_input(key=""), "from_input", "", 'IdempotencyKeyStrategy.from_input("")'),
             (S.from_input('a"\n'), "from_input", 'a"\n', 'IdempotencyKeyStrategy.from_input("a\\"\\n")')]
    for strategy, kind, key, text in cases:
        assert (strategy.kind, strategy.input_key, str(strategy), repr(strategy)) == (kind, key, kind, text)
    assert S.from_input("a") == S.from_input("a") and S.from_input("a") != S.from_input("b")
    with pytest.raises(TypeError):
        S.from_input(1)
    for cls in (verided.InfraLevel, verided.IdempotencyKeyStrategy, verided.ConfiguredInfra):
        with pytest.raises(TypeError):
            cls()
