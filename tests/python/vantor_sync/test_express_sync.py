"""VantorExpressSync: the class frame (construction, representation, close, argument errors),
the record operations, aggregates, raw SQL, registration and table creation, on SQLite,
PostgreSQL and MariaDB, and the caller clearance of its blocking calls."""

import threading

import pytest

from verided import _verided as v
from sync_support import DC, FT, PUBLIC, unique
from pg_support import PG_URL

F = v.FilterCondition


def items_of(rows):
    return sorted(r["title"] for r in rows)


# ---- the frame


def test_class_face():
    cls = v.VantorExpressSync
    assert cls.__text_signature__ == "(database_url, auto_migrate=True)"
    assert cls.__doc__.startswith("Synchronous CRUD wrapper without async runtime overhead.")
    assert cls.read_required_fields.__text_signature__ == (
        "($self, model_name, id, required_fields, *, tenant_id=None, include_deleted=False)")
    assert cls.from_config.__doc__ == "Open from a full VantorConfig, preserving its scoped migration window."
    assert cls.close.__doc__ == "Close the connection pool."
    with pytest.raises(TypeError, match="cannot create 'VantorTransactionSync' instances"):
        v.VantorTransactionSync()


@pytest.mark.parametrize("args, name", [((5,), "database_url"), (("sqlite::memory:", 1), "auto_migrate")])
def test_constructor_argument_errors_name_the_argument(args, name):
    with pytest.raises(TypeError) as caught:
        v.VantorExpressSync(*args)
    assert caught.value.__notes__ == [f"while processing '{name}'"]


def test_connection_failures_are_prefixed():
    for url in ["nosuch://x", "postgres://postgres@127.0.0.1:1/test"]:
        with pytest.raises(Exception, match="^VantorExpressSync connection failed: "):
            v.VantorExpressSync(url)


def test_repr_masks_credentials_and_close_may_repeat():
    secret_url = PG_URL.replace("postgres@", "postgres:s3cr3t@", 1)
    db = v.VantorExpressSync(secret_url)
    shown = repr(db)
    assert "s3cr3t" not in shown and "***" in shown and shown.startswith("VantorExpressSync(url=postgres")
    assert db.close() is None and db.close() is None
    assert repr(v.VantorExpressSync("sqlite::memory:")) == "VantorExpressSync(url=sqlite::memory:)"


def test_from_config_keeps_the_configuration(tmp_path):
    config = v.VantorConfig(f"sqlite://{tmp_path}/c.db?mode=rwc", auto_migrate=False)
    db = v.VantorExpressSync.from_config(config)
    m = v.ModelDefinition("Thing", unique("things"))
    m.field("id", FT.integer(), primary_key=True)
    db.register_model(m)  # auto_migrate off: no table yet
    with pytest.raises(RuntimeError, match="^create failed: "):
        db.create("Thing", {"id": 1})
    db.create_tables()
    db.create_tables()
    assert db.create("Thing", {"id": 1}) == {"id": 1}
    with pytest.raises(TypeError) as caught:
        v.VantorExpressSync.from_config({"database_url": "sqlite::memory:"})
    assert caught.value.__notes__ == ["while processing 'config'"]


def test_memory_database_is_one_database_and_registration_copies_the_model():
    db = v.VantorExpressSync("sqlite::memory:")
    m = v.ModelDefinition("Thing", unique("things"))
    m.field("id", FT.integer(), primary_key=True)
    m.field("name", FT.text(), nullable=True, classification=PUBLIC)
    db.register_model(m)
    m.field("later", FT.text(), nullable=True, classification=PUBLIC)  # not seen by the registered copy
    db.create("Thing", {"id": 1, "name": "a"})
    assert db.read("Thing", 1) == {"id": 1, "name": "a"}
    with pytest.raises(RuntimeError, match="^create failed: "):
        db.create("Thing", {"id": 2, "later": "x"})
    with pytest.raises(TypeError) as caught:
        db.register_model({"name": "Thing"})
    assert caught.value.__notes__ == ["while processing 'model'"]


# ---- records


