"""VantorExpress bulk writes on SQLite, PostgreSQL and MariaDB: create and upsert in their
three forms, filter-based update and delete with their tenant guards and row-classification
bounds, and the BulkResult dict."""
import warnings

import pytest

import verided as v
from express_support import (classified_rows_model, dialect, express, order_model, register, soft_delete_model,
                             tenant_model)

F = v.FilterCondition
BULK_KEYS = ["operation", "model", "attempted", "succeeded", "failed", "first_error"]


def outcome(operation, model, n):
    return {"operation": operation, "model": model, "attempted": n, "succeeded": n, "failed": 0, "first_error": None}


def statuses(ex, model):
    """(id, status) of every row of the model's table, deleted and other tenants' included."""
    rows = ex.execute_raw(f"SELECT id, status FROM {model.table_name}")
    return sorted((r["id"], r["status"]) for r in rows)


# ---- argument checks (no database reached)

@pytest.fixture
def lite():
    ex = v.VantorExpress("sqlite::memory:")
    name = register(ex, order_model())
    return ex, name


class DictChild(dict):
    pass


@pytest.mark.parametrize("call, exc, text, note", [
    (lambda ex, m: ex.bulk_create(m, ({"id": 1},)), TypeError, "'tuple' object is not an instance of 'list'", "items"),
    (lambda ex, m: ex.bulk_create(m, [1]), TypeError, "bulk_create items must be dicts", None),
    (lambda ex, m: ex.bulk_create_scoped(m, [1], v.WriteScope()), TypeError,
     "bulk_create_scoped items must be dicts", None),
    (lambda ex, m: ex.bulk_upsert(m, [1]), TypeError, "bulk_upsert records must be dicts", None),
    (lambda ex, m: ex.bulk_upsert(m, [{"id": 1}], "id"), TypeError, "Can't extract `str` to `Vec`",
     "conflict_columns"),
    (lambda ex, m: ex.bulk_upsert(m, [{"id": 1}], [1]), TypeError, "'int' object is not an instance of 'str'",
     "conflict_columns"),
    (lambda ex, m: ex.bulk_upsert_scoped(m, [{"id": 1}], None, v.WriteScope()), TypeError, None, None),
    (lambda ex, m: ex.bulk_create(m, [{1: "x"}]), TypeError, None, None),
    (lambda ex, m: ex.bulk_update(m), TypeError, "bulk_update requires an updates dict", None),
    (lambda ex, m: ex.bulk_update_with_tenant(m, "t", None, None), TypeError,
     "bulk_update_with_tenant requires an updates dict", None),
    (lambda ex, m: ex.bulk_update(m, None, [("status", "x")]), TypeError, "'list' object is not an instance of 'dict'",
     "updates"),
    (lambda ex, m: ex.bulk_delete(m, None), TypeError, None, "filter"),
    (lambda ex, m: ex.bulk_delete(m, "status"), TypeError, "Can't extract `str` to `Vec`", "filter"),
    (lambda ex, m: ex.bulk_delete(m, [1]), TypeError, "'int' object is not an instance of 'FilterCondition'",
     "filter"),
])
def test_argument_errors(lite, call, exc, text, note):
    ex, name = lite
    with pytest.raises(exc) as caught:
        call(ex, name)
    if text is not None:
        assert str(caught.value) == text
    if note is not None:
        assert caught.value.__notes__ == [f"while processing '{note}'"]
    assert ex.count(name) == 0


def test_signatures():
    sig = {n: getattr(v.VantorExpress, n).__text_signature__ for n in (
        "bulk_create", "bulk_create_with_tenant", "bulk_create_scoped", "bulk_upsert", "bulk_upsert_with_tenant",
        "bulk_upsert_scoped", "bulk_update", "bulk_update_with_tenant", "bulk_delete", "bulk_delete_with_tenant")}
    assert sig == {
        "bulk_create": "($self, model_name, items)",
        "bulk_create_with_tenant": "($self, model_name, items, tenant_id)",
        "bulk_create_scoped": "($self, model_name, items, scope)",
        "bulk_upsert": "($self, model_name, records, conflict_columns=None)",
        "bulk_upsert_with_tenant": "($self, model_name, records, tenant_id, conflict_columns=None)",
        "bulk_upsert_scoped": "($self, model_name, records, conflict_columns=None, *, scope)",
        "bulk_update": "($self, model_name, filter=None, updates=None)",
        "bulk_update_with_tenant": "($self, model_name, tenant_id, filter=None, updates=None)",
        "bulk_delete": "($self, model_name, filter)",
        "bulk_delete_with_tenant": "($self, model_name, tenant_id, filter)",
    }


