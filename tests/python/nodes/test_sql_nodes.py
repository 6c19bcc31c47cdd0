"""The SQL nodes through the Python face: the default registry offers them, and workflows
connect a pool, run a statement whose bytes come back as bytes, run a transaction and
disconnect; a refused statement's password stays out of the error on every backend."""

import os
import uuid

import pytest

import verided
from pg_support import MYSQL_URL, PG_URL

SQL_FAMILY = ["DatabaseConnectionNode", "SQLQueryNode", "SQLTransactionNode"]


def test_default_registry_offers_the_sql_family():
    registry = verided.NodeRegistry()
    for name in SQL_FAMILY:
        assert registry.has_type(name), name


def run_one(runtime, registry, node_type, config, inputs):
    builder = verided.WorkflowBuilder()
    builder.add_node(node_type, "n", config)
    return runtime.execute(builder.build(registry), inputs)["results"]["n"]


def test_connect_query_transaction_disconnect(tmp_path):
    registry = verided.NodeRegistry()
    runtime = verided.Runtime(registry)
    key = f"py_{os.getpid()}_{uuid.uuid4().hex[:8]}"
    url = f"sqlite://{tmp_path / 'py.db'}?mode=rwc"
    conn = {"connection_string": url, "pool_key": key, "max_connections": 1}
    connected = run_one(runtime, registry, "DatabaseConnectionNode", conn, {"action": "connect"})
    assert connected["connected"] is True and connected["driver"] == "sqlite"
    try:
        run_one(runtime, registry, "SQLQueryNode", {}, {"pool": key, "query": "CREATE TABLE t (id INTEGER, b BLOB)"})
        done = run_one(runtime, registry, "SQLTransactionNode", {},
                       {"pool": key, "action": "begin_and_execute",
                        "queries": [{"query": "INSERT INTO t VALUES ($1, $2)", "params": [1, b"\x00\xff"]}]})
        assert done["status"] == "committed" and done["rows_affected"] == 1
        out = run_one(runtime, registry, "SQLQueryNode", {"param_style": "named"},
                      {"pool": key, "query": "SELECT id, b FROM t WHERE id = :id", "params": {"id": 1}})
        assert out["rows"] == [{"id": 1, "b": b"\x00\xff"}]
        assert out["columns"] == ["id", "b"] and out["row_count"] == 1
    finally:
        gone = run_one(runtime, registry, "DatabaseConnectionNode", conn, {"action": "disconnect"})
        assert gone["connected"] is False


@pytest.mark.parametrize("backend", ["sqlite", "postgres", "mariadb"])
def test_a_statement_echoed_by_the_server_never_shows_its_password(tmp_path, backend):
    url = {"sqlite": f"sqlite://{tmp_path / 'echo.db'}?mode=rwc", "postgres": PG_URL,
           "mariadb": MYSQL_URL + ("&" if "?" in MYSQL_URL else "?") + "ssl-mode=disabled"}[backend]
    registry = verided.NodeRegistry()
    runtime = verided.Runtime(registry)
    key = f"py_{os.getpid()}_{uuid.uuid4().hex[:8]}"
    conn = {"connection_string": url, "pool_key": key, "max_connections": 1}
    run_one(runtime, registry, "DatabaseConnectionNode", conn, {"action": "connect"})
    try:
        for statement in ("ALTER USR bob IDENTIFIED BY 'hunter2'", "SELECT 'hunter2"):
            with pytest.raises(RuntimeError) as caught:
                run_one(runtime, registry, "SQLQueryNode", {}, {"pool": key, "query": statement})
            assert "error returned from database" in str(caught.value)
            assert "hunter2" not in str(caught.value)
    finally:
        run_one(runtime, registry, "DatabaseConnectionNode", conn, {"action": "disconnect"})