def test_record_road(db):
    row = db.create("Item", {"title": "a", "qty": 1})
    assert db.read("Item", row["id"]) == row
    assert db.read("Item", 99999) is None
    assert db.update("Item", row["id"], {"qty": 2})["qty"] == 2
    assert db.upsert("Item", {"id": row["id"], "title": "a2"})["title"] == "a2"
    assert db.upsert("Item", {"id": 500, "title": "new"})["id"] == 500
    made = db.bulk_create("Item", [{"title": "b", "qty": 5}, {"title": "c", "qty": 9}])
    assert items_of(made) == ["a2", "b", "c", "new"]
    assert db.count("Item") == 4 and isinstance(db.count("Item"), int)

    assert db.delete("Item", row["id"]) is True
    assert db.read("Item", row["id"]) is None
    assert db.read("Item", row["id"], include_deleted=True)["title"] == "a2"
    assert db.count("Item") == 3 and db.count("Item", include_deleted=True) == 4
    assert db.restore("Item", row["id"]) is True
    assert db.restore("Item", row["id"]) is False and db.restore("Item", 99999) is False

    counted = [F.gt("qty", 0)]
    assert [r["title"] for r in db.list("Item", counted, order_by="qty", order_dir="DESC")] == ["c", "b", "a2"]
    # A direction that is neither "asc" nor "desc" is refused, never read as ascending.
    with pytest.raises(Exception, match='order_dir is "descending", which is not an order direction; the known '
                                        'values are "asc", "desc"'):
        db.list("Item", counted, order_by="qty", order_dir="descending")
    assert items_of(db.list("Item", [F.gt("qty", 4)])) == ["b", "c"]
    assert len(db.list("Item", order_by="id", limit=2, offset=1)) == 2
    assert db.count("Item", [F.eq("title", "zzz")]) == 0


@pytest.mark.parametrize("call, pattern", [
    (lambda db: db.create("Nope", {"id": 1}), "^create failed: not found: model not registered: Nope$"),
    (lambda db: db.list("Item", limit=-1), "LIMIT must be non-negative, got -1"),
    (lambda db: db.list("Item", offset=-5), "OFFSET must be non-negative, got -5"),
    (lambda db: db.list("Item", order_by="nope"), r"unknown column in ORDER BY \("),
])
def test_framework_refusals_carry_the_label(db, call, pattern):
    with pytest.raises(RuntimeError, match=pattern):
        call(db)


def test_argument_errors_come_before_any_work(db, tables):
    cases = [
        (lambda: db.create("Item", [("title", "x")]), "data"),
        (lambda: db.list("Item", F.eq("title", "x")), "filters"),
        (lambda: db.bulk_create("Item", ({"title": "x"},)), "items"),
        (lambda: db.read_required_fields("Item", 1, "title"), "required_fields"),
        (lambda: db.count_by("Item", ["status"]), "group_by"),
        (lambda: db.aggregate("Item", [v.AggregateSpec(v.AggregateOp.count(), "*")], "status"), "group_by"),
        (lambda: db.execute_raw_blocking("SELECT 1", (1,)), "params"),
    ]
    for call, name in cases:
        with pytest.raises(TypeError) as caught:
            call()
        assert caught.value.__notes__ == [f"while processing '{name}'"]
    with pytest.raises(TypeError):
        db.read_required_fields("Item", 1, [], None)  # tenant_id is keyword-only
    with pytest.raises(TypeError, match="^bulk_create items must be dicts$"):
        db.bulk_create("Item", [{"title": "x"}, 5])
    with pytest.raises(TypeError):
        db.create("Item", {1: "x"})
    assert db.count("Item") == 0


def test_required_fields(db):
    row = db.create("Person", {"label": "L", "email": "a@example.com"})
    assert db.read_required_fields("Person", 99999, ["label"]) is None
    cases = [(["label", "nope"], 1, "UnknownField", DC.public()), (["email"], 0, "ClearanceAbsent", None)]
    for fields, index, reason, clearance in cases:
        with pytest.raises(v.RequiredFieldUnavailableError) as caught:
            if clearance is None:
                db.read_required_fields("Person", row["id"], fields)
            else:
                with v.with_caller_clearance(clearance):
                    db.read_required_fields("Person", row["id"], fields)
        e = caught.value
        assert (e.model, e.required_index, e.reason) == ("Person", index, getattr(v.RequiredFieldUnavailableReason, reason))
        assert "a@example.com" not in str(e)
    null = db.create("Item", {"title": "t"})
    with pytest.raises(v.RequiredFieldUnavailableError) as caught:
        db.read_required_fields("Item", null["id"], ["title", "qty"])
    assert caught.value.reason == v.RequiredFieldUnavailableReason.NullValue


# ---- aggregates and raw SQL


def test_aggregates(db):
    db.bulk_create("Item", [{"title": "a", "status": "open", "qty": 1}, {"title": "b", "status": "open", "qty": 2},
                            {"title": "c", "status": "paid", "qty": 4}])
    counted = sorted(db.count_by("Item", "status"), key=lambda r: r["status"])
    assert counted == [{"count": 2, "status": "open"}, {"count": 1, "status": "paid"}]
    assert list(counted[0]) == ["count", "status"]
    summed = {r["status"]: r["sum"] for r in db.sum_by("Item", "qty", "status")}
    assert {k: int(s) for k, s in summed.items()} == {"open": 3, "paid": 4}
    specs = [v.AggregateSpec(v.AggregateOp.count(), "*", alias="n"), v.AggregateSpec(v.AggregateOp.max(), "qty", alias="top")]
    rows = db.aggregate("Item", specs, ["status"], [F.ne("title", "a")])
    assert sorted((r["status"], r["n"], int(r["top"])) for r in rows) == [("open", 1, 2), ("paid", 1, 4)]
    for model in ["Item", "Nope"]:
        with pytest.raises(ValueError, match="^aggregate requires at least one AggregateSpec$"):
            db.aggregate(model, [], [])


