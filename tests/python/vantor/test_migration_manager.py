"""MigrationManager on SQLite, PostgreSQL and MariaDB, each on a database of its own (the
tracking table is database-wide): generating from the registered models, applying, refusing a
second apply, rolling back, listing and the status, the failures with their prefixes, the
argument checks and the class face."""

import hashlib
import re
import subprocess
import threading
import time

import pytest

import verided
from fresh_database import fresh_database
from pg_support import PG_URL, psql, psql_value, tool_env

MM, VI = verided.MigrationManager, verided.VantorInspector


@pytest.fixture(params=["sqlite", "postgres", "mariadb"])
def url(request, tmp_path):
    with fresh_database(request.param, tmp_path) as database_url:
        yield database_url


@pytest.fixture
def db(url):
    engine = verided.Vantor(url)
    yield engine
    engine.close()


def model(name, table, *extra):
    m = verided.ModelDefinition(name, table)
    m.field("id", verided.FieldType.integer(), primary_key=True)
    m.field("label", verided.FieldType.text(), nullable=True)
    for field in extra:
        m.field(field, verided.FieldType.integer(), nullable=True)
    return m


def test_a_migration_from_generation_to_rollback(db):
    mgr = MM()
    db.register_model(model("Widget", "widgets"))
    assert mgr.list_applied(db) == []
    assert "_verided_migrations" in VI.tables(db)
    status = mgr.status(db)
    assert list(status) == ["applied_count", "last_applied_version", "has_pending", "pending_count"]
    assert status == {"applied_count": 0, "last_applied_version": None, "has_pending": True, "pending_count": 1}

    mig = mgr.generate_migration(db)
    assert re.fullmatch(r"\d{8}_\d{6}_create_widgets", mig.version)
    assert mig.description == "1 new table(s)" and mig.applied_at is None
    assert len(mig.up_sql) == 1 and "CREATE TABLE" in mig.up_sql[0] and "DROP TABLE" in mig.down_sql[0]
    assert mig.checksum == hashlib.sha256("".join(s + "\n" for s in mig.up_sql).encode()).hexdigest()
    assert "widgets" not in VI.tables(db)  # generating writes nothing

    assert mgr.apply(migration=mig, vantor=db) is None
    assert mig.applied_at is None  # the object passed in is never changed
    assert "widgets" in VI.tables(db)
    [applied] = mgr.list_applied(db)
    assert (applied.version, applied.description, applied.checksum) == (mig.version, mig.description, mig.checksum)
    assert (applied.up_sql, applied.down_sql) == (mig.up_sql, mig.down_sql)
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00", applied.applied_at)
    assert mgr.status(db) == {"applied_count": 1, "last_applied_version": mig.version, "has_pending": False,
                              "pending_count": 0}

    with pytest.raises(RuntimeError) as info:
        mgr.generate_migration(db)
    assert type(info.value) is RuntimeError
    assert str(info.value) == ("generate_migration failed: migration failed: "
                               "no schema differences found \u2014 nothing to migrate")

    db.execute_raw("INSERT INTO widgets (id, label) VALUES (?, ?)", [1, "kept"])
    with pytest.raises(RuntimeError) as info:
        mgr.apply(mig, db)
    assert str(info.value).startswith("apply migration failed: migration failed: migration version ")
    assert str(info.value).endswith(" has already been applied")
    assert db.execute_raw("SELECT label FROM widgets") == [{"label": "kept"}]  # nothing ran again

    assert mgr.rollback(version=mig.version, vantor=db) is None
    assert "widgets" not in VI.tables(db)
    assert mgr.list_applied(db) == [] and mgr.status(db)["applied_count"] == 0
    with pytest.raises(RuntimeError) as info:
        mgr.rollback(mig.version, db)
    assert str(info.value).startswith("rollback migration failed: migration failed: migration version ")
    assert str(info.value).endswith(" not found in tracking table")


