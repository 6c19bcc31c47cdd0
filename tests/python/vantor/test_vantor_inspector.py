"""VantorInspector on SQLite, PostgreSQL and MariaDB, each on a database of its own: the table
list, one table's columns, indexes and row count, row samples with the caller's limit, the
failures with their method prefixes, and the namespace class itself."""

import pytest

import verided
from fresh_database import fresh_database

VI = verided.VantorInspector


@pytest.fixture(params=["sqlite", "postgres", "mariadb"])
def db(request, tmp_path):
    with fresh_database(request.param, tmp_path) as url:
        engine = verided.Vantor(url)
        try:
            yield request.param, engine
        finally:
            engine.close()


@pytest.fixture
def people(db):
    """A table with a key, a NOT NULL column with a default, a nullable one and two indexes,
    holding 12 rows."""
    _, engine = db
    engine.execute_raw("CREATE TABLE people (id INTEGER PRIMARY KEY, name VARCHAR(40) NOT NULL DEFAULT 'anon', "
                       "email VARCHAR(80), age INTEGER)")
    engine.execute_raw("CREATE UNIQUE INDEX people_email ON people (email, name)")
    engine.execute_raw("CREATE INDEX people_age ON people (age)")
    for i in range(12):
        engine.execute_raw("INSERT INTO people (id, name, email, age) VALUES (?, ?, ?, ?)",
                           [i, f"n{i}", f"p{i}@example.org", 20 + i])
    return "people"


def test_an_empty_database_has_no_tables(db):
    assert VI.tables(db[1]) == []


def test_tables_and_table_info(db, people):
    _, engine = db
    engine.execute_raw("CREATE TABLE plain (a INTEGER)")
    assert sorted(VI.tables(engine)) == ["people", "plain"]
    info = VI.table_info(engine, people)
    assert list(info) == ["name", "columns", "row_count"]
    assert info["name"] == "people" and info["row_count"] == 12
    columns = info["columns"]
    assert [c["name"] for c in columns] == ["id", "name", "email", "age"]
    assert all(list(c) == ["name", "data_type", "is_nullable", "is_primary_key", "default_value"] for c in columns)
    assert [c["is_primary_key"] for c in columns] == [True, False, False, False]
    assert columns[1]["is_nullable"] is False and columns[2]["is_nullable"] is True
    assert "anon" in columns[1]["default_value"]
    assert columns[2]["default_value"] is None and columns[3]["default_value"] is None
    assert all(isinstance(c["data_type"], str) and c["data_type"] for c in columns)


def test_indexes(db, people):
    dialect, engine = db
    engine.execute_raw("CREATE TABLE plain (a INTEGER)")
    assert VI.indexes(engine, "plain") == []
    found = {i["name"]: i for i in VI.indexes(engine, people)}
    assert found["people_email"] == {"name": "people_email", "table": "people", "columns": ["email", "name"],
                                     "is_unique": True}
    assert list(found["people_email"]) == ["name", "table", "columns", "is_unique"]
    assert found["people_age"]["columns"] == ["age"] and found["people_age"]["is_unique"] is False
    # The key's own index where the database keeps one (SQLite's INTEGER PRIMARY KEY is the row id).
    assert len(found) == (2 if dialect == "sqlite" else 3)


def test_row_count(db, people):
    _, engine = db
    assert VI.row_count(engine, people) == 12
    assert VI.row_count(vantor=engine, table=people) == 12


@pytest.mark.parametrize("kwargs, expected", [
    ({}, 10), ({"limit": 0}, 0), ({"limit": 3}, 3), ({"limit": 10**9}, 12)])
def test_sample_takes_the_callers_limit(db, people, kwargs, expected):
    rows = VI.sample(db[1], people, **kwargs)
    assert len(rows) == expected
    for row in rows:
        assert set(row) == {"id", "name", "email", "age"}
        assert row["email"] == f"p{row['id']}@example.org" and row["age"] == 20 + row["id"]
    assert VI.sample(db[1], people, 0) == []
    with pytest.raises(TypeError):
        VI.sample(db[1], people, limit=True)  # a flag is no row count


def test_sample_is_not_masked_by_the_caller_clearance(db, people):
    # An engine handle is trusted: the inspector reads rows as the database holds them.
    with verided.with_caller_clearance(verided.DataClassification.public()):
        rows = VI.sample(db[1], people, limit=1)
    assert rows[0]["email"].endswith("@example.org")


