"""The database bindings' shared helpers: framework errors mapped onto the typed exception
family with their attributes (real server failures on PostgreSQL and MariaDB, synthetic
errors for the kinds no server produces), and the dict conversion. `_vantortest` runs the
same mapping sources as the module."""

import datetime
import uuid

import pytest

import _vantortest as t
from verided import _verided as v
from pg_support import MYSQL_URL

MARIADB_URL = MYSQL_URL + ("&" if "?" in MYSQL_URL else "?") + "ssl-mode=disabled"
SQLSTATE_ATTRS = ("sqlstate_status", "sqlstate", "constraint", "table")


def unique(prefix):
    return f"{prefix}_{uuid.uuid4().hex[:12]}"


def attrs(error, names=SQLSTATE_ATTRS):
    return tuple(getattr(error, n) for n in names)


def test_the_family_joins_the_module_with_its_hierarchy():
    assert issubclass(v.VantorDatabaseError, RuntimeError)
    assert issubclass(v.ConstraintViolationError, v.VantorDatabaseError)
    for sub in (v.UniqueViolationError, v.ForeignKeyViolationError, v.NotNullViolationError, v.CheckViolationError):
        assert issubclass(sub, v.ConstraintViolationError)
    assert v.UniqueViolationError.__module__ == "_verided"
    assert v.RequiredFieldUnavailableReason.NullValue is v.RequiredFieldUnavailableReason.NullValue


@pytest.fixture
def pg_table(pg_schema):
    url, _ = pg_schema
    return url, unique("errmap")


def test_postgres_unique_violation_carries_the_reported_sqlstate(pg_table):
    url, table = pg_table
    with pytest.raises(t.UniqueViolationError) as caught:
        t.execute(url, [f"CREATE TABLE {table} (id INTEGER, CONSTRAINT {table}_uq UNIQUE (id))",
                        f"INSERT INTO {table} VALUES (1)", f"INSERT INTO {table} VALUES (1)"])
    e = caught.value
    assert isinstance(e, t.ConstraintViolationError) and isinstance(e, t.VantorDatabaseError)
    assert e.constraint_kind == "unique"
    assert attrs(e) == ("reported", "23505", f"{table}_uq", table)
    assert str(e).startswith("execute failed: constraint violation (unique): ")


@pytest.mark.parametrize("setup, failing, exc, kind, code", [
    (["CREATE TABLE {t}_p (id INTEGER PRIMARY KEY)",
      "CREATE TABLE {t} (id INTEGER, p INTEGER CONSTRAINT {t}_fk REFERENCES {t}_p (id))"],
     "INSERT INTO {t} VALUES (1, 9)", "ForeignKeyViolationError", "foreign_key", "23503"),
    (["CREATE TABLE {t} (id INTEGER CONSTRAINT {t}_nn NOT NULL)"],
     "INSERT INTO {t} VALUES (NULL)", "NotNullViolationError", "not_null", "23502"),
    (["CREATE TABLE {t} (id INTEGER CONSTRAINT {t}_ck CHECK (id > 0))"],
     "INSERT INTO {t} VALUES (-1)", "CheckViolationError", "check", "23514"),
    (["CREATE TABLE {t} (r int4range, CONSTRAINT {t}_ex EXCLUDE USING gist (r WITH &&))",
      "INSERT INTO {t} VALUES ('[1,5)')"],
     "INSERT INTO {t} VALUES ('[2,3)')", "ConstraintViolationError", "exclusion", "23P01"),
])
def test_postgres_constraint_kinds(pg_table, setup, failing, exc, kind, code):
    url, table = pg_table
    with pytest.raises(t.ConstraintViolationError) as caught:
        t.execute(url, [s.format(t=table) for s in setup] + [failing.format(t=table)])
    e = caught.value
    assert type(e) is getattr(t, exc)
    assert e.constraint_kind == kind
    assert (e.sqlstate_status, e.sqlstate, e.table) == ("reported", code, table)
    if kind != "not_null":
        assert e.constraint.startswith(table)


def test_postgres_error_outside_class_23_is_a_database_error(pg_table):
    url, table = pg_table
    with pytest.raises(t.VantorDatabaseError) as caught:
        t.execute(url, [f"SELECT * FROM {table}_missing"])
    e = caught.value
    assert type(e) is t.VantorDatabaseError
    assert attrs(e) == ("reported", "42P01", None, None)
    assert not hasattr(e, "constraint_kind")


def test_mariadb_duplicate_is_the_base_constraint_violation():
    table = unique("errmap")
    try:
        with pytest.raises(t.ConstraintViolationError) as caught:
            t.execute(MARIADB_URL, [f"CREATE TABLE {table} (id INTEGER PRIMARY KEY)",
                                    f"INSERT INTO {table} VALUES (1)", f"INSERT INTO {table} VALUES (1)"])
    finally:
        t.execute(MARIADB_URL, [f"DROP TABLE IF EXISTS {table}"])
    e = caught.value
    # MariaDB reports the blanket 23000 for every integrity violation.
    assert type(e) is t.ConstraintViolationError
    assert e.constraint_kind == "other"
    assert (e.sqlstate_status, e.sqlstate) == ("reported", "23000")


