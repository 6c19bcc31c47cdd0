"""A value meets a field of another kind on every road that writes a model's rows (the express
object's create, update, upsert and bulk writes, a transaction, and the generated nodes in a
workflow), on SQLite, PostgreSQL and MariaDB: one check against the field's kind before any
statement, the same on every dialect. A value the field cannot keep is refused naming the field
and both kinds, and nothing is written; a value it takes is stored as that kind, as each
database's own client shows. Keys are taken as the key's kind on every road that takes one."""

import asyncio
import json

import pytest

import verided as v
from express_support import dialect, dialect_url, express, register, run_generated_node, stored, unique

FT, F = v.FieldType, v.FilterCondition
PUBLIC = v.DataClassification.public()
UID = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"


def kinds_model():
    m = v.ModelDefinition("Kinds", unique("kinds"))
    m.field("id", FT.integer(), primary_key=True)
    for name, kind in [("qty", FT.integer()), ("ratio", FT.float()), ("flag", FT.boolean()), ("label", FT.text()),
                       ("at", FT.timestamp()), ("uid", FT.uuid()), ("doc", FT.json())]:
        m.field(name, kind, nullable=True, classification=PUBLIC)
    # The revision a compare-and-set compares; every write that makes a row gives it.
    m.field("rev", FT.integer(), required=True, classification=PUBLIC)
    return m


def refused(field, kind, got, why=None):
    text = f"type mismatch for field '{field}': expected {kind}, got {got}"
    return ("refused", text + (f" ({why})" if why else ""))


def kept(value):
    return ("kept", value)


# (field, value given, what the database keeps: refused with the text, or kept as this value).
CASES = [
    ("qty", 2.7, refused("qty", "Integer", "Float", "2.7 is not a whole number")),
    ("qty", -0.5, refused("qty", "Integer", "Float", "-0.5 is not a whole number")),
    ("qty", True, refused("qty", "Integer", "Bool")),
    ("qty", "7", refused("qty", "Integer", "String")),
    ("qty", float("inf"), refused("qty", "Integer", "Float", "inf is not a finite number")),
    ("qty", 1e19, refused("qty", "Integer", "Float", "1e+19 is outside the Integer range")),
    ("qty", 2.0, kept(2)),
    ("qty", 2**63 - 1, kept(2**63 - 1)),
    ("ratio", True, refused("ratio", "Float", "Bool")),
    ("ratio", "1.5", refused("ratio", "Float", "String")),
    ("ratio", float("nan"), refused("ratio", "Float", "Float", "NaN is not a finite number")),
    ("ratio", 2**53 + 1, refused("ratio", "Float", "Integer", "9007199254740993 is not exact in a Float")),
    ("ratio", 3, kept(3.0)),
    ("ratio", 2**60, kept(float(2**60))),
    ("ratio", 0.1, kept(0.1)),
    ("flag", "yes", refused("flag", "Boolean", "String")),
    ("flag", 1, refused("flag", "Boolean", "Integer")),
    ("flag", 0.0, refused("flag", "Boolean", "Float")),
    ("flag", False, kept(False)),
    ("label", 5, refused("label", "Text", "Integer")),
    ("label", True, refused("label", "Text", "Bool")),
    ("label", b"x", refused("label", "Text", "Bytes")),
    ("label", "5", kept("5")),
    ("at", "next tuesday", refused("at", "Timestamp", "String",
                                   'the text does not read as a time: give RFC 3339 text such as '
                                   '"2024-05-01T12:00:00Z"')),
    ("at", 1700000000, refused("at", "Timestamp", "Integer")),
    ("uid", "not-a-uuid", refused("uid", "Uuid", "String", "the text is not a UUID")),
    ("uid", 7, refused("uid", "Uuid", "Integer")),
    ("uid", UID, kept(UID)),
    ("doc", "{bad", refused("doc", "Json", "String", "the text is not JSON")),
    ("doc", 5, refused("doc", "Json", "Integer")),
    ("doc", {"a": float("nan")}, refused("doc", "Json", "Object", "it holds NaN, which JSON cannot carry")),
    ("doc", [1, [float("-inf")]], refused("doc", "Json", "Array", "it holds -inf, which JSON cannot carry")),
    ("doc", [1, 2], kept([1, 2])),
    ("doc", '{"a": 1}', kept({"a": 1})),
]