def test_new_columns_and_failing_statements(url, db):
    mgr = MM()
    # The table as an earlier version of the model made it, on another engine.
    earlier = verided.Vantor(url)
    earlier.register_model(model("Gadget", "gadgets"))
    earlier.create_tables()
    earlier.close()
    db.register_model(model("Gadget", "gadgets", "weight"))
    assert mgr.status(db)["pending_count"] == 1
    mig = mgr.generate_migration(db)
    assert mig.version.endswith("_add_weight_gadgets") and mig.description == "1 new column(s)"

    # The column appears before the migration runs: its statement fails, nothing is recorded.
    db.execute_raw("ALTER TABLE gadgets ADD COLUMN weight INTEGER")
    with pytest.raises(RuntimeError) as info:
        mgr.apply(mig, db)
    message = str(info.value)
    assert message.startswith(f"apply migration failed: migration failed: failed to apply migration {mig.version} "
                              f"at statement {mig.up_sql[0]}: ")
    assert mgr.list_applied(db) == []

    db.execute_raw("ALTER TABLE gadgets DROP COLUMN weight")
    mgr.apply(mig, db)
    # The column goes before the rollback runs: its statement fails and the tracking row stays.
    db.execute_raw("ALTER TABLE gadgets DROP COLUMN weight")
    with pytest.raises(RuntimeError) as info:
        mgr.rollback(mig.version, db)
    assert str(info.value).startswith(f"rollback migration failed: migration failed: failed to rollback migration "
                                      f"{mig.version} at statement {mig.down_sql[0]}: ")
    assert [m.version for m in mgr.list_applied(db)] == [mig.version]


def test_one_manager_serves_several_engines_and_threads(tmp_path):
    mgr = MM()
    engines = [verided.Vantor(f"sqlite://{tmp_path}/e{i}.db") for i in range(3)]
    for i, engine in enumerate(engines):
        engine.register_model(model(f"Thing{i}", f"things{i}"))
    errors = []

    def migrate(engine):
        try:
            for _ in range(3):
                mgr.status(engine)
            mgr.apply(mgr.generate_migration(engine), engine)
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=migrate, args=(e,)) for e in engines]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    for i, engine in enumerate(engines):
        [applied] = mgr.list_applied(engine)
        assert applied.version.endswith(f"_create_things{i}")


def test_a_broken_tracking_table_is_reported_with_the_operation(tmp_path):
    # A table of that name without the manager's columns: the read fails at the database.
    db = verided.Vantor(f"sqlite://{tmp_path}/broken.db")
    db.execute_raw("CREATE TABLE _verided_migrations (version TEXT PRIMARY KEY)")
    with pytest.raises(verided.VantorDatabaseError) as info:
        MM().list_applied(db)
    assert str(info.value).startswith("list_applied failed: database error: ")
    assert info.value.sqlstate_status in ("reported", "not_reported")
    with pytest.raises(verided.VantorDatabaseError, match="^status failed: database error: "):
        MM().status(db)

    # The right columns holding a value of the wrong kind: a migration error, so RuntimeError.
    db2 = verided.Vantor(f"sqlite://{tmp_path}/odd.db")
    MM().list_applied(db2)
    db2.execute_raw("INSERT INTO _verided_migrations VALUES ('v1', X'35', 'c', 'u', 'd', 'now')")
    with pytest.raises(RuntimeError) as info:
        MM().list_applied(db2)
    assert type(info.value) is RuntimeError
    assert str(info.value).startswith("list_applied failed: migration failed: expected string for column description")


def test_argument_checks_in_order():
    mgr = MM()
    db = verided.Vantor("sqlite::memory:")
    cases = [
        (lambda: mgr.rollback(5, "not an engine"), TypeError, "version"),
        (lambda: mgr.rollback("v1", 5), TypeError, "vantor"),
        (lambda: mgr.apply("not a migration", "not an engine"), TypeError, "migration"),
        (lambda: mgr.apply(None, db), TypeError, "migration"),
        (lambda: mgr.generate_migration(db.config), TypeError, "vantor"),
        (lambda: mgr.status(None), TypeError, "vantor"),
        (lambda: mgr.list_applied(vantor=3.5), TypeError, "vantor"),
    ]
    for call, exc, note in cases:
        with pytest.raises(exc) as info:
            call()
        assert f"while processing '{note}'" in info.value.__notes__
    with pytest.raises(TypeError, match="'VantorConfig' object is not an instance of 'Vantor'"):
        mgr.status(db.config)
    with pytest.raises(TypeError, match="'str' object is not an instance of 'Migration'"):
        mgr.apply("m", db)
    with pytest.raises(TypeError):
        mgr.status()
    with pytest.raises(TypeError):
        mgr.status(db, db)