def test_mariadb_syntax_error_reports_its_sqlstate():
    with pytest.raises(t.VantorDatabaseError) as caught:
        t.execute(MARIADB_URL, ["SELEC 1"])
    assert type(caught.value) is t.VantorDatabaseError
    assert (caught.value.sqlstate_status, caught.value.sqlstate) == ("reported", "42000")


def test_driver_failure_the_server_never_saw_is_undetermined():
    with pytest.raises(t.VantorDatabaseError) as caught:
        t.raise_error("io", operation="execute")
    assert attrs(caught.value) == ("undetermined", None, None, None)
    assert str(caught.value) == "execute failed: database error: error communicating with database: broken pipe"


def test_refused_connection_is_a_configuration_error():
    with pytest.raises(RuntimeError) as caught:
        t.execute("postgres://postgres@127.0.0.1:1/test", ["SELECT 1"])
    assert type(caught.value) is RuntimeError
    assert str(caught.value).startswith("execute failed: configuration error: ")


@pytest.mark.parametrize("number, member", enumerate(
    ["UnknownField", "MissingValue", "NullValue", "ClearanceAbsent", "ClearanceUnverified", "InsufficientClearance"]))
def test_required_field_error_carries_the_shared_reason(number, member):
    with pytest.raises(t.RequiredFieldUnavailableError) as caught:
        t.raise_error("required_field", number, operation="read_required_fields")
    e = caught.value
    assert isinstance(e, RuntimeError)
    assert (e.model, e.required_index, e.field_fingerprint) == ("User", number, "len=5+h=ab12")
    assert e.reason is getattr(t.RequiredFieldUnavailableReason, member)
    assert e.reason == number and int(e.reason) == number
    assert repr(e.reason) == str(e.reason) == "RequiredFieldUnavailableReason." + member


def test_required_field_reason_class():
    R = v.RequiredFieldUnavailableReason
    assert R.MissingValue is R.MissingValue
    assert R.MissingValue == 1 and R.MissingValue != 2 and R.MissingValue != R.NullValue
    assert R.MissingValue != "MissingValue"
    with pytest.raises(TypeError):
        hash(R.NullValue)
    with pytest.raises(TypeError):
        R()
    with pytest.raises(TypeError):
        R.NullValue < R.MissingValue


@pytest.mark.parametrize("kind, exc, fields", [
    ("tenant_mismatch", "TenantMismatchError",
     {"model": "Order", "transaction_tenant": "acme", "requested_tenant": "globex"}),
    ("row_lock", "RowLockUnsupportedError", {"model": "Order", "lock": "FOR UPDATE", "dialect": "sqlite"}),
    ("aggregate_refused", "RowClassifiedAggregateRefusedError", {"model": "Doc", "operation": "count_by"}),
])
def test_typed_errors_with_the_prepared_message(kind, exc, fields):
    with pytest.raises(getattr(t, exc)) as caught:
        t.raise_error(kind, message="commit failed: x")
    assert str(caught.value) == "commit failed: x"
    assert {k: getattr(caught.value, k) for k in fields} == fields


@pytest.mark.parametrize("kind, exc, model", [
    ("tenant_required", "TenantRequiredError", "Order"),
    ("row_classification_required", "RowClassificationRequiredError", "Doc"),
])
def test_tenant_and_row_classification_errors_are_typed_only_with_an_operation(kind, exc, model):
    with pytest.raises(getattr(t, exc)) as caught:
        t.raise_error(kind, operation="list_applied")
    assert caught.value.model == model
    assert str(caught.value).startswith("list_applied failed: ")
    with pytest.raises(RuntimeError) as plain:
        t.raise_error(kind, message="prepared text")
    assert type(plain.value) is RuntimeError and str(plain.value) == "prepared text"


def test_other_kinds_are_runtime_errors_with_the_composed_message():
    with pytest.raises(RuntimeError) as caught:
        t.raise_error("not_found", operation="list_applied")
    assert type(caught.value) is RuntimeError
    assert str(caught.value) == "list_applied failed: not found: record 7"


class Stamp(datetime.date):
    pass


class LooksLikeADate:
    def isoformat(self):
        return "2024-01-01"


def test_dict_conversion():
    assert t.dict_roundtrip({}) == {}
    out = t.dict_roundtrip({"b": 1, "a": [1.5, None, True], "d": Stamp(2024, 5, 6), "u": uuid.UUID(int=1)})
    assert list(out) == ["a", "b", "d", "u"]
    assert out["d"] == "2024-05-06" and out["a"] == [1.5, None, True]
    assert out["u"] == "00000000-0000-0000-0000-000000000001"
    with pytest.raises(TypeError, match=r"^'int' object is not an instance of 'str'$"):
        t.dict_roundtrip({1: "x"})
    with pytest.raises(TypeError, match="cannot convert Python type 'LooksLikeADate' to Verided Value"):
        t.dict_roundtrip({"d": LooksLikeADate()})
    with pytest.raises(TypeError, match="cannot convert Python type 'set'"):
        t.dict_roundtrip({"t": {1, 2}})
    with pytest.raises(UnicodeEncodeError):
        t.dict_roundtrip({"\ud800": 1})


def test_dict_that_changes_size_while_read_is_refused():
    d = {"a": 1}

    class Grows(datetime.date):
        def isoformat(self):
            d["z"] = 1
            return "2024-01-01"

    d["b"] = Grows(2024, 1, 1)
    with pytest.raises(BaseException, match="dictionary changed size during iteration"):
        t.dict_roundtrip(d)