BASELINE = {"qty": 1, "ratio": 0.5, "flag": True, "label": "base", "at": "2026-01-02T03:04:05Z", "uid": UID,
            "doc": {"b": 0}, "rev": 0}


def as_kept(dialect, field, shown):
    """The client's showing of a stored value as the Python value it stands for."""
    if shown is None:
        return None
    if field == "flag":
        return {"t": True, "f": False}.get(shown) if dialect == "postgres" else bool(int(shown))
    if field == "qty":
        return int(shown)
    if field == "ratio":
        return float(shown)
    if field == "doc":
        return json.loads(shown)
    return shown


def outcome(call):
    """("refused", message) when the write raised or reported a failure, else ("written", None)."""
    try:
        out = call()
    except RuntimeError as e:
        return ("refused", str(e))
    if isinstance(out, dict):
        result = out.get("results", out)
        for node in result.values() if isinstance(result, dict) else ():
            if isinstance(node, dict) and (node.get("failed") or node.get("error")):
                return ("refused", str(node.get("first_error") or node.get("error")))
        if out.get("failed"):
            return ("refused", str(out.get("first_error")))
    return ("written", None)


def in_transaction(ex, call):
    with ex.transaction() as tx:
        call(tx)


def compare_and_set(tx, m, row):
    done = tx.compare_and_set(m.name, 1, patch_of(row), "rev", 0)
    assert done["outcome"] in ("applied", "applied_pending_commit"), done


# Each road writes `{field: value}` into the row with id 1: the create roads into an empty
# table, the update roads over the BASELINE row.
CREATES = {
    "create": lambda ex, url, m, row: ex.create(m.name, row),
    "upsert new": lambda ex, url, m, row: ex.upsert(m.name, row),
    "bulk_create": lambda ex, url, m, row: ex.bulk_create(m.name, [row]),
    "bulk_upsert new": lambda ex, url, m, row: ex.bulk_upsert(m.name, [row]),
    "transaction create": lambda ex, url, m, row: in_transaction(ex, lambda tx: tx.create(m.name, row)),
    "transaction upsert new": lambda ex, url, m, row: in_transaction(ex, lambda tx: tx.upsert(m.name, row)),
    "create_scoped": lambda ex, url, m, row: ex.create_scoped(m.name, row, False, v.WriteScope()),
    "create_async": lambda ex, url, m, row: asyncio.run(ex.create_async(m.name, row)),
    "bulk_create_async": lambda ex, url, m, row: asyncio.run(ex.bulk_create_async(m.name, [row])),
    "node Create": lambda ex, url, m, row: run_generated_node(url, m, "CreateKinds", row),
    "node Upsert": lambda ex, url, m, row: run_generated_node(url, m, "UpsertKinds", row),
    "node BulkCreate": lambda ex, url, m, row: run_generated_node(url, m, "BulkCreateKinds", {"records": [row]}),
    "node BulkUpsert": lambda ex, url, m, row: run_generated_node(url, m, "BulkUpsertKinds", {"items": [row]}),
}


def patch_of(row):
    return {k: val for k, val in row.items() if k not in ("id", "rev")}


UPDATES = {
    "update": lambda ex, url, m, row: ex.update(m.name, 1, patch_of(row)),
    "upsert existing": lambda ex, url, m, row: ex.upsert(m.name, row),
    "bulk_update": lambda ex, url, m, row: ex.bulk_update(m.name, [F.eq("id", 1)], patch_of(row)),
    "bulk_upsert existing": lambda ex, url, m, row: ex.bulk_upsert(m.name, [row]),
    "transaction update": lambda ex, url, m, row: in_transaction(ex, lambda tx: tx.update(m.name, 1, patch_of(row))),
    "transaction upsert existing": lambda ex, url, m, row: in_transaction(ex, lambda tx: tx.upsert(m.name, row)),
    "transaction compare_and_set": lambda ex, url, m, row: in_transaction(ex, lambda tx: compare_and_set(tx, m, row)),
    "update_scoped": lambda ex, url, m, row: ex.update_scoped(m.name, 1, patch_of(row), v.WriteScope()),
    "update_async": lambda ex, url, m, row: asyncio.run(ex.update_async(m.name, 1, patch_of(row))),
    "upsert_async existing": lambda ex, url, m, row: asyncio.run(ex.upsert_async(m.name, row)),
    "node Update": lambda ex, url, m, row: run_generated_node(url, m, "UpdateKinds", {"id": 1, "fields": patch_of(row)}),
    "node BulkUpdate": lambda ex, url, m, row: run_generated_node(
        url, m, "BulkUpdateKinds", {"items": [{"filter": {"id": 1}, "fields": patch_of(row)}]}),
}


