"""VantorExpress grouped figures on SQLite, PostgreSQL and MariaDB: count_by, sum_by and
aggregate in their plain and tenant forms, the result shapes and value kinds, the checks made
before any database work, and masking for the caller's clearance."""
import pytest

import verided as v
from express_support import (classified_fields_model, classified_rows_model, dialect, express, order_model, register,
                             tenant_model)

F = v.FilterCondition
Op = v.AggregateOp
Spec = v.AggregateSpec


def by(rows, key):
    return sorted(rows, key=lambda r: (r[key] is None, r[key]))


@pytest.fixture
def orders(express):
    name = register(express, order_model())
    express.bulk_create(name, [{"id": i, "status": "done", "amount": i, "price": 1.5} for i in range(1, 6)]
                        + [{"id": 6, "status": "open", "amount": 10, "price": 2.0},
                           {"id": 7, "status": "open", "amount": 20, "price": None},
                           {"id": 8, "status": None, "amount": None, "price": None}])
    return express, name


def test_count_by_and_sum_by(orders):
    ex, name = orders
    counted = ex.count_by(name, "status")
    assert [list(r) for r in counted] == [["count", "status"]] * 3
    assert by(counted, "status") == [{"count": 5, "status": "done"}, {"count": 2, "status": "open"},
                                     {"count": 1, "status": None}]
    for filters in (None, []):
        assert by(ex.count_by(name, "status", filters), "status") == by(counted, "status")
    assert ex.count_by(name, "status", [F.eq("status", "none-such")]) == []

    sums = by(ex.sum_by(name, "amount", "status"), "status")
    assert sums == [{"status": "done", "sum": 15}, {"status": "open", "sum": 30}, {"status": None, "sum": None}]
    assert all(type(r["sum"]) is int for r in sums[:2])
    prices = by(ex.sum_by(name, "price", "status", [F.gt("amount", 5)]), "status")
    assert prices == [{"status": "open", "sum": 2.0}] and type(prices[0]["sum"]) is float
    # Two conditions on one column both apply.
    assert ex.sum_by(name, "amount", "status", [F.gt("amount", 1), F.lt("amount", 4)]) == [
        {"status": "done", "sum": 5}]


def test_aggregate(orders):
    ex, name = orders
    specs = [Spec(Op.count(), "*"), Spec(Op.sum(), "amount"), Spec(Op.avg(), "amount", alias="mean"),
             Spec(Op.min(), "price"), Spec(Op.max(), "amount")]
    rows = by(ex.aggregate(name, specs, ("status",)), "status")
    assert [list(r) for r in rows] == [["count_star", "max_amount", "mean", "min_price", "status", "sum_amount"]] * 3
    done, open_, none = rows
    assert (done["count_star"], done["sum_amount"], done["mean"], done["min_price"], done["max_amount"]) == (
        5, 15, 3.0, 1.5, 5)
    assert type(done["mean"]) is float and open_["sum_amount"] == 30 and none["sum_amount"] is None

    # No grouping: one row over everything; over no rows COUNT is 0 and the rest None.
    assert ex.aggregate(name, [Spec(Op.count(), "*", alias="n")], [])[0] == {"n": 8}
    empty = ex.aggregate(name, [Spec(Op.count(), "*"), Spec(Op.sum(), "amount")], [], [F.eq("id", -1)])
    assert empty == [{"count_star": 0, "sum_amount": None}]
    assert ex.aggregate(name, [Spec(Op.count(), "*")], ["status"], [F.eq("id", -1)]) == []


@pytest.mark.parametrize("call, exc, text, note", [
    (lambda ex, m: ex.aggregate(m, [Spec(Op.count(), "*")], "status"), TypeError, "Can't extract `str` to `Vec`",
     "group_by"),
    (lambda ex, m: ex.aggregate(m, "specs", []), TypeError, "Can't extract `str` to `Vec`", "specs"),
    (lambda ex, m: ex.aggregate(m, 5, []), TypeError, "'int' object is not an instance of 'Sequence'", "specs"),
    (lambda ex, m: ex.aggregate(m, [None], []), TypeError, "'None' is not an instance of 'AggregateSpec'", "specs"),
    (lambda ex, m: ex.aggregate(m, [], []), ValueError, "aggregate requires at least one AggregateSpec", None),
    (lambda ex, m: ex.aggregate("Unknown", [], []), ValueError, "aggregate requires at least one AggregateSpec", None),
    (lambda ex, m: ex.aggregate_with_tenant(m, [], [], "t"), ValueError,
     "aggregate_with_tenant requires at least one AggregateSpec", None),
    (lambda ex, m: ex.count_by_with_tenant(m, "status", 1, "bad"), TypeError,
     "'int' object is not an instance of 'str'", "tenant_id"),
    (lambda ex, m: ex.sum_by(m, "amount", "status", "bad"), TypeError, "Can't extract `str` to `Vec`", "filters"),
])
def test_argument_errors(call, exc, text, note):
    ex = v.VantorExpress("sqlite::memory:")
    name = register(ex, order_model())
    with v.with_caller_clearance(v.DataClassification.internal()):
        with pytest.raises(exc) as caught:
            call(ex, name)
        assert v.current_caller_clearance() == v.DataClassification.internal()
    assert str(caught.value) == text
    if note is not None:
        assert caught.value.__notes__ == [f"while processing '{note}'"]


