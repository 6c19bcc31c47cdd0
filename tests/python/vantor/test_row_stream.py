"""Row streams of the Vantor engine on SQLite, PostgreSQL and MariaDB: batches, iteration over
the buffer, keyset seeking, closing, the context manager, errors, and use from several
threads (a close while another thread fetches must not deadlock)."""
import threading
import uuid

import pytest

import verided
from pg_support import MYSQL_URL

MARIADB_URL = MYSQL_URL + ("&" if "?" in MYSQL_URL else "?") + "ssl-mode=disabled"


@pytest.fixture(params=["sqlite", "postgres", "mariadb"])
def numbers(request, tmp_path):
    """(dialect, engine, table) with rows n = 1..2500 (n the key, v = n * 2)."""
    if request.param == "sqlite":
        db = verided.Vantor(f"sqlite://{tmp_path}/stream.db")
    elif request.param == "postgres":
        db = verided.Vantor(request.getfixturevalue("pg_schema")[0])
    else:
        db = verided.Vantor(MARIADB_URL)
    table = f"rs_{uuid.uuid4().hex[:10]}"
    db.execute_raw(f"CREATE TABLE {table} (n INTEGER PRIMARY KEY, v INTEGER NOT NULL)")
    for start in range(1, 2501, 500):
        rows = range(start, start + 500)
        db.execute_raw(f"INSERT INTO {table} (n, v) VALUES " + ", ".join("(?, ?)" for _ in rows),
                       [x for n in rows for x in (n, n * 2)])
    yield request.param, db, table
    db.execute_raw(f"DROP TABLE {table}")


def batch_sizes(stream):
    sizes = []
    while (batch := stream.next_batch()) is not None:
        sizes.append(len(batch))
    return sizes


def test_batches_and_the_end(numbers):
    dialect, db, table = numbers
    s = db.stream(f"SELECT n, v FROM {table} ORDER BY n", batch_size=1000)
    assert batch_sizes(s) == [1000, 1000, 500]
    assert s.next_batch() is None
    s.close()
    s = db.stream(f"SELECT n FROM {table} WHERE n <= ? ORDER BY n", [2000], batch_size=0)  # 0 means 1000
    assert batch_sizes(s) == [1000, 1000]
    s.close()


def test_keyset_stream_reads_every_row_once(numbers):
    dialect, db, table = numbers
    with db.stream_keyset(f"SELECT n, v FROM {table} WHERE v > ? ORDER BY n", key_column="n", params=[10],
                          batch_size=300) as s:
        rows = list(s)
    assert [r["n"] for r in rows] == list(range(6, 2501))
    assert rows[0] == {"n": 6, "v": 12}


def test_iteration_serves_the_buffer_before_next_batch(numbers):
    dialect, db, table = numbers
    s = db.stream(f"SELECT n FROM {table} ORDER BY n", batch_size=4)
    assert next(s) == {"n": 1}
    assert [r["n"] for r in s.next_batch()] == [5, 6, 7, 8]
    assert [next(s)["n"] for _ in range(4)] == [2, 3, 4, 9]
    s.close()


def test_rows_are_those_of_execute_raw_in_their_key_order(numbers):
    dialect, db, table = numbers
    beta = "v * 0.5" + ("::float8" if dialect == "postgres" else "")
    sql = (f"SELECT n AS zeta, 'x' || n AS alpha, NULL AS mid, {beta} AS beta FROM {table} WHERE n <= 5 ORDER BY n"
           if dialect != "mariadb" else
           f"SELECT n AS zeta, CONCAT('x', n) AS alpha, NULL AS mid, v * 0.5 AS beta FROM {table} WHERE n <= 5 "
           "ORDER BY n")
    expected = [list(r.items()) for r in db.execute_raw(sql)]
    assert [k for k, _ in expected[0]] == ["alpha", "beta", "mid", "zeta"]
    with db.stream(sql, batch_size=2) as s:
        assert [list(r.items()) for r in s] == expected
    with db.stream(sql, batch_size=2) as s:
        assert [list(r.items()) for r in s.next_batch() + s.next_batch() + s.next_batch()] == expected
    with db.stream_keyset(sql, key_column="zeta", batch_size=2) as s:
        assert [list(r.items()) for r in s] == expected


def test_close_is_idempotent_and_ends_everything(numbers):
    dialect, db, table = numbers
    s = db.stream(f"SELECT n FROM {table} ORDER BY n", batch_size=10)
    assert len(s.next_batch()) == 10
    assert s.close() is None and s.close() is None
    assert s.next_batch() is None
    assert list(s) == []
    assert db.pool_status()["pool_size"] >= 0


