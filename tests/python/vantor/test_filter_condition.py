"""FilterCondition: operator names and symbols, the shorthands, value conversion and the
representation."""

import pytest

from verided import _verided as v

F = v.FilterCondition


def test_docstring_examples():
    assert repr(F("name", "eq", "Alice")) == 'FilterCondition("name", "eq", "[String(\\"Alice\\")]")'
    assert repr(F("age", "gte", 18)) == 'FilterCondition("age", "gte", "[Integer(18)]")'
    status = F("status", "in", ["active", "pending"])
    assert status.operator == "in" and status.column == "status"
    assert repr(status) == 'FilterCondition("status", "in", "[String(\\"active\\"), String(\\"pending\\")]")'
    assert F.__text_signature__ == "(column, operator, value=None)"
    assert F.__doc__.startswith("A single query filter condition.\n\nExample:\n\n```python\n")


@pytest.mark.parametrize("spelling, name", [
    ("eq", "eq"), ("=", "eq"), ("==", "eq"), ("ne", "ne"), ("!=", "ne"), ("<>", "ne"), ("gt", "gt"), (">", "gt"),
    ("gte", "gte"), (">=", "gte"), ("lt", "lt"), ("<", "lt"), ("lte", "lte"), ("<=", "lte"), ("like", "like"),
    ("in", "in"), ("is_null", "is_null"), ("is_not_null", "is_not_null"),
])
def test_operator_spellings(spelling, name):
    assert F("c", spelling, 1).operator == name


@pytest.mark.parametrize("spelling", ["EQ", "ge", "le", "in_list", "contains", " eq", ""])
def test_unknown_operators_are_refused_before_the_value(spelling):
    with pytest.raises(ValueError) as caught:
        F("c", spelling, (1, 2))  # the tuple could not have been converted
    assert str(caught.value) == f'unknown filter operator: "{spelling}"'


def test_values_by_kind_of_argument():
    assert repr(F("c", "in", [])) == 'FilterCondition("c", "in", "[]")'
    assert repr(F("c", "eq")) == 'FilterCondition("c", "eq", "[]")'
    assert repr(F("c", "eq", [1, 2])) == 'FilterCondition("c", "eq", "[Integer(1), Integer(2)]")'
    assert repr(F("c", "eq", {"k": None})) == 'FilterCondition("c", "eq", "[Object({\\"k\\": Null})]")'
    assert repr(F("c", "is_null", 1.5)) == 'FilterCondition("c", "is_null", "[Float(1.5)]")'
    assert repr(F("c", "in", (1, 2))) == 'FilterCondition("c", "in", "[Integer(1), Integer(2)]")'
    with pytest.raises(TypeError, match="cannot convert Python type 'set' to Verided Value"):
        F("c", "in", {1, 2})
    with pytest.raises(TypeError, match="cannot convert Python type 'set'"):
        F("c", "in", [1, {2}])


def test_shorthands():
    assert repr(F.in_list("c", [1, "a", None])) == 'FilterCondition("c", "in", "[Integer(1), String(\\"a\\"), Null]")'
    assert repr(F.eq("c", [1, 2])) == 'FilterCondition("c", "eq", "[Array([Integer(1), Integer(2)])]")'
    assert repr(F.eq("c", None)) == 'FilterCondition("c", "eq", "[Null]")'
    assert repr(F.like("c", 5)) == 'FilterCondition("c", "like", "[Integer(5)]")'
    assert repr(F.is_not_null("x")) == 'FilterCondition("x", "is_not_null", "[]")'
    assert [getattr(F, n)("c", 1).operator for n in ("ne", "gt", "gte", "lt", "lte")] == ["ne", "gt", "gte", "lt", "lte"]
    assert F.is_null("c").operator == "is_null"
    assert F.in_list.__doc__ == "Shorthand: FilterCondition.in_list(column, values)"
    assert F.in_list.__text_signature__ == "(column, values)"
    with pytest.raises(TypeError) as caught:
        F.in_list("c", (1, 2))
    assert str(caught.value) == "'tuple' object is not an instance of 'list'"
    assert caught.value.__notes__ == ["while processing 'values'"]
    with pytest.raises(TypeError) as caught:
        F.like("c", {1})
    with pytest.raises(TypeError) as caught:
        F(1, "eq", 1)
    assert caught.value.__notes__ == ["while processing 'column'"]


def test_conditions_are_immutable_and_compare_by_identity():
    f = F("c", "eq", 1)
    with pytest.raises(AttributeError):
        f.column = "d"
    assert f == f and F("c", "eq", 1) != F("c", "eq", 1)
    assert F("", "eq", 1).column == ""