def read_back(ex, m, field):
    """The field of row 1 as the express object reads it (a Json field's text as its JSON),
    with its Python type."""
    value = ex.read(m.name, 1)[field]
    value = json.loads(value) if field == "doc" else value
    return value, type(value)


def check_road(express, dialect, request, tmp_path, road, update):
    m = kinds_model()
    register(express, m)
    url = dialect_url(dialect, request, tmp_path)
    wrong = []
    # Each field's kept values first, so that the refused ones also meet the insert plan a
    # kept value of the same shape left behind.
    for field, value, (expect, detail) in sorted(CASES, key=lambda case: case[2][0] != "kept"):
        express.execute_raw(f"DELETE FROM {m.table_name}")
        if update:
            express.create(m.name, {"id": 1, **BASELINE})
        before = as_kept(dialect, field, stored(dialect, request, tmp_path, m.table_name, field, 1))
        got, message = outcome(lambda: road(express, url, m, {"id": 1, "rev": 0, field: value}))
        shown = as_kept(dialect, field, stored(dialect, request, tmp_path, m.table_name, field, 1))
        if expect == "refused":
            if got != "refused" or detail not in message or shown != before:
                wrong.append((field, value, got, message, shown))
        elif got != "written" or shown != detail or read_back(express, m, field) != (detail, type(detail)):
            wrong.append((field, value, got, message, shown))
    assert wrong == []


@pytest.mark.parametrize("road", CREATES.values(), ids=CREATES.keys())
def test_creates_keep_each_value_as_its_field_kind_or_refuse_it(express, dialect, request, tmp_path, road):
    check_road(express, dialect, request, tmp_path, road, update=False)


@pytest.mark.parametrize("road", UPDATES.values(), ids=UPDATES.keys())
def test_updates_keep_each_value_as_its_field_kind_or_refuse_it(express, dialect, request, tmp_path, road):
    check_road(express, dialect, request, tmp_path, road, update=True)


def test_a_whole_float_reads_back_as_an_integer(express):
    m = kinds_model()
    register(express, m)
    assert type(express.create(m.name, {"id": 1, "rev": 0, "qty": 4.0})["qty"]) is int
    assert express.update(m.name, 1, {"qty": -3.0})["qty"] == -3


FILTERS = [
    (F.eq("qty", "7"), "type mismatch for field 'qty': expected Integer, got String"),
    (F.eq("flag", 1), "type mismatch for field 'flag': expected Boolean, got Integer"),
    (F.in_list("label", ["a", 5]), "type mismatch for field 'label': expected Text, got Integer"),
    (F.gt("at", "soon"), "type mismatch for field 'at': expected Timestamp, got String"),
]


@pytest.mark.parametrize("condition, message", FILTERS)
def test_filters_refuse_a_value_of_another_kind_on_every_dialect(express, condition, message):
    m = kinds_model()
    register(express, m)
    express.create(m.name, {"id": 1, **BASELINE})
    for call in (lambda: express.list(m.name, [condition]), lambda: express.count(m.name, [condition]),
                 lambda: express.bulk_update(m.name, [condition], {"label": "z"}),
                 lambda: express.bulk_delete(m.name, [condition])):
        with pytest.raises(RuntimeError, match=message):
            call()
    assert express.read(m.name, 1)["label"] == "base"
    # A comparison with a fraction keeps its meaning on an Integer field.
    assert [r["id"] for r in express.list(m.name, [F.gt("qty", 0.5)])] == [1]
    assert express.list(m.name, [F.lt("qty", 0.5)]) == []