@pytest.mark.parametrize("call, text", [
    (lambda ex, m: ex.aggregate(m, [Spec(Op.sum(), "*")], []), 'SUM does not support wildcard field "*"; '
     "specify a column name"),
    (lambda ex, m: ex.aggregate(m, [Spec(Op.count(), "*", alias="status")], ["status"]),
     "duplicate output column name in aggregate SELECT list: status"),
    (lambda ex, m: ex.count_by(m, "nope"), "unknown column in GROUP BY"),
    (lambda ex, m: ex.count_by("Unknown", "status"), "not found: model not registered: Unknown"),
])
def test_refused_statements(call, text):
    ex = v.VantorExpress("sqlite::memory:")
    name = register(ex, order_model())
    with pytest.raises(RuntimeError) as caught:
        call(ex, name)
    assert text in str(caught.value) and str(caught.value).split(" failed: ")[0] in ("aggregate", "count_by")


def test_tenant_forms(express):
    name = register(express, tenant_model())
    express.bulk_create_scoped(name, [{"id": 1, "status": "a", "amount": 1}, {"id": 2, "status": "a", "amount": 2}],
                               v.WriteScope(tenant_id="t1"))
    express.bulk_create_scoped(name, [{"id": 3, "status": "a", "amount": 100}], v.WriteScope(tenant_id="t2"))
    with pytest.raises(v.TenantRequiredError) as caught:
        express.count_by(name, "status")
    assert str(caught.value).startswith("count_by failed: tenant required: model ") and caught.value.model == name
    with pytest.raises(v.TenantRequiredError, match="^count_by_with_tenant failed: "):
        express.count_by_with_tenant(name, "status", "  ")
    assert express.count_by_with_tenant(name, "status", "t1") == [{"count": 2, "status": "a"}]
    assert express.sum_by_with_tenant(name, "amount", "status", "t2") == [{"status": "a", "sum": 100}]
    assert express.aggregate_with_tenant(name, [Spec(Op.max(), "amount")], [], "t1") == [{"max_amount": 2}]

    plain = register(express, order_model("Plain"))
    express.bulk_create(plain, [{"id": 1, "status": "a", "amount": 4}])
    assert (express.sum_by_with_tenant(plain, "amount", "status", "anything")
            == express.sum_by(plain, "amount", "status"))


def test_row_classified_models_are_refused(express):
    name = register(express, classified_rows_model())
    for call, label, op in ((lambda: express.count_by(name, "title"), "count_by", "count_by"),
                            (lambda: express.sum_by_with_tenant(name, "id", "title", "t"), "sum_by_with_tenant",
                             "sum_by"),
                            (lambda: express.aggregate_with_tenant(name, [Spec(Op.count(), "*")], [], "t"),
                             "aggregate_with_tenant", "aggregate")):
        with pytest.raises(v.RowClassifiedAggregateRefusedError) as caught:
            call()
        assert str(caught.value).startswith(f"{label} failed: aggregate refused: ")
        assert (caught.value.model, caught.value.operation) == (name, op)


def test_masking_for_the_caller_clearance(express):
    name = register(express, classified_fields_model())
    express.bulk_create(name, [{"id": 1, "email": "a@x", "salary": 10, "region": "north"},
                               {"id": 2, "email": "b@x", "salary": 20, "region": "north"}])
    # Below the level: a summed field is refused unless queries may reference it; grouping
    # values of such a field come back as they are, while a figure over it is masked.
    with pytest.raises(RuntimeError, match="^sum_by failed: classified column refused: model "):
        express.sum_by(name, "email", "id")
    assert express.count_by(name, "region") == [{"count": 2, "region": "north"}]
    assert express.sum_by(name, "salary", "region") == [{"region": "north", "sum": "[REDACTED]"}]
    assert express.aggregate(name, [Spec(Op.max(), "salary", alias="top")], []) == [{"top": "[REDACTED]"}]
    with v.with_caller_clearance(v.DataClassification.pii()):
        assert express.sum_by(name, "salary", "region") == [{"region": "north", "sum": 30}]
        assert express.aggregate(name, [Spec(Op.count(), "email")], ["region"]) == [
            {"count_email": 2, "region": "north"}]