def test_the_class_face():
    mgr = MM()
    assert mgr.table_name == "_verided_migrations"
    assert repr(mgr) == 'MigrationManager(table="_verided_migrations")'
    for args, kwargs in (((1,), {}), ((), {"table": "x"})):
        with pytest.raises(TypeError):
            MM(*args, **kwargs)
    with pytest.raises(TypeError):
        type("Sub", (MM,), {})
    with pytest.raises(AttributeError):
        mgr.table_name = "other"
    assert mgr != MM() and mgr == mgr and hash(mgr) == hash(mgr)
    assert MM.__text_signature__ == "()"
    assert MM.__doc__.startswith("Schema migration manager for Vantor databases.\n\n"
                                 "Compares registered ModelDefinition schemas against the actual database,\n")
    assert MM.__doc__.endswith("mgr.rollback(migration.version, vt)\n```")
    assert MM.table_name.__doc__ == "The name of the tracking table."
    signatures = {m: getattr(MM, m).__text_signature__
                  for m in ("generate_migration", "apply", "rollback", "list_applied", "status")}
    assert signatures == {"generate_migration": "($self, vantor)", "apply": "($self, migration, vantor)",
                          "rollback": "($self, version, vantor)", "list_applied": "($self, vantor)",
                          "status": "($self, vantor)"}
    assert MM.apply.__doc__ == (
        "Apply a migration: run all up_sql statements and record in the tracking table.\n\n"
        "Args:\n    migration: The Migration to apply.\n    vantor: The Vantor connection.\n\n"
        "Raises:\n    RuntimeError: If the migration has already been applied or SQL fails.")
    assert "    - ``has_pending`` (bool): Whether there are pending schema changes." in MM.status.__doc__.splitlines()


def test_the_engine_stays_borrowed_while_the_lock_is_released(tmp_path):
    """A manager call that waits on the database releases the interpreter lock and keeps the
    engine borrowed: meanwhile other Python code runs, and registering a model (which needs
    the engine exclusively) is refused."""
    with fresh_database("postgres", tmp_path) as url:
        db = verided.Vantor(url)
        mgr = MM()
        mgr.list_applied(db)
        dbname = url.rsplit("/", 1)[1].split("?")[0]
        holder = subprocess.Popen(
            ["psql", url, "-X", "-q", "-c",
             "BEGIN; LOCK TABLE _verided_migrations IN ACCESS EXCLUSIVE MODE; SELECT pg_sleep(30); COMMIT"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=tool_env())
        try:
            def waiting(text):
                return int(psql_value(f"SELECT count(*) FROM pg_stat_activity WHERE datname = '{dbname}' AND "
                                      f"wait_event_type = 'Lock' AND query LIKE '{text}%'"))

            def until(predicate):
                deadline = time.monotonic() + 20
                while not predicate():
                    assert time.monotonic() < deadline
                    time.sleep(0.05)

            until(lambda: int(psql_value(f"SELECT count(*) FROM pg_locks l JOIN pg_database d ON d.oid = l.database "
                                         f"WHERE d.datname = '{dbname}' AND l.mode = 'AccessExclusiveLock' "
                                         f"AND l.granted")) > 0)
            result = {}
            worker = threading.Thread(target=lambda: result.setdefault("applied", mgr.list_applied(db)))
            worker.start()
            until(lambda: waiting("SELECT version") > 0)
            with pytest.raises(RuntimeError, match="^Already borrowed$"):
                db.register_model(model("Late", "late"))
        finally:
            psql(f"SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '{dbname}' "
                 f"AND query LIKE 'BEGIN; LOCK TABLE%'", url=PG_URL)
            holder.wait(timeout=30)
        worker.join(timeout=30)
        assert result["applied"] == []
        db.register_model(model("Late", "late"))
        db.close()


def test_generating_neither_reads_nor_creates_the_tracking_table(tmp_path):
    db = verided.Vantor(f"sqlite://{tmp_path}/gen.db")
    db.register_model(model("Widget", "widgets"))
    first, second = MM().generate_migration(db), MM().generate_migration(vantor=db)
    assert first.up_sql == second.up_sql and first.checksum == second.checksum
    assert VI.tables(db) == []
    MM().status(db)
    assert VI.tables(db) == ["_verided_migrations"]
