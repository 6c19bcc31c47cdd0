"""Python objects to workflow values and back, dicts to value maps, JSON documents to
Python data: the one mapping every binding area uses."""

import datetime
import enum
import math
import sys
import uuid

import pytest

import _frametest as ft


class Colour(enum.IntEnum):
    RED = 1


class FakeUUID:
    pass


FakeUUID.__name__ = "UUID"
FakeUUID.__module__ = "uuid"
FakeUUID.__str__ = lambda self: "fake-uuid"


class NamedUUID(uuid.UUID):
    pass


TZ = datetime.timezone(datetime.timedelta(hours=2))

# (input, Value variant, what comes back)
ACCEPTED = [
    (None, "Null", None),
    (True, "Bool", True),
    (False, "Bool", False),
    (1, "Integer", 1),
    (-1, "Integer", -1),
    (2**63 - 1, "Integer", 2**63 - 1),
    (-(2**63), "Integer", -(2**63)),
    (Colour.RED, "Integer", 1),
    (1.0, "Float", 1.0),
    (math.inf, "Float", math.inf),
    ("", "String", ""),
    ("héllo", "String", "héllo"),
    (b"", "Bytes", b""),
    (b"\x00\xff", "Bytes", b"\x00\xff"),
    ([1, "a", [None]], "Array", [1, "a", [None]]),
    ({}, "Object", {}),
    (datetime.date(2024, 1, 2), "String", "2024-01-02"),
    (datetime.datetime(2024, 1, 2, 3, 4, 5, tzinfo=TZ), "String", "2024-01-02T03:04:05+02:00"),
    (datetime.time(3, 4, 5, 6), "String", "03:04:05.000006"),
    (uuid.UUID(int=0), "String", "00000000-0000-0000-0000-000000000000"),
    (FakeUUID(), "String", "fake-uuid"),
    ((1, 2), "Array", [1, 2]),
    ([1, (2,)], "Array", [1, [2]]),
]


@pytest.mark.parametrize("value, kind, back", ACCEPTED, ids=lambda v: repr(v)[:30])
def test_accepted_values(value, kind, back):
    assert ft.value_kind(value) == kind
    result = ft.value_roundtrip(value)
    assert result == back
    assert type(result) is type(back)


def test_nan_survives_the_round_trip():
    assert math.isnan(ft.value_roundtrip(math.nan))


REFUSED = [
    (2**63, OverflowError, None),
    (-(2**63) - 1, OverflowError, None),
    ("\ud800", UnicodeEncodeError, None),
    (bytearray(b"x"), TypeError, "cannot convert Python type 'bytearray' to Verided Value"),
    ({1}, TypeError, "cannot convert Python type 'set' to Verided Value"),
    (frozenset(), TypeError, "cannot convert Python type 'frozenset' to Verided Value"),
    (memoryview(b"x"), TypeError, "cannot convert Python type 'memoryview' to Verided Value"),
    (object(), TypeError, "cannot convert Python type 'object' to Verided Value"),
    (NamedUUID(int=0), TypeError, "cannot convert Python type 'NamedUUID' to Verided Value"),
    ([1, {2}], TypeError, "cannot convert Python type 'set' to Verided Value"),
    ({1: "a"}, TypeError, "dict keys must be strings"),
    ({"\ud800": 1}, TypeError, "dict keys must be strings"),
]


@pytest.mark.parametrize("value, error, message", REFUSED, ids=lambda v: repr(v)[:30])
def test_refused_values(value, error, message):
    with pytest.raises(error) as info:
        ft.value_roundtrip(value)
    if message is not None:
        assert str(info.value) == message
    assert sys.exc_info() == (None, None, None)


def test_isoformat_errors_and_non_text_results():
    class Broken(datetime.date):
        def isoformat(self):
            raise ValueError("no format")

    class Odd(datetime.date):
        def isoformat(self):
            return 5

    with pytest.raises(ValueError, match="no format"):
        ft.value_roundtrip(Broken(2024, 1, 1))
    with pytest.raises(TypeError, match="not an instance of 'str'"):
        ft.value_roundtrip(Odd(2024, 1, 1))