def test_with_block_closes_and_lets_the_exception_through(numbers):
    dialect, db, table = numbers
    with pytest.raises(KeyError):
        with db.stream(f"SELECT n FROM {table}") as s:
            assert s.__enter__() is s
            next(s)
            raise KeyError("x")
    assert s.next_batch() is None
    assert s.__exit__(None, None, None) is False


def test_empty_result(numbers):
    dialect, db, table = numbers
    s = db.stream(f"SELECT n FROM {table} WHERE n < 0")
    assert s.next_batch() is None
    assert list(db.stream_keyset(f"SELECT n FROM {table} WHERE n < 0", key_column="n")) == []
    s.close()


@pytest.mark.parametrize("key, text", [
    ("", "SQL identifier must not be empty"),
    ("a-b", "SQL identifier contains invalid characters (must match [a-zA-Z_][a-zA-Z0-9_]*)"),
    ("k" * 64, "SQL identifier exceeds maximum length of 63 characters (got 64 characters)"),
])
def test_key_column_is_checked_on_every_dialect(numbers, key, text):
    dialect, db, table = numbers
    with pytest.raises(RuntimeError) as info:
        db.stream_keyset(f"SELECT n FROM {table}", key_column=key)
    assert str(info.value) == f"stream_keyset failed: invalid SQL identifier: {text}"


def test_argument_errors():
    db = verided.Vantor("sqlite::memory:")
    with pytest.raises(TypeError) as info:
        db.stream("SELECT 1", (1,))
    assert "while processing 'params'" in info.value.__notes__
    with pytest.raises(OverflowError):
        db.stream("SELECT 1", batch_size=-1)
    with pytest.raises(TypeError):
        db.stream("SELECT 1", batch_size=None)
    with pytest.raises(TypeError):
        db.stream_keyset("SELECT 1 AS a", "a")  # key_column is keyword-only
    with pytest.raises(TypeError, match="cannot convert Python type 'set'"):
        db.stream("SELECT ?", [{1}])
    with pytest.raises(TypeError, match="No constructor defined for RowStream"):
        verided.RowStream()
    assert verided.RowStream.__module__ == "verided"


def test_statement_errors_carry_the_operation(numbers):
    dialect, db, table = numbers
    with pytest.raises(RuntimeError, match=r"^stream(\.next_batch)? failed: database error: "):
        s = db.stream("SELECT * FROM no_such_stream_table")
        s.next_batch()


def test_postgres_stream_commits_at_close_and_counts_against_the_pool(pg_schema):
    cfg = verided.VantorConfig(pg_schema[0], pool_size=2, enable_lightweight_pool=False)
    db = verided.Vantor("x", config=cfg)
    first = db.stream("SELECT generate_series(1, 10) AS n", batch_size=3)
    second = db.stream("SELECT 1 AS n")
    assert db.pool_status()["idle"] == 0
    assert first.next_batch() == [{"n": 1}, {"n": 2}, {"n": 3}]
    first.close()
    second.close()
    assert db.pool_status()["idle"] == 2


def test_one_stream_from_several_threads_without_deadlock(numbers):
    dialect, db, table = numbers
    s = db.stream_keyset(f"SELECT n FROM {table}", key_column="n", batch_size=50)
    seen = []
    errors = []

    def reader():
        try:
            for row in s:
                seen.append(row["n"])
        except Exception as e:  # noqa: BLE001
            errors.append(e)

    readers = [threading.Thread(target=reader) for _ in range(4)]
    for t in readers:
        t.start()
    closer = threading.Thread(target=lambda: [s.next_batch() for _ in range(5)] and s.close())
    closer.start()
    for t in readers + [closer]:
        t.join(timeout=60)
        assert not t.is_alive()
    assert not errors
    assert len(seen) == len(set(seen))
    assert s.next_batch() is None


def test_a_stream_dropped_or_closed_while_reading_ahead_gives_its_connection_back(pg_schema):
    import gc
    cfg = verided.VantorConfig(pg_schema[0], pool_size=1, enable_lightweight_pool=False)
    db = verided.Vantor("x", config=cfg)
    for _ in range(3):
        s = db.stream("SELECT generate_series(1, 100000) AS n", batch_size=500)
        assert next(s) == {"n": 1}  # the next batch is being read ahead now
        del s
        gc.collect()
        s = db.stream("SELECT generate_series(1, 100000) AS n", batch_size=500)
        assert [next(s)["n"] for _ in range(501)][-1] == 501
        s.close()
    assert db.execute_raw("SELECT 1 AS one") == [{"one": 1}]
