"""Glue of the binding classes: text-operand equality, one object per enumeration
variant, streams that hand out themselves, and field getters."""

import threading

import pytest

import _frametest as ft
from _frametest import Colour, Counter, Mode, Stamp, Stream


def test_text_operand_equality():
    mode = Mode("autonomous")
    assert mode == "autonomous" and "autonomous" == mode
    assert not (mode != "autonomous")
    assert mode != "Autonomous"
    assert mode != Mode("autonomous")  # another instance is not a str
    assert mode == mode
    assert mode != 1 and mode != "\ud800"
    with pytest.raises(TypeError):
        mode < "b"
    with pytest.raises(TypeError):
        hash(mode)


def test_each_variant_is_one_object():
    assert Colour.Red is Colour.Red
    assert Colour.from_str("green") is Colour.Green
    assert Colour.Blue.code == 2
    assert Colour.Red == Colour.from_str("red")
    assert Colour.Red != Colour.Green
    assert Colour.Red != 0 and Colour.Red != "red"
    with pytest.raises(TypeError):
        Colour.Green > Colour.Red


def test_variant_objects_are_made_once_under_a_race():
    # A fresh process-wide cell is not available after import, so race on from_str
    # through the class attribute path instead: every thread must see one object.
    seen = []
    barrier = threading.Barrier(8)

    def read():
        barrier.wait()
        seen.append(Colour.from_str("blue"))

    threads = [threading.Thread(target=read) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(10)
    assert all(obj is Colour.Blue for obj in seen) and len(seen) == 8


def test_streams_iterate_and_enter_as_themselves():
    stream = Stream(3)
    assert stream.__iter__() is stream
    with stream as entered:
        assert entered is stream
    assert Stream.__enter__.__text_signature__ == "($self)"


def test_an_exclusively_held_object_refuses_shared_reads():
    counter = Counter(1)
    results = {}

    def inside():
        for name, action in [("eq", lambda: counter == counter), ("get", lambda: counter.value)]:
            try:
                action()
            except RuntimeError as exc:
                results[name] = str(exc)

    counter.call_exclusive(inside)
    assert results == {"eq": "Already mutably borrowed", "get": "Already mutably borrowed"}


@pytest.mark.parametrize("nanos, text", [
    (0, "2024-01-02T03:04:05+00:00"),
    (250_000_000, "2024-01-02T03:04:05.250+00:00"),
    (123_456_000, "2024-01-02T03:04:05.123456+00:00"),
    (7, "2024-01-02T03:04:05.000000007+00:00"),
])
def test_timestamps_read_as_rfc3339_with_zero_offset(nanos, text):
    assert Stamp(1704164645, nanos).at == text


def test_getters_convert_without_scaling():
    stamp = Stamp(0, 0, None, 2**64 - 1)
    assert stamp.at == "1970-01-01T00:00:00+00:00"
    assert stamp.note is None
    assert stamp.big == 2**64 - 1
    assert Stamp(0, 0, "").note == ""
    assert Stamp.note.__doc__ is None and Stamp.at.__doc__ == "When, as RFC 3339 text."
    with pytest.raises(AttributeError):
        stamp.big = 1


def test_record_field_accessors():
    from _frametest import Record

    r = Record(2**64 - 1, "n", None, 1)
    assert (r.count, r.ratio, r.flag, r.name, r.note) == (2**64 - 1, 0.25, True, "n", None)
    assert Record(0, "", "").note == ""
    assert (r.is_healthy, r.is_degraded) == (False, True)
    first, second = r.headers, r.headers
    assert first == second == {"a": "1", "b": "2"} and first is not second
    first["c"] = "3"
    assert r.headers == {"a": "1", "b": "2"}
    assert Record.count.__doc__ == "A count." and Record.ratio.__doc__ is None
    for name in ("count", "name", "note", "headers", "is_healthy"):
        with pytest.raises(AttributeError):
            setattr(r, name, None)
    assert len(Record(3, "x")) == 3

    seen = {}

    def inside():
        with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
            r.name
        with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
            len(r)
        seen["note"] = r.note  # an immutable field is read without a borrow

    r.hold(inside)
    assert seen == {"note": None} and r.name == "n!"


def test_addition_slot():
    from _frametest import Record

    total = Record(2, "a") + Record(3, "b")
    assert (type(total), total.count, total.name) == (Record, 5, "ab")
    for other in (1, "x", None, 2.5):
        with pytest.raises(TypeError):
            Record(1, "a") + other
        with pytest.raises(TypeError):
            other + Record(1, "a")

    class Tail:
        def __radd__(self, left):
            return "tail"

    assert Record(1, "a") + Tail() == "tail"
    r = Record(1, "r")

    def inside():
        with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
            r + Record(1, "x")

    r.hold(inside)
