"""SQLQueryNode's named parameters in a workflow, and the data API's raw statements with `?`,
on SQLite, PostgreSQL and MariaDB: a ':name' or a '?' is a parameter only in the statement's
code. Inside a literal, a quoted name, a dollar-quoted body or a comment, as each database
reads them, it is left as written; a '::' cast is never one. What an INSERT stored is read
back with the database's own client."""

import os
import sqlite3
import uuid

import pytest

import verided
from express_support import MARIADB_URL, dialect, express, mariadb
from pg_support import PG_URL, psql

EVERY = ("sqlite", "postgres", "mariadb")

# (statement, params, the rows it answers, the dialects it is written for)
SELECTS = [
    ("SELECT 'a:b' AS x", None, [{"x": "a:b"}], EVERY),
    ("SELECT 'it''s :a' AS x, :v AS y", {"v": 2}, [{"x": "it's :a", "y": 2}], EVERY),
    ("SELECT :v AS y -- :a", {"v": 3}, [{"y": 3}], EVERY),
    ("SELECT /* :a */ :v AS y", {"v": 4}, [{"y": 4}], EVERY),
    ('SELECT 1 AS "a:b", :v AS y', {"v": 5}, [{"a:b": 1, "y": 5}], ("sqlite", "postgres")),
    ('SELECT "a:b" AS x, :v AS y', {"v": 5}, [{"x": "a:b", "y": 5}], ("mariadb",)),
    ("SELECT 1 AS `a:b`, :v AS y", {"v": 6}, [{"a:b": 1, "y": 6}], ("sqlite", "mariadb")),
    ("SELECT 1 AS [a:b], :v AS y", {"v": 6}, [{"a:b": 1, "y": 6}], ("sqlite",)),
    ("SELECT $$ :a $$ AS x, :v::int AS y", {"v": 7}, [{"x": " :a ", "y": 7}], ("postgres",)),
    ("SELECT $t$it's :a$t$ AS x", None, [{"x": "it's :a"}], ("postgres",)),
    # A tag is read as a name is: letters of any script, digits after the first.
    ("SELECT $ä$ a:b $ä$ AS x, :v::int AS y", {"v": 11}, [{"x": " a:b ", "y": 11}], ("postgres",)),
    ("SELECT $_ä1$it's :a$_ä1$ AS x, :v::int AS y", {"v": 12}, [{"x": "it's :a", "y": 12}], ("postgres",)),
    ("SELECT /* o /* :a */ :b */ :v::int AS y", {"v": 8}, [{"y": 8}], ("postgres",)),
    ("SELECT E'\\' :a' AS x, :v::text AS y", {"v": "t"}, [{"x": "' :a", "y": "t"}], ("postgres",)),
    ("SELECT 'a\\' :x' AS x, :v AS y", {"v": 9}, [{"x": "a' :x", "y": 9}], ("mariadb",)),
    ("SELECT :v AS y # :a", {"v": 10}, [{"y": 10}], ("mariadb",)),
]


def pool_url(dialect, tmp_path):
    return {"sqlite": f"sqlite://{tmp_path / 'named.db'}?mode=rwc", "postgres": PG_URL, "mariadb": MARIADB_URL}[dialect]


@pytest.fixture(params=EVERY)
def pool(request, tmp_path):
    """(dialect, run(query, params), table) with a pool connected and a table t(id, note)."""
    dialect = request.param
    registry = verided.NodeRegistry()
    runtime = verided.Runtime(registry)
    key = f"py_{os.getpid()}_{uuid.uuid4().hex[:8]}"
    conn = {"connection_string": pool_url(dialect, tmp_path), "pool_key": key, "max_connections": 1}

    def node(node_type, config, inputs):
        builder = verided.WorkflowBuilder()
        builder.add_node(node_type, "n", config)
        return runtime.execute(builder.build(registry), inputs)["results"]["n"]

    def run(query, params=None):
        inputs = {"pool": key, "query": query}
        if params is not None:
            inputs["params"] = params
        return node("SQLQueryNode", {}, inputs)

    node("DatabaseConnectionNode", conn, {"action": "connect"})
    table = "named_" + uuid.uuid4().hex[:10]
    run(f"CREATE TABLE {table} (id INTEGER, note TEXT)")
    try:
        yield dialect, run, table
    finally:
        run(f"DROP TABLE {table}")
        node("DatabaseConnectionNode", conn, {"action": "disconnect"})