def test_tenant_forms_warn_before_converting_and_only_the_writes_warn(lite):
    ex, name = lite
    with pytest.warns(DeprecationWarning, match=r"^VantorExpress\.bulk_create_with_tenant is deprecated — use "
                                                r"bulk_create_scoped with a WriteScope"):
        with pytest.raises(TypeError, match="^bulk_create_with_tenant items must be dicts$"):
            ex.bulk_create_with_tenant(name, [1], "t")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(DeprecationWarning, match="bulk_upsert_scoped"):
            ex.bulk_upsert_with_tenant(name, [{"id": 1}], "t")
        ex.bulk_create_scoped(name, [{"id": 1}], v.WriteScope())
        ex.bulk_update_with_tenant(name, "t", None, {"status": "x"})
        ex.bulk_delete_with_tenant(name, "t", [F.eq("id", 1)])
    assert ex.count(name) == 0


# ---- the writes on every backend

def test_bulk_create_and_upsert(express, dialect):
    m = order_model()
    name = register(express, m)
    created = express.bulk_create(name, [{"id": 1, "status": "new"}, DictChild(id=2, status="new")])
    assert sorted((r["id"], r["status"]) for r in created) == [(1, "new"), (2, "new")]

    result = express.bulk_upsert(name, [{"id": 2, "status": "paid"}, {"id": 3, "status": "new"},
                                        {"id": 4, "status": "new"}], ["id", "id"])
    assert list(result) == BULK_KEYS and result == outcome("bulk_upsert", name, 3)
    assert express.bulk_upsert(name, [{"id": 4, "status": "paid"}], ("id",)) == outcome("bulk_upsert", name, 1)
    assert express.bulk_upsert(name, [{"id": 5, "status": "new"}], []) == outcome("bulk_upsert", name, 1)
    assert statuses(express, m) == [(1, "new"), (2, "paid"), (3, "new"), (4, "paid"), (5, "new")]

    with pytest.raises(RuntimeError) as caught:
        express.bulk_upsert(name, [{"id": 6}], ["status"])
    assert str(caught.value) == (
        "bulk_upsert failed: query build error: bulk_upsert conflict_columns currently accept only the primary key "
        "(id); non-PK conflict targets are not yet supported")
    for call, text in ((lambda: express.bulk_create(name, []), "bulk_create failed: query build error: bulk insert "
                        "requires at least one item"),
                       (lambda: express.bulk_upsert(name, []), "bulk_upsert failed: query build error: bulk_upsert "
                        "requires at least one record"),
                       (lambda: express.bulk_create("Nope", []), "bulk_create failed: not found: model not "
                        "registered: Nope")):
        with pytest.raises(RuntimeError) as caught:
            call()
        assert str(caught.value) == text
    assert express.count(name) == 5


def test_bulk_create_answers_with_the_tenants_whole_list(express):
    name = register(express, tenant_model())
    a = v.WriteScope(tenant_id="a")
    express.bulk_create_scoped(name, [{"status": "old", "amount": i} for i in range(3)], a)
    express.bulk_create_scoped(name, [{"status": "other", "amount": 9}], v.WriteScope(tenant_id="b"))

    # Every row the tenant's list gives, the earlier ones included; none of another tenant's.
    made = express.bulk_create_scoped(name, [{"status": "new", "amount": n} for n in (30, 10, 20)], a)
    assert sorted((r["status"], r["amount"], r["tenant_id"]) for r in made) == [
        ("new", 10, "a"), ("new", 20, "a"), ("new", 30, "a"), ("old", 0, "a"), ("old", 1, "a"), ("old", 2, "a")]
    assert sorted(r["id"] for r in made) == sorted(r["id"] for r in express.list_with_tenant(name, "a"))

    made = express.bulk_create_scoped(name, [{"id": 900 + k, "status": "keyed"} for k in (3, 1, 2)], a)
    assert len(made) == 9 and {901, 902, 903} <= {r["id"] for r in made}
    assert express.count_with_tenant(name, "a") == 9


def test_bulk_create_past_the_bind_limit_stores_every_row(express):
    name = register(express, order_model())
    express.create(name, {"status": "before"})
    n = 20000  # four binds a row: past one statement's bind limit on every backend
    made = express.bulk_create(name, [{"status": "s", "amount": i} for i in range(n)])
    assert len(made) == n + 1
    assert sorted(r["amount"] for r in made if r["status"] == "s") == list(range(n))
    assert express.count(name) == n + 1


