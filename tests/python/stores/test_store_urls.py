"""Opening the SQL stores from database URLs: what is refused, and what an error may show."""

import pytest

import verided

from verided import DeadLetterEntry, PostgresCheckpointStore, PostgresDlq, PostgresExecutionStore

from pg_support import psql

OPENERS = [PostgresCheckpointStore, PostgresExecutionStore, PostgresDlq]


@pytest.mark.parametrize("opener", OPENERS)
@pytest.mark.parametrize("url, starts", [
    ("ftp://host/db", 'error with configuration: no driver found for URL scheme "ftp"'),
    ("mysql://root@127.0.0.1:3306/test", "error with configuration: the durability stores support PostgreSQL and "
                                         "SQLite URLs only"),
    ("mariadb://root:hunter2@127.0.0.1:3306/test", "error with configuration: the durability stores support"),
    ("postgres://user:hunter2@127.0.0.1:1/test?connect_timeout=5", "error communicating with database: "),
])
def test_refused_urls(opener, url, starts):
    with pytest.raises(RuntimeError) as err:
        opener(url)
    assert str(err.value).startswith(starts), str(err.value)
    assert "hunter2" not in str(err.value)


def test_schema_failures_name_the_store(pg_schema):
    url, schema = pg_schema
    # A view where the checkpoint table belongs: its indexes cannot be made.
    psql("CREATE VIEW _verided_checkpoints AS SELECT 1 AS x", schema)
    with pytest.raises(RuntimeError) as err:
        PostgresCheckpointStore(url)
    assert str(err.value).startswith("storage error: schema error: ")
    with pytest.raises(RuntimeError, match="^storage error: schema error: "):
        PostgresExecutionStore(url)
    with pytest.raises(RuntimeError, match="^DLQ error: schema error: "):
        PostgresDlq(url)


def test_construction_leaves_existing_rows(pg_schema):
    url, _ = pg_schema
    first = PostgresDlq(url)
    first.push(DeadLetterEntry("r", "h", "e"))
    PostgresCheckpointStore(url)
    PostgresExecutionStore(url)
    assert PostgresDlq(url).len() == 1


@pytest.mark.parametrize("opener", [verided.SqlxTaskQueue, *OPENERS])
def test_a_sqlite_file_url_creates_the_missing_file(tmp_path, opener):
    args = ("w",) if opener is verided.SqlxTaskQueue else ()
    path = tmp_path / "new.db"
    opener(f"sqlite://{path}", *args)
    assert path.exists()
    # An explicit mode keeps the file required, and a missing folder is named.
    with pytest.raises(RuntimeError, match="unable to open database file"):
        opener(f"sqlite://{tmp_path / 'other.db'}?mode=rw", *args)
    assert not (tmp_path / "other.db").exists()
    missing = tmp_path / "no-such-folder" / "q.db"
    with pytest.raises(RuntimeError) as err:
        opener(f"sqlite://{missing}", *args)
    # The durability stores mask every path in the errors they raise.
    named = str(missing) if opener is verided.SqlxTaskQueue else "unable to open database file: <path>"
    assert named in str(err.value)