def test_dict_keys_come_back_sorted_by_utf8_bytes():
    back = ft.map_roundtrip({"b": 1, "a": 2, "é": 3, "z": 4, "B": 5})
    assert list(back) == ["B", "a", "b", "z", "é"]
    # U+FFFF sorts before U+10000 in UTF-8 bytes (it would not in UTF-16).
    assert list(ft.map_roundtrip({"\U00010000": 1, "\uffff": 2})) == ["\uffff", "\U00010000"]


def test_str_subclass_keys_with_equal_text_keep_the_later_value():
    class Key(str):
        def __hash__(self):
            return id(self)

        def __eq__(self, other):
            return self is other

    assert ft.map_roundtrip({Key("k"): 1, Key("k"): 2}) == {"k": 2}


def test_nested_structures_round_trip():
    value = {"b": [{"y": 1, "x": [b"raw", None, 2.5]}], "a": {"when": datetime.date(2024, 1, 2)}}
    back = ft.map_roundtrip(value)
    assert back == {"a": {"when": "2024-01-02"}, "b": [{"x": [b"raw", None, 2.5], "y": 1}]}
    assert list(back["b"][0]) == ["x", "y"]


def test_keys_repeated_across_many_dicts_come_back_each_as_its_own_text():
    # More distinct keys than the converter shares at once, so they evict one another; keys
    # of the shared length and past it, and keys that differ only in their last byte.
    keys = [f"k{i}" for i in range(200)] + ["", "é", "x" * 32, "x" * 33, "x" * 31 + "y", "x" * 32 + "y"]
    rows = {f"row{r}": {k: [r, {k: k}] for k in keys[r % 7 :: 3]} for r in range(60)}
    back = ft.map_roundtrip(rows)
    assert back == rows
    assert all(list(row) == sorted(row, key=lambda k: k.encode()) for row in back.values())


def test_map_argument_must_be_a_dict():
    with pytest.raises(TypeError) as info:
        ft.map_roundtrip([("a", 1)])
    assert str(info.value) == "'list' object is not an instance of 'dict'"
    assert info.value.__notes__ == ["while processing 'd'"]


def test_a_dict_mutated_by_its_own_conversion_is_abandoned():
    target = {}

    class Sneaky(datetime.date):
        def isoformat(self):
            target["extra"] = 1
            return "x"

    target.update({"a": Sneaky(2024, 1, 1), "b": 1})
    with pytest.raises(BaseException) as info:
        ft.map_roundtrip(target)
    assert type(info.value).__name__ == "PanicException"
    assert "dictionary changed size during iteration" in str(info.value)


def test_a_list_shrinking_during_conversion_stops_at_its_current_end():
    items = []

    class Shrinks(datetime.date):
        def isoformat(self):
            del items[1:]
            return "first"

    items.extend([Shrinks(2024, 1, 1), 1, 2])
    assert ft.value_roundtrip(items) == ["first"]


JSON = [
    ("null", None),
    ("[true, false]", [True, False]),
    ("18446744073709551615", 2**64 - 1),
    ("-9223372036854775808", -(2**63)),
    ("0.1", 0.1),
    ('{"b": 1, "a": {"d": [], "c": {}}}', {"a": {"c": {}, "d": []}, "b": 1}),
    ('"h\\u00e9"', "hé"),
]


@pytest.mark.parametrize("text, expected", JSON)
def test_json_documents_become_plain_python(text, expected):
    result = ft.parse_json(text)
    assert result == expected
    assert type(result) is type(expected)
    if isinstance(expected, dict):
        assert list(result) == sorted(expected)


def test_self_containing_structures_end_in_recursion_error():
    loop = []
    loop.append(loop)
    with pytest.raises(RecursionError):
        ft.value_roundtrip(loop)
    cyclic = {}
    cyclic["self"] = cyclic
    with pytest.raises(RecursionError):
        ft.map_roundtrip(cyclic)
    assert ft.value_roundtrip([[[[1]]]]) == [[[[1]]]]


def test_values_nest_at_most_128_levels_whatever_the_recursion_limit():
    import sys

    def nested(levels):
        value = 1
        for _ in range(levels):
            value = [value]
        return value

    assert ft.value_roundtrip(nested(128)) == nested(128)
    old = sys.getrecursionlimit()
    sys.setrecursionlimit(100_000)
    try:
        with pytest.raises(RecursionError, match="at most 128 levels"):
            ft.value_roundtrip(nested(129))
        with pytest.raises(RecursionError):
            ft.value_roundtrip(nested(50_000))
    finally:
        sys.setrecursionlimit(old)