def test_a_failing_row_rolls_the_whole_upsert_back(express, dialect):
    m = order_model()
    m.field("code", v.FieldType.integer(), classification=v.DataClassification.public())
    name = register(express, m)
    express.bulk_create(name, [{"id": 1, "code": 1}])
    with pytest.raises(v.VantorDatabaseError) as caught:
        express.bulk_upsert(name, [{"id": 1, "code": 2}, {"id": 2, "code": 3}, {"id": 3}])
    assert str(caught.value).startswith("bulk_upsert failed: ")
    if dialect == "postgres":
        assert isinstance(caught.value, v.NotNullViolationError) and caught.value.sqlstate_status == "reported"
    assert [(r["id"], r["code"]) for r in express.list(name)] == [(1, 1)]


def test_tenant_scoping_of_bulk_writes(express):
    m = tenant_model()
    name = register(express, m)
    with pytest.raises(v.TenantRequiredError) as caught:
        express.bulk_create_scoped(name, [{"id": 1}], v.WriteScope(tenant_id="   "))
    assert caught.value.model == name
    with pytest.warns(DeprecationWarning):
        with pytest.raises(v.TenantRequiredError):
            express.bulk_create_with_tenant(name, [{"id": 1}], "  ")
    express.bulk_create_scoped(name, [{"id": 1, "tenant_id": "b", "status": "new"}, {"id": 2, "status": "new"}],
                               v.WriteScope(tenant_id="a"))
    with pytest.warns(DeprecationWarning):
        express.bulk_create_with_tenant(name, [{"id": 3, "status": "new"}], "b")
    assert sorted(r["tenant_id"] for r in express.list_with_tenant(name, "a")) == ["a", "a"]

    # Another tenant's key is refused by the conflict guard, and nothing of the batch stays.
    with pytest.raises(RuntimeError, match="^bulk_upsert_scoped failed: not found: bulk upsert on model "):
        express.bulk_upsert_scoped(name, [{"id": 4, "status": "x"}, {"id": 3, "status": "x"}],
                                   scope=v.WriteScope(tenant_id="a"))
    assert express.count_with_tenant(name, "a") == 2
    assert (express.bulk_upsert_scoped(name, [{"id": 1, "status": "paid"}], None, scope=v.WriteScope(tenant_id="a"))
            == outcome("bulk_upsert", name, 1))

    # Plain update and delete are refused outright on a multi-tenant model, naming the tenant form.
    for call, replacement in ((lambda: express.bulk_update(name, None, {"status": "x"}), "bulk_update_with_tenant"),
                              (lambda: express.bulk_delete(name, [F.eq("id", 1)]), "bulk_delete_with_tenant")):
        with pytest.raises(RuntimeError) as caught:
            call()
        assert not isinstance(caught.value, v.TenantRequiredError) and replacement in str(caught.value)
    with pytest.raises(v.TenantRequiredError):
        express.bulk_update_with_tenant(name, " ", None, {"status": "x"})

    # The tenant column in the patch is dropped: rows never move to another tenant.
    result = express.bulk_update_with_tenant(name, "a", None, {"status": "void", "tenant_id": "b"})
    assert result == outcome("bulk_update", name, 2)
    assert statuses(express, m) == [(1, "void"), (2, "void"), (3, "new")]
    with pytest.raises(RuntimeError, match="no updatable fields provided"):
        express.bulk_update_with_tenant(name, "a", None, {"tenant_id": "b"})
    with pytest.raises(RuntimeError, match=r"filter-based update supplied 1 condition\(s\), none of which survives"):
        express.bulk_update_with_tenant(name, "a", [F.eq("tenant_id", "a")], {"status": "x"})

    with pytest.raises(RuntimeError, match="filter-based delete requires at least one condition"):
        express.bulk_delete_with_tenant(name, "a", [F.eq("tenant_id", "a")])
    assert express.bulk_delete_with_tenant(name, "a", [F.eq("tenant_id", "a"), F.eq("id", 1)]) == outcome(
        "bulk_delete", name, 1)
    assert statuses(express, m) == [(2, "void"), (3, "new")]


def test_bulk_update_and_delete_by_filter(express):
    name = register(express, order_model())
    express.bulk_create(name, [{"id": i, "status": "new", "amount": i * 10} for i in range(1, 7)])

    # No filter updates every row; an empty filter too.
    assert express.bulk_update(name, updates={"status": "seen"}) == outcome("bulk_update", name, 6)
    assert express.bulk_update(name, [], {"note": "n"}) == outcome("bulk_update", name, 6)
    # Two conditions on one column both apply: 20 < amount <= 40 names rows 3 and 4 only.
    window = [F.gt("amount", 20), F.lte("amount", 40)]
    assert express.bulk_update(name, window, {"status": "mid"}) == outcome("bulk_update", name, 2)
    assert [r["id"] for r in express.list(name, filters=[F.eq("status", "mid")], order_by="id")] == [3, 4]
    assert express.bulk_delete(name, [F.gte("amount", 20), F.lt("amount", 40)]) == outcome("bulk_delete", name, 2)
    assert sorted(r["id"] for r in express.list(name)) == [1, 4, 5, 6]

    with pytest.raises(RuntimeError, match="^bulk_update failed: query build error: no fields provided to update$"):
        express.bulk_update(name, None, {})
    with pytest.raises(RuntimeError, match=r"^bulk_update failed: query build error: unknown column in update fields"):
        express.bulk_update(name, None, {"nope": 1})
    with pytest.raises(RuntimeError, match="^bulk_delete failed: query build error: filter-based delete requires"):
        express.bulk_delete(name, [])
    assert express.count(name) == 4