def test_hostile_identifiers_never_reach_sql(db, tables):
    db.create("Item", {"title": "a", "status": "open", "qty": 1})
    hostile = "status; DROP TABLE x --"
    calls = [
        lambda: db.list("Item", order_by=hostile),
        lambda: db.count_by("Item", hostile),
        lambda: db.sum_by("Item", hostile, "status"),
        lambda: db.sum_by("Item", "qty", hostile),
        lambda: db.aggregate("Item", [v.AggregateSpec(v.AggregateOp.sum(), hostile)], ["status"]),
        lambda: db.aggregate("Item", [v.AggregateSpec(v.AggregateOp.count(), "*")], [hostile]),
    ]
    for call in calls:
        with pytest.raises(RuntimeError) as caught:
            call()
        assert "database error" not in str(caught.value), "refused before any statement ran"
    assert db.count("Item") == 1


def test_execute_raw_blocking(db, tables):
    table = tables[1]["Item"]
    assert db.execute_raw_blocking(f"INSERT INTO {table} (id, title) VALUES (?, ?)", [7, "raw"]) == []
    assert db.execute_raw_blocking(f"SELECT title FROM {table} WHERE id = ?", [7]) == [{"title": "raw"}]
    assert db.execute_raw_blocking(f"SELECT COUNT(*) AS n FROM {table}")[0]["n"] == 1
    with pytest.raises(Exception, match=r"^SQL execution failed \(blocking\): "):
        db.execute_raw_blocking("SELECT * FROM no_such_table_here")
    with pytest.raises(Exception, match=r"^SQL execution failed \(blocking\): "):
        db.execute_raw_blocking(f"INSERT INTO {table} (id, title) VALUES (7, 'again')")


# ---- the caller clearance and threads


def test_blocking_calls_carry_the_callers_clearance(db):
    row = db.create("Person", {"label": "L", "email": "a@example.com"})
    assert row["email"] != "a@example.com"
    with v.with_caller_clearance(DC.pii()):
        assert db.read("Person", row["id"])["email"] == "a@example.com"
        assert v.current_caller_clearance() == DC.pii()
    assert db.read("Person", row["id"])["email"] != "a@example.com"
    assert v.current_caller_clearance_opt() is None

    seen = {}

    def reader(cleared):
        if cleared:
            with v.with_caller_clearance(DC.pii()):
                seen[cleared] = db.list("Person")[0]["email"]
        else:
            seen[cleared] = db.list("Person")[0]["email"]

    threads = [threading.Thread(target=reader, args=(c,)) for c in (True, False)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert seen[True] == "a@example.com" and seen[False] != "a@example.com"


def test_calls_from_threads_run_one_at_a_time(db):
    errors = []

    def writer(start):
        try:
            for i in range(start, start + 20):
                db.create("Item", {"title": f"t{i}"})
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=writer, args=(n * 100,)) for n in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors and db.count("Item") == 60


# ---- the row-classification bound of writes


def test_writes_to_row_classified_rows_stay_within_the_clearance(db, tables):
    table = tables[1]["Doc"]
    db.execute_raw_blocking(f"INSERT INTO {table} (id, title, rev, classification_level) VALUES "
                            "(1, 'open', 0, 0), (2, 'secret', 0, 3)")
    with pytest.raises(v.RowClassificationRequiredError):
        db.create("Doc", {"title": "x", "rev": 0})
    with pytest.raises(RuntimeError, match="^update failed: "):
        db.update("Doc", 2, {"title": "hacked"})
    assert db.delete("Doc", 2) is False
    with pytest.raises(RuntimeError, match="may not re-assign the row-classification column"):
        db.update("Doc", 1, {"title": "t", "classification_level": 3})
    assert db.update("Doc", 1, {"title": "edited"})["title"] == "edited"
    with v.with_caller_clearance(DC.highly_confidential()):
        assert db.read("Doc", 2)["title"] == "secret"
        assert db.update("Doc", 2, {"title": "seen"})["title"] == "seen"
    levels = db.execute_raw_blocking(f"SELECT id, classification_level AS c FROM {table} ORDER BY id")
    assert [(r["id"], r["c"]) for r in levels] == [(1, 0), (2, 3)]