def test_like_matches_the_text_of_a_number_on_every_dialect(express):
    m = kinds_model()
    register(express, m)
    express.create(m.name, {"id": 1, **BASELINE})
    express.create(m.name, {"id": 2, **BASELINE, "qty": 21, "ratio": 2.5, "label": "other"})
    assert [r["id"] for r in express.list(m.name, [F.like("qty", "1%")])] == [1]
    assert [r["id"] for r in express.list(m.name, [F.like("ratio", "2.5%")])] == [2]
    assert [r["id"] for r in express.list(m.name, [F.like("label", "b%")])] == [1]
    for condition, message in ((F.like("flag", "t%"), "LIKE matches texts, and field 'flag' is Boolean"),
                               (F.like("label", 5), "LIKE on column 'label' takes a text pattern, got Integer")):
        with pytest.raises(RuntimeError, match=message):
            express.list(m.name, [condition])


KEY_MESSAGE = ("primary key 'id' expects Integer but received string 'x1' which cannot be parsed as i64 "
               "(model: 'Kinds')")


def test_a_key_given_as_text_is_taken_as_the_key_kind_on_every_road(express, dialect, request, tmp_path):
    m = kinds_model()
    register(express, m)
    url = dialect_url(dialect, request, tmp_path)
    express.create(m.name, {"id": "1", **BASELINE})
    assert stored(dialect, request, tmp_path, m.table_name, "id", 1) in (1, "1")
    assert express.read(m.name, "1")["id"] == 1
    assert express.update(m.name, "+1", {"label": "express"})["label"] == "express"
    with express.transaction() as tx:
        assert tx.compare_and_set(m.name, "1", {"label": "cas"}, "rev", 0)["outcome"] in (
            "applied", "applied_pending_commit")
    assert stored(dialect, request, tmp_path, m.table_name, "label", 1) == "cas"
    run_generated_node(url, m, "UpdateKinds", {"id": "1", "fields": {"label": "node"}})
    assert stored(dialect, request, tmp_path, m.table_name, "label", 1) == "node"
    run_generated_node(url, m, "UpdateKinds", {"id": "1", "label": "flat"})
    assert stored(dialect, request, tmp_path, m.table_name, "label", 1) == "flat"
    read = run_generated_node(url, m, "ReadKinds", {"id": "1"})["results"]["n"]
    assert read["found"] is True and read["record"]["label"] == "flat"
    for label, write in (
            ("upsert", lambda: express.upsert(m.name, {"id": "1", **BASELINE, "label": "upsert"})),
            ("bulk upsert", lambda: express.bulk_upsert(m.name, [{"id": "1", **BASELINE, "label": "bulk upsert"}])),
            ("bulk update", lambda: express.bulk_update(m.name, [F.eq("id", "1")], {"label": "bulk update"})),
            ("node bulk update", lambda: run_generated_node(
                url, m, "BulkUpdateKinds", {"items": [{"filter": {"id": "1"}, "fields": {"label": "node bulk update"}}]}))):
        write()
        assert stored(dialect, request, tmp_path, m.table_name, "label", 1) == label
    created = run_generated_node(url, m, "CreateKinds", {"id": "2", "rev": 0, "label": "two"})["results"]["n"]
    assert created["id"] == 2
    assert [r["id"] for r in express.list(m.name, [F.in_list("id", ["1", 2])], order_by="id")] == [1, 2]
    run_generated_node(url, m, "DeleteKinds", {"id": "2"})
    assert stored(dialect, request, tmp_path, m.table_name, "id", 2) is None
    assert express.delete(m.name, "1") is True
    # A text that is no number is refused naming the key, on every road, and nothing changes.
    express.create(m.name, {"id": 3, "rev": 0, "label": "three"})
    for call in (lambda: express.read(m.name, "x1"), lambda: express.update(m.name, "x1", {"label": "z"}),
                 lambda: express.delete(m.name, "x1"), lambda: express.create(m.name, {"id": "x1", "rev": 0}),
                 lambda: run_generated_node(url, m, "UpdateKinds", {"id": "x1", "fields": {"label": "z"}}),
                 lambda: run_generated_node(url, m, "ReadKinds", {"id": "x1"}),
                 lambda: run_generated_node(url, m, "DeleteKinds", {"id": "x1"})):
        with pytest.raises(RuntimeError) as caught:
            call()
        assert KEY_MESSAGE in str(caught.value)
    assert [r["label"] for r in express.list(m.name)] == ["three"]