def test_failures_carry_the_method_prefix(db, people):
    _, engine = db
    bad = "no such; DROP TABLE people"
    with pytest.raises(RuntimeError) as info:
        VI.row_count(engine, bad)
    message = str(info.value)
    assert type(info.value) is RuntimeError
    assert message.startswith("inspector row_count failed: configuration error: invalid table name for inspection "
                              f"(len={len(bad)}+h=")
    assert bad not in message and "DROP" not in message
    assert VI.row_count(engine, people) == 12
    for method in ("table_info", "indexes", "sample"):
        with pytest.raises(RuntimeError, match=f"^inspector {method} failed: configuration error: invalid table name"):
            getattr(VI, method)(engine, bad)

    with pytest.raises(RuntimeError) as info:
        VI.table_info(engine, "missing_table")
    assert type(info.value) is RuntimeError
    assert str(info.value) == ("inspector table_info failed: not found: table missing_table does not exist "
                               "or has no columns")
    for method in ("row_count", "sample"):
        with pytest.raises(verided.VantorDatabaseError) as info:
            getattr(VI, method)(engine, "missing_table")
        assert str(info.value).startswith(f"inspector {method} failed: database error: ")
        assert info.value.sqlstate_status in ("reported", "not_reported")


@pytest.mark.parametrize("call, exc, note", [
    (lambda e: VI.tables(5), TypeError, "vantor"),
    (lambda e: VI.tables(None), TypeError, "vantor"),
    (lambda e: VI.table_info(e, 5), TypeError, "table"),
    (lambda e: VI.sample(e, "t", -1), OverflowError, "limit"),
    (lambda e: VI.sample(e, "t", limit=2**64), OverflowError, "limit"),
    (lambda e: VI.sample(e, "t", limit=None), TypeError, "limit"),
    (lambda e: VI.sample(e, "t", limit=2.5), TypeError, "limit"),
    (lambda e: VI.sample(e, "t", limit="3"), TypeError, "limit"),
])
def test_argument_errors(call, exc, note):
    engine = verided.Vantor("sqlite::memory:")
    with pytest.raises(exc) as info:
        call(engine)
    assert f"while processing '{note}'" in info.value.__notes__
    if note == "vantor":
        assert "is not an instance of 'Vantor'" in str(info.value)


def test_binding_errors():
    with pytest.raises(TypeError):
        VI.tables()
    engine = verided.Vantor("sqlite::memory:")
    with pytest.raises(TypeError):
        VI.tables(engine, "extra")
    with pytest.raises(TypeError):
        VI.row_count(engine, tabel="t")


def test_the_namespace_class():
    with pytest.raises(TypeError, match="cannot create 'VantorInspector' instances"):
        VI()
    assert VI.__module__ == "builtins" and VI.__name__ == "VantorInspector"
    assert VI.__doc__.splitlines() == [
        "Runtime schema and data inspector for Vantor databases.", "",
        "Provides static methods to introspect tables, columns, indexes, row counts,",
        "and sample data from a connected Vantor database.", "",
        "All methods are static -- no instance is needed:", "",
        "```python",
        "tables = VantorInspector.tables(vt)",
        'info = VantorInspector.table_info(vt, "users")',
        'count = VantorInspector.row_count(vt, "users")',
        'rows = VantorInspector.sample(vt, "users", limit=5)',
        "```"]
    assert [VI.__dict__[m].__func__.__text_signature__ if hasattr(VI.__dict__[m], "__func__")
            else getattr(VI, m).__text_signature__ for m in ("tables", "sample")] == [
        "(vantor)", "(vantor, table, limit=10)"]
    assert VI.table_info.__doc__.splitlines()[-6:] == [
        "    dict: Table metadata with keys ``name``, ``columns``, ``row_count``.",
        "          Each column is a dict with ``name``, ``data_type``, ``is_nullable``,",
        "          ``is_primary_key``, ``default_value``.", "",
        "Raises:", "    RuntimeError: If the table does not exist or inspection fails."]
    assert VI.tables.__doc__.endswith("    list[str]: Table names (excludes internal/system tables).")
    assert "VantorInspector" in verided._verided.__all__
