"""What a model's values become in the database and what reading them gives back, on SQLite,
PostgreSQL and MariaDB, checked beside the framework with each database's own client (the
sqlite3 module, psql, the mariadb client): times kept as text in one UTC form, whose order
is time order, and in DATETIME(6) on MariaDB; bytes in a binary column; JSON read back as
its JSON text."""
import datetime
import json

import pytest

import verided as v
from express_support import MARIADB_URL, dialect, express, mariadb, register, unique
from express_support import stored as stored_value
from pg_support import psql

FT, F = v.FieldType, v.FilterCondition
PUBLIC = v.DataClassification.public()
UTC = datetime.timezone.utc


def stored(ex, dialect, request, tmp_path, table, column, key):
    """The column's value of one row as the database's own client shows it."""
    return stored_value(dialect, request, tmp_path, table, column, key)


def event_model():
    m = v.ModelDefinition("Event", unique("evt"))
    m.field("id", FT.integer(), primary_key=True)
    m.field("at", FT.timestamp(), nullable=True, classification=PUBLIC)
    m.auto_timestamps()
    m.soft_delete()
    return m


# (given, read back) in the order of their instants.
TIMES = [
    (3, "2026-12-27T09:59:59.999999Z", "2026-12-27T09:59:59.999999Z"),
    (1, "2026-12-27T12:00:00+02:00", "2026-12-27T10:00:00.000000Z"),
    (4, datetime.datetime(2026, 12, 27, 5, 0, 0, 1, tzinfo=datetime.timezone(-datetime.timedelta(hours=5))),
     "2026-12-27T10:00:00.000001Z"),
    (5, "2026-12-27 10:00:00.25", "2026-12-27T10:00:00.250000Z"),
    (2, "2026-12-27T10:00:00.5z", "2026-12-27T10:00:00.500000Z"),
    (6, "2026-12-28T00:00:00.123456789+00:00", "2026-12-28T00:00:00.123456Z"),
]


@pytest.fixture
def events(express):
    m = event_model()
    name = register(express, m)
    for key, given, _ in TIMES:
        express.create(name, {"id": key, "at": given})
    return express, name, m.table_name


def test_times_read_back_in_one_form_and_order_as_instants(events, dialect, request, tmp_path):
    ex, name, table = events
    for key, _, read in TIMES:
        assert ex.read(name, key)["at"] == read
        assert stored(ex, dialect, request, tmp_path, table, "at", key) == (
            read if dialect != "mariadb" else read[:10] + " " + read[11:-1])
    assert [r["id"] for r in ex.list(name, order_by="at")] == [key for key, _, _ in TIMES]
    assert [r["id"] for r in ex.list(name, order_by="at", order_dir="desc")] == [key for key, _, _ in TIMES][::-1]
    # The framework's own times take the same form.
    record = ex.read(name, 1)
    for column in ("created_at", "updated_at"):
        assert datetime.datetime.fromisoformat(record[column]).tzinfo == UTC and len(record[column]) == 27
    ex.delete(name, 6)
    deleted = stored(ex, dialect, request, tmp_path, table, "deleted_at", 6)
    assert len(deleted) == 27 if dialect != "mariadb" else len(deleted) == 26


@pytest.mark.parametrize("filters, ids", [
    ([F.gt("at", "2026-12-27T11:00:00+01:00")], [2, 4, 5, 6]),
    ([F.eq("at", "2026-12-27T10:00:00Z")], [1]),
    ([F.eq("at", datetime.datetime(2026, 12, 27, 10, 0, 0, 500000, tzinfo=UTC))], [2]),
    ([F.in_list("at", ["2026-12-27T10:00:00.000001+00:00", "2026-12-27 10:00:00.25"])], [4, 5]),
    ([F.gte("at", "2026-12-27T09:59:59.999999Z"), F.lt("at", "2026-12-27T05:00:00.25-05:00")], [1, 3, 4]),
    ([F.lte("at", "2026-12-27T10:59:59.999999+01:00")], [3]),
])
def test_filters_compare_instants(events, filters, ids):
    ex, name, _ = events
    assert sorted(r["id"] for r in ex.list(name, filters)) == ids
    assert ex.count(name, filters) == len(ids)


def test_rows_of_the_earlier_forms_still_read(events, dialect):
    ex, name, table = events
    if dialect == "mariadb":
        # A column made before DATETIME(6) keeps whole seconds; they read in the one form.
        ex.execute_raw(f"ALTER TABLE `{table}` MODIFY `at` DATETIME NULL")
        ex.execute_raw(f"INSERT INTO `{table}` (id, at, created_at, updated_at) VALUES "
                       f"(9, '2020-05-06 07:08:09', '2020-05-06 07:08:09', '2020-05-06 07:08:09')")
        assert ex.read(name, 9)["at"] == "2020-05-06T07:08:09.000000Z"
        return
    for old in ("2020-05-06T09:08:09+02:00", "2020-05-06 07:08:09.5+00", "2020-05-06T07:08:09.250+00:00"):
        ex.execute_raw(f'DELETE FROM "{table}" WHERE id = 9')
        ex.execute_raw(f"INSERT INTO \"{table}\" (id, at, created_at, updated_at) VALUES (9, '{old}', '{old}', '{old}')")
        assert (ex.read(name, 9)["at"], ex.read(name, 9)["created_at"]) == (old, old)
        # An update writes the row's time in the one form again.
        ex.update(name, 9, {"at": old})
        assert ex.read(name, 9)["at"].endswith("Z")


