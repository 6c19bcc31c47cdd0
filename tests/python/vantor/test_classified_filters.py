"""Filters on classified fields on SQLite, PostgreSQL and MariaDB: below a field's level a
filter naming it is refused whatever its operator, so that counts, lists and bulk writes
cannot be used as an oracle for a value its reads mask; a field that allows query references
still filters, and its values still read masked."""
import string

import pytest

import verided as v
from express_support import classified_fields_model, dialect, express, register

F = v.FilterCondition
REFUSED = "classified column refused: model Patient has a column referenced in {} whose classification"
SECRET = "k@x"


@pytest.fixture
def patients(express):
    name = register(express, classified_fields_model())
    express.bulk_create(name, [{"id": 1, "email": SECRET, "salary": 10, "region": "north"},
                               {"id": 2, "email": "b@x", "salary": 20, "region": "south"}])
    return express, name


def bisect(count, candidates):
    """Row 1's masked email out of the candidates an attacker can list, by halving them with
    counts over IN lists: a few calls, were a count to answer for a masked column."""
    while len(candidates) > 1:
        half = candidates[:len(candidates) // 2]
        inside = count([F.eq("id", 1), F.in_list("email", half)]) == 1
        candidates = half if inside else candidates[len(half):]
    return candidates[0]


def test_the_bisection_of_a_masked_value_is_refused_at_its_first_count(patients):
    ex, name = patients
    candidates = [f"{c}@x" for c in string.ascii_lowercase]
    assert ex.read(name, 1)["email"] == "[REDACTED]"
    with pytest.raises(RuntimeError, match="^count failed: " + REFUSED.format("WHERE filter")):
        bisect(lambda filters: ex.count(name, filters), candidates)
    # With the clearance the same counts answer (and the read shows the value anyway).
    with v.with_caller_clearance(v.DataClassification.pii()):
        assert bisect(lambda filters: ex.count(name, filters), candidates) == SECRET == ex.read(name, 1)["email"]


def in_transaction(ex, op):
    with ex.transaction() as tx:
        return op(tx)


@pytest.mark.parametrize("label, position, call", [
    ("count", "WHERE filter", lambda ex, n: ex.count(n, [F.eq("email", SECRET)])),
    ("count", "WHERE filter", lambda ex, n: ex.count(n, [F.in_list("email", [SECRET, "z@x"])])),
    ("list", "WHERE filter", lambda ex, n: ex.list(n, [F.eq("email", SECRET)])),
    ("list", "WHERE filter", lambda ex, n: ex.list(n, [F.in_list("email", [SECRET])])),
    # Typed conditions of a list were not checked at all, ranges included.
    ("list", "WHERE range/ordering filter", lambda ex, n: ex.list(n, [F.gt("email", "j")])),
    ("list", "WHERE range/ordering filter", lambda ex, n: ex.list(n, [F.like("email", "k%")])),
    ("count", "WHERE range/ordering filter", lambda ex, n: ex.count(n, [F.lt("email", "l")])),
    ("count_by", "WHERE filter", lambda ex, n: ex.count_by(n, "region", [F.eq("email", SECRET)])),
    ("sum_by", "WHERE filter", lambda ex, n: ex.sum_by(n, "salary", "region", [F.eq("email", SECRET)])),
    ("bulk_update", "WHERE filter", lambda ex, n: ex.bulk_update(n, [F.eq("email", SECRET)], {"region": "x"})),
    ("bulk_delete", "WHERE filter", lambda ex, n: ex.bulk_delete(n, [F.in_list("email", [SECRET])])),
    ("count", "WHERE filter", lambda ex, n: in_transaction(ex, lambda tx: tx.count(n, [F.eq("email", SECRET)]))),
    ("list", "WHERE filter", lambda ex, n: in_transaction(ex, lambda tx: tx.list(n, [F.in_list("email", [SECRET])]))),
])
def test_every_filter_on_a_field_above_the_clearance_is_refused(patients, label, position, call):
    ex, name = patients
    with pytest.raises(RuntimeError, match=f"^{label} failed: " + REFUSED.format(position)) as caught:
        call(ex, name)
    assert "email" not in str(caught.value)  # the column is named by its fingerprint only
    # Nothing was written or removed on the way.
    with v.with_caller_clearance(v.DataClassification.pii()):
        assert sorted((r["id"], r["region"]) for r in ex.list(name)) == [(1, "north"), (2, "south")]
        call(ex, name)


def test_a_field_that_allows_query_references_still_filters(patients):
    ex, name = patients
    assert ex.count(name, [F.eq("salary", 10)]) == 1
    assert ex.count(name, [F.in_list("region", ["north", "east"])]) == 1
    assert ex.count(name, [F.gt("salary", 5)]) == 2
    rows = ex.list(name, [F.eq("region", "south")])
    assert [(r["id"], r["region"], r["email"]) for r in rows] == [(2, "[REDACTED]", "[REDACTED]")]
    # The key and Public fields are never refused.
    assert ex.count(name, [F.in_list("id", [1, 2, 3])]) == 2
    assert ex.bulk_update(name, [F.eq("region", "north")], {"salary": 11})["succeeded"] == 1