def stored_notes(dialect, tmp_path, table):
    if dialect == "sqlite":
        with sqlite3.connect(tmp_path / "named.db") as db:
            return [tuple(r) for r in db.execute(f"SELECT id, note FROM {table} ORDER BY id")]
    out = psql(f"SELECT id, note FROM {table} ORDER BY id") if dialect == "postgres" else \
        mariadb(f"SELECT id, note FROM {table} ORDER BY id")
    sep = "|" if dialect == "postgres" else "\t"
    return [(int(i), note) for i, note in (line.split(sep, 1) for line in out.splitlines())]


def test_selects_leave_literals_names_and_comments_as_written(pool):
    dialect, run, _ = pool
    wrong = []
    for query, params, rows, dialects in SELECTS:
        if dialect not in dialects:
            continue
        try:
            got = run(query, params)["rows"]
        except RuntimeError as e:
            got = str(e)
        if got != rows:
            wrong.append((query, got))
    assert wrong == []


def test_inserts_store_the_literal_as_written(pool, tmp_path):
    dialect, run, table = pool
    run(f"INSERT INTO {table} VALUES (:id, 'ratio 1:x')", {"id": 1, "x": "Q"})
    run(f"INSERT INTO {table} VALUES (:id, :note) -- :x", {"id": 2, "note": "n:2"})
    run(f"INSERT INTO {table} /* :id */ VALUES (:id, 'a'':b')", {"id": 3})
    assert stored_notes(dialect, tmp_path, table) == [(1, "ratio 1:x"), (2, "n:2"), (3, "a':b")]
    # A parameter the statement names in its code still needs its value.
    with pytest.raises(RuntimeError, match="missing key 'id'"):
        run(f"INSERT INTO {table} VALUES (:id, ':x')", {"x": 1})
    assert len(stored_notes(dialect, tmp_path, table)) == 3


# (statement, params, the rows it answers, the dialects it is written for)
RAW = [
    ("SELECT '?' AS a, ? AS b /* ? */", [1], [{"a": "?", "b": 1}], EVERY),
    ("SELECT 'it''s ?' AS a -- ?\n, ? AS b", [2], [{"a": "it's ?", "b": 2}], EVERY),
    ('SELECT 1 AS "?", ? AS b', [3], [{"?": 1, "b": 3}], ("sqlite", "postgres")),
    ("SELECT $$?$$ AS a, ?::int8 AS b", [4], [{"a": "?", "b": 4}], ("postgres",)),
    ("SELECT $ä$it's ?$ä$ AS a, ?::int8 AS b", [4], [{"a": "it's ?", "b": 4}], ("postgres",)),
    ("SELECT /* o /* ? */ ? */ ?::int8 AS b", [5], [{"b": 5}], ("postgres",)),
    ("SELECT E'\\'?' AS a, ?::int8 AS b", [6], [{"a": "'?", "b": 6}], ("postgres",)),
    ("SELECT 'a\\'?' AS a, ? AS b # ?", [7], [{"a": "a'?", "b": 7}], ("mariadb",)),
]


def test_raw_statements_bind_only_the_placeholders_in_code(express, dialect):
    wrong = []
    for query, params, rows, dialects in RAW:
        if dialect not in dialects:
            continue
        try:
            got = express.execute_raw(query, params)
        except RuntimeError as e:
            got = str(e)
        if got != rows:
            wrong.append((query, got))
    assert wrong == []


def test_dollar_quotes_with_tags_of_any_script_read_as_psql_reads_them():
    for body in [" a:b ", "it's :a"]:
        for tag in ["ä", "_ä1", "日本"]:
            assert psql(f"SELECT ${tag}${body}${tag}$").rstrip("\n") == body, tag


@pytest.mark.parametrize("pool", ["mariadb"], indirect=True)
def test_a_mariadb_session_without_backslash_escapes_reads_the_statement_as_the_server_does(pool):
    _, run, _ = pool
    statement = "SELECT 'a\\' AS x, ':b' AS y, :v AS p"
    # The mariadb client, in the same sql_mode, is the reference.
    reference = mariadb("SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES'); "
                        + statement.replace(":v", "1"))
    assert reference.split("\n")[0].split("\t") == ["a\\\\", ":b", "1"]  # batch output doubles a backslash
    run("SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')")  # the pool holds one connection
    try:
        assert run(statement, {"v": 1})["rows"] == [{"x": "a\\", "y": ":b", "p": 1}]
        assert run("SELECT '?' AS q, :v AS p", {"v": 2})["rows"] == [{"q": "?", "p": 2}]
    finally:
        run("SET SESSION sql_mode = REPLACE(@@sql_mode, 'NO_BACKSLASH_ESCAPES', '')")
    # Back in the default mode, the backslash escapes the quote again.
    assert run("SELECT 'a\\' :x' AS x, :v AS p", {"v": 3})["rows"] == [{"x": "a' :x", "p": 3}]