def test_soft_delete_model(express):
    name = register(express, soft_delete_model())
    express.bulk_create(name, [{"id": i, "body": "b"} for i in (1, 2, 3)])
    assert express.bulk_delete(name, [F.lte("id", 2)]) == outcome("bulk_delete", name, 2)
    # Rows already marked are not counted again, and an update leaves them alone.
    assert express.bulk_delete(name, [F.lte("id", 2)]) == outcome("bulk_delete", name, 0)
    assert express.bulk_update(name, None, {"body": "x"}) == outcome("bulk_update", name, 1)
    assert express.count(name) == 1 and express.count(name, include_deleted=True) == 3


def test_row_classification_bounds_bulk_writes(express):
    m = classified_rows_model()
    name = register(express, m)
    with pytest.raises(v.RowClassificationRequiredError) as caught:
        express.bulk_create(name, [{"id": 1}])
    assert caught.value.model == name
    express.bulk_create_scoped(name, [{"id": 1, "title": "open", "classification_level": 5}],
                               v.WriteScope(classification=v.DataClassification.public()))
    express.bulk_create_scoped(name, [{"id": 2, "title": "secret"}],
                               v.WriteScope(classification=v.DataClassification.pii()))
    rows = express.execute_raw(f"SELECT id, classification_level FROM {m.table_name} ORDER BY id")
    assert [(r["id"], r["classification_level"]) for r in rows] == [(1, 0), (2, 3)]

    # Without clearance only the public row is reached; the classification column never moves.
    assert express.bulk_update(name, None, {"title": "x", "classification_level": 0}) == outcome(
        "bulk_update", name, 1)
    assert express.bulk_delete(name, [F.gte("id", 1)]) == outcome("bulk_delete", name, 1)
    with v.with_caller_clearance(v.DataClassification.pii()):
        assert [(r["id"], r["title"], r["classification_level"]) for r in express.list(name)] == [(2, "secret", 3)]
        assert express.bulk_delete(name, [F.gte("id", 1)]) == outcome("bulk_delete", name, 1)
    assert express.count(name) == 0



def test_upserts_leave_a_row_above_the_clearance_as_it_is(express):
    m = classified_rows_model()
    name = register(express, m)
    public, pii = (v.WriteScope(classification=c) for c in (v.DataClassification.public(), v.DataClassification.pii()))
    express.bulk_create_scoped(name, [{"id": 1, "title": "open"}], public)
    express.bulk_create_scoped(name, [{"id": 2, "title": "secret"}], pii)

    def rows():
        got = express.execute_raw(f"SELECT id, title, classification_level FROM {m.table_name} ORDER BY id")
        return [(r["id"], r["title"], r["classification_level"]) for r in got]

    # Without clearance the public row takes the upsert; the PII row is neither changed nor
    # reported as written, and the batch naming it is rolled back whole.
    assert express.upsert_scoped(name, {"id": 1, "title": "edited"}, public)["title"] == "edited"
    with pytest.raises(RuntimeError, match="failed to read back upserted record with pk=2"):
        express.upsert_scoped(name, {"id": 2, "title": "overwritten"}, public)
    with pytest.raises(RuntimeError, match="primary key is classified above the caller's clearance$"):
        express.bulk_upsert_scoped(name, [{"id": 1, "title": "batch"}, {"id": 2, "title": "overwritten"}],
                                   scope=public)
    assert rows() == [(1, "edited", 0), (2, "secret", 3)]

    with v.with_caller_clearance(v.DataClassification.pii()):
        assert express.upsert_scoped(name, {"id": 2, "title": "seen"}, pii)["title"] == "seen"
        assert express.bulk_upsert_scoped(name, [{"id": 1, "title": "batch"}, {"id": 2, "title": "both"}],
                                          scope=public) == outcome("bulk_upsert", name, 2)
    assert rows() == [(1, "batch", 0), (2, "both", 3)]