def test_mariadb_keeps_microseconds_in_datetime_6():
    m = event_model()
    ex = v.VantorExpress(MARIADB_URL)
    try:
        ex.register_model(m)
        types = mariadb(f"SELECT COLUMN_NAME, COLUMN_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = "
                        f"DATABASE() AND TABLE_NAME = '{m.table_name}' AND COLUMN_NAME LIKE '%at'")
    finally:
        ex.execute_raw(f"DROP TABLE IF EXISTS {m.table_name}")
        ex.close()
    assert dict(line.split("\t") for line in types.splitlines()) == {
        "at": "datetime(6)", "created_at": "datetime(6)", "deleted_at": "datetime(6)", "updated_at": "datetime(6)"}


BLOBS = [b"\x00\xff\\x00'\"", bytes(range(256)), b"", "naïve".encode()]


def blob_model():
    m = v.ModelDefinition("Blob", unique("blob"))
    m.field("id", FT.integer(), primary_key=True)
    m.field("data", FT.bytes(), nullable=True, classification=PUBLIC)
    m.field("doc", FT.json(), nullable=True, classification=PUBLIC)
    return m


def column_type(ex, dialect, request, table, column):
    if dialect == "sqlite":
        return next(r["type"] for r in ex.execute_raw(f'PRAGMA table_info("{table}")') if r["name"] == column)
    if dialect == "postgres":
        schema = request.getfixturevalue("pg_schema")[1]
        return psql(f"SELECT data_type FROM information_schema.columns WHERE table_schema = '{schema}' "
                    f"AND table_name = '{table}' AND column_name = '{column}'").strip()
    return mariadb(f"SELECT DATA_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
                   f"AND TABLE_NAME = '{table}' AND COLUMN_NAME = '{column}'").strip()


def test_bytes_round_trip_in_a_binary_column(express, dialect, request, tmp_path):
    m = blob_model()
    assert repr(FT.bytes()) == "FieldType.bytes" and repr(m.fields[1]) == 'FieldDef(name="data", type="Bytes", pk=false)'
    name = register(express, m)
    assert column_type(express, dialect, request, m.table_name, "data") == {
        "sqlite": "BLOB", "postgres": "bytea", "mariadb": "longblob"}[dialect]
    for key, blob in enumerate(BLOBS, 1):
        assert express.create(name, {"id": key, "data": blob})["data"] == blob
    express.bulk_create(name, [{"id": 10 + key, "data": blob} for key, blob in enumerate(BLOBS, 1)])
    for key, blob in enumerate(BLOBS, 1):
        for read in (express.read(name, key)["data"], express.read(name, 10 + key)["data"]):
            assert type(read) is bytes and read == blob
    # What the database's own client sees: the bytes themselves, not a text of them.
    if dialect == "sqlite":
        assert stored(express, dialect, request, tmp_path, m.table_name, "data", 1) == BLOBS[0]
    elif dialect == "postgres":
        schema = request.getfixturevalue("pg_schema")[1]
        assert psql(f'SELECT encode("data", \'hex\') FROM "{m.table_name}" WHERE id = 1', schema=schema).strip() \
            == BLOBS[0].hex()
    else:
        assert mariadb(f"SELECT HEX(`data`) FROM `{m.table_name}` WHERE id = 1").strip() == BLOBS[0].hex().upper()
    assert express.update(name, 1, {"data": b"\x01\x02"})["data"] == b"\x01\x02"
    assert express.upsert(name, {"id": 2, "data": b"\xfe"})["data"] == b"\xfe"
    assert [r["id"] for r in express.list(name, [F.eq("data", b"\xfe")])] == [2]
    assert express.count(name, [F.in_list("data", [b"\x01\x02", BLOBS[1]])]) == 2  # rows 1 and 12
    assert express.create(name, {"id": 30})["data"] is None


@pytest.mark.parametrize("given, read", [
    ({"a": 1, "s": "q\"\\\n\u0001é", "l": [1.5, None, True]}, {"a": 1, "s": "q\"\\\n\u0001é", "l": [1.5, None, True]}),
    ([1, "x", {"n": None}], [1, "x", {"n": None}]),
    ('{"k": [2]}', {"k": [2]}),
    ({"big": 2**63 - 1, "e": 1.5e-7}, {"big": 2**63 - 1, "e": 1.5e-7}),
])
def test_a_json_field_reads_back_as_json_text(express, given, read):
    name = register(express, blob_model())
    express.create(name, {"id": 1, "doc": given})
    text = express.read(name, 1)["doc"]
    assert type(text) is str and json.loads(text) == read
