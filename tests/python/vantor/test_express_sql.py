"""VantorExpress raw SQL and transactions on SQLite, PostgreSQL and MariaDB: rows as dicts,
bind values in order, typed constraint failures, and transactions as context managers."""
import threading

import pytest

import verided as v
from express_support import dialect, express, order_model, register, unique


def test_execute_raw(express, dialect):
    assert express.execute_raw("SELECT 1 AS one") == [{"one": 1}]
    assert express.execute_raw("SELECT ? AS a, ? AS b", [1, "x"]) == [{"a": 1, "b": "x"}]
    assert express.execute_raw("SELECT 2 AS two", None) == [{"two": 2}]
    table = unique("raw")
    assert express.execute_raw(f"CREATE TABLE {table} (id INTEGER PRIMARY KEY, name VARCHAR(32) UNIQUE)") == []
    try:
        assert express.execute_raw(f"INSERT INTO {table} (id, name) VALUES (?, ?)", [1, "a"]) == []
        # SQLite reports no SQLSTATE: a plain database error there.
        with pytest.raises(v.VantorDatabaseError) as caught:
            express.execute_raw(f"INSERT INTO {table} (id, name) VALUES (?, ?)", [2, "a"])
        assert str(caught.value).startswith("SQL execution failed: ")
        if dialect == "postgres":
            assert isinstance(caught.value, v.UniqueViolationError) and caught.value.sqlstate == "23505"
        if dialect == "mariadb":
            assert caught.value.constraint_kind == "other" and caught.value.sqlstate == "23000"
        with pytest.raises(v.VantorDatabaseError, match="^SQL execution failed: "):
            express.execute_raw("SELECT * FROM no_such_table_here")
    finally:
        express.execute_raw(f"DROP TABLE {table}")


# Statements a server answers with a text that echoes them (MariaDB the statement, PostgreSQL
# and SQLite the token they stopped at): the password, or any literal of the echo, never
# reaches the exception.
ECHOED = [
    "ALTER USR bob IDENTIFIED BY 'hunter2'",
    "CREATE USER bob IDENTIFIED BYY 'hunter2'",
    "SELECT 1 FROM t WHERE a = 'hunter2' 'x'",
    "SELECT 'hunter2",
    "ALTER ROLE bob PASSWORD 'hunter2' LOGN",
]


@pytest.mark.parametrize("statement", ECHOED)
def test_driver_errors_never_show_an_echoed_literal(express, dialect, statement):
    with pytest.raises(v.VantorDatabaseError) as caught:
        express.execute_raw(statement)
    text = str(caught.value)
    assert text.startswith("SQL execution failed: database error: error returned from database: ")
    assert "hunter2" not in text and "hunter2" not in repr(caught.value)
    tx = express.transaction()
    try:
        with pytest.raises(v.VantorDatabaseError) as in_tx:
            tx.execute_raw(statement)
        assert "hunter2" not in str(in_tx.value)
    finally:
        tx.rollback()


def test_the_echo_keeps_what_locates_the_fault(express, dialect):
    with pytest.raises(v.VantorDatabaseError) as caught:
        express.execute_raw("ALTER USR bob IDENTIFIED BY 'hunter2'")
    expected = {"sqlite": '(code: 1) near "USR": syntax error', "postgres": 'syntax error at or near "USR"',
                "mariadb": "near 'USR bob IDENTIFIED BY '<redacted-by-redact_driver_error>'' at line 1"}[dialect]
    assert str(caught.value).endswith(expected)


@pytest.mark.parametrize("args, exc, note", [
    (("SELECT ?", (1,)), TypeError, "params"),
    ((1,), TypeError, "sql"),
    (("SELECT ?", [object()]), TypeError, None),
])
def test_execute_raw_argument_errors(args, exc, note):
    ex = v.VantorExpress("sqlite::memory:")
    with pytest.raises(exc) as caught:
        ex.execute_raw(*args)
    assert getattr(caught.value, "__notes__", None) == ([f"while processing '{note}'"] if note else None)


def test_transactions(express):
    m = order_model()
    name = register(express, m)
    table = m.table_name
    assert v.VantorExpress.transaction.__text_signature__ == "($self)"
    with express.transaction() as tx:
        assert isinstance(tx, v.VantorTransaction)
        tx.execute_raw(f"INSERT INTO {table} (id, status) VALUES (?, ?)", [1, "kept"])
    assert [r["status"] for r in express.list(name)] == ["kept"]

    with pytest.raises(ZeroDivisionError):
        with express.transaction() as tx:
            tx.execute_raw(f"INSERT INTO {table} (id, status) VALUES (?, ?)", [2, "lost"])
            1 / 0
    assert express.count(name) == 1

    # Raw SQL of the express object runs outside the transaction.
    tx = express.transaction()
    tx.execute_raw(f"UPDATE {table} SET status = ? WHERE id = ?", ["pending", 1])
    tx.rollback()
    assert express.read(name, 1)["status"] == "kept"

    with pytest.raises(TypeError):
        express.transaction(1)


def test_transaction_sees_the_models_registered_when_it_began(tmp_path):
    # The transaction keeps the model definitions of its begin: a model registered later is
    # not one of them, while the earlier one writes on the transaction's connection.
    ex = v.VantorExpress(f"sqlite://{tmp_path}/snapshot.db")
    register(ex, order_model("Before"))
    tx = ex.transaction()
    register(ex, order_model("After"))
    with pytest.raises(RuntimeError, match="^create failed: not found: model not registered: After$"):
        tx.create("After", {"id": 1, "status": "later"})
    assert tx.create("Before", {"id": 1, "status": "kept"}) is None
    assert tx.read_one("Before", 1)["status"] == "kept"
    tx.commit()
    assert [r["status"] for r in ex.list("Before")] == ["kept"]
    assert ex.count("After") == 0
    ex.close()


def test_transaction_after_close_fails():
    ex = v.VantorExpress("sqlite::memory:")
    ex.close()
    with pytest.raises(RuntimeError, match="^failed to begin transaction: "):
        ex.transaction()


def test_calls_from_threads_that_end_leave_the_connections_usable(express):
    # Blocking calls run on a runtime of the calling thread, which goes when the thread ends;
    # the pooled connections those threads used must serve the next threads and this one.
    name = register(express, order_model())
    failures = []

    def worker(base):
        try:
            for i in range(base, base + 5):
                express.create(name, {"id": i, "status": "t"})
                assert express.read(name, i)["id"] == i
        except Exception as exc:  # noqa: BLE001 - reported below
            failures.append(exc)

    for round_ in range(3):
        threads = [threading.Thread(target=worker, args=(1 + round_ * 100 + t * 10,)) for t in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(30)
    assert failures == []
    assert express.count(name) == 3 * 4 * 5
