import datetime
import re

import pytest

from verided._verided import DomainEvent

UUID_RE = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
TS_RE = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00$")


def test_fresh_event_fields_and_text_forms():
    e = DomainEvent("order.created", "orders", "api")
    assert UUID_RE.match(e.id) and e.correlation_id == e.id
    assert e.causation_id is None
    assert e.schema_version == 1
    assert e.payload == {} and e.metadata == {}
    assert (e.event_type, e.topic, e.actor) == ("order.created", "orders", "api")
    ts = e.timestamp
    assert TS_RE.match(ts), ts
    frac = ts[20:-6]
    assert not frac.endswith("000") or frac == "", "fraction must use the fewest of 3/6/9 digits"
    expected = f"DomainEvent(id={e.id}, type=order.created, topic=orders, actor=api)"
    assert repr(e) == expected and str(e) == expected
    assert DomainEvent("a", "b", "c").id != e.id
    # No value comparison: equal only to itself.
    assert e == e and e != e.with_metadata("k", "v")
    assert DomainEvent.__text_signature__ == "(event_type, topic, actor, payload=None)"
    assert DomainEvent("", "", "").topic == ""


def test_copies_keep_identity_and_leave_the_original_alone():
    e = DomainEvent("t", "t", "a", {"x": 1})
    prod = e.with_metadata("env", "prod")
    dev = prod.with_metadata(key="env", value="dev")
    assert e.metadata == {} and prod.metadata == {"env": "prod"} and dev.metadata == {"env": "dev"}
    assert dev.with_metadata("a", "1").metadata == {"a": "1", "env": "dev"}
    for copy in (prod, dev):
        assert (copy.id, copy.timestamp, copy.payload) == (e.id, e.timestamp, {"x": 1})
    cause = DomainEvent("c", "c", "a")
    caused = e.with_causation(cause.id)
    assert caused.causation_id == cause.id and e.causation_id is None


CANONICAL = "67e55044-10b1-426f-9247-bb680e5fe0c8"


@pytest.mark.parametrize("text", [
    CANONICAL,
    CANONICAL.upper(),
    CANONICAL.replace("-", ""),
    "{" + CANONICAL.upper() + "}",
    "urn:uuid:" + CANONICAL,
])
def test_uuid_forms_are_accepted(text):
    e = DomainEvent("t", "t", "a")
    assert e.with_correlation(text).correlation_id == CANONICAL
    assert e.with_causation(causation_id=text).causation_id == CANONICAL


@pytest.mark.parametrize("text", ["NOT-A-UUID", "", "67e55044-10b1-426f-9247", CANONICAL + "0",
                                  "67e55044-10b1-426f-9247-bb680e5fe0cg"])
def test_bad_uuid_text(text):
    with pytest.raises(ValueError, match=r"^invalid UUID: ."):
        DomainEvent("t", "t", "a").with_correlation(text)


@pytest.mark.parametrize("tenant, event_type, topic", [
    ("acme", "order.created", "acme:order.created"),
    ("a:b", "x", "a%3Ab:x"),
    ("50%", "x", "50%25:x"),
    ("a%3Ab", "x", "a%253Ab:x"),
    (CANONICAL, "x:y", CANONICAL + ":x:y"),
])
def test_tenant_topic(tenant, event_type, topic):
    assert DomainEvent.tenant_topic(tenant, event_type) == topic
    assert DomainEvent.tenant_topic(tenant_id=tenant, event_type=event_type) == topic


def test_payload_round_trip():
    class Custom:
        def __str__(self):
            return "custom!"

    class MyInt(int):
        pass

    payload = {"b": 1, "t": (1, 2), "big": 2 ** 70, "nested": [True, None, 1.5, {"z": MyInt(3), "y": [["deep"]]}],
               "neg": -(2 ** 63), "s": "é"}
    got = DomainEvent("t", "t", "a", payload).payload
    assert list(got) == sorted(got)
    assert got == {"b": 1, "big": 2 ** 70, "neg": -(2 ** 63), "nested": [True, None, 1.5, {"y": [["deep"]], "z": 3}],
                   "s": "é", "t": [1, 2]}
    assert type(got["nested"][3]["z"]) is int and type(got["big"]) is int
    # What JSON cannot carry is refused naming the field, never kept as its str() or null.
    for bad, error, text in [({"a": float("nan")}, ValueError, "field 'a' is NaN or an infinity"),
                             ({"inf": [float("-inf")]}, ValueError, "field 'inf[0]' is NaN or an infinity"),
                             ({"bytes": b"x"}, TypeError, "field 'bytes' is of Python type 'bytes'"),
                             ({"obj": Custom()}, TypeError, "field 'obj' is of Python type 'Custom'")]:
        with pytest.raises(error, match=text.replace("[", r"\[")):
            DomainEvent("t", "t", "a", bad)
    # Every read is a new object.
    e = DomainEvent("t", "t", "a", {"l": [1]})
    e.payload["l"].append(2)
    assert e.payload == {"l": [1]}


@pytest.mark.parametrize("payload, exc, where", [
    ([1], TypeError, "payload"),
    ("x", TypeError, "payload"),
    ({1: "x"}, TypeError, "payload"),
    ({"n": {2: 1}}, TypeError, "payload"),
])
def test_payload_refused(payload, exc, where):
    with pytest.raises(exc) as info:
        DomainEvent("t", "t", "a", payload)
    assert any(where in n for n in getattr(info.value, "__notes__", [])) or where in str(info.value)


def test_self_containing_payload_is_refused_not_crashed():
    loop = []
    loop.append(loop)
    with pytest.raises(RecursionError):
        DomainEvent("t", "t", "a", {"loop": loop})


def test_payload_mutated_during_conversion_fails():
    payload = {}

    class Sneaky(datetime.date):
        def isoformat(self):
            payload["late"] = 1
            return "s"

    payload["a"] = Sneaky(2024, 1, 2)
    with pytest.raises(RuntimeError):
        DomainEvent("t", "t", "a", payload)


@pytest.mark.parametrize("args, name", [
    ((1, "t", "a"), "event_type"),
    (("t", None, "a"), "topic"),
    (("t", "t", b"a"), "actor"),
])
def test_text_arguments_must_be_str(args, name):
    with pytest.raises(TypeError) as info:
        DomainEvent(*args)
    assert f"while processing '{name}'" in info.value.__notes__
    e = DomainEvent("t", "t", "a")
    for call, param in ((lambda: e.with_metadata(1, "v"), "key"), (lambda: e.with_metadata("k", 2), "value"),
                        (lambda: e.with_correlation(None), "correlation_id"),
                        (lambda: DomainEvent.tenant_topic(3, "x"), "tenant_id")):
        with pytest.raises(TypeError) as info:
            call()
        assert f"while processing '{param}'" in info.value.__notes__


def test_properties_are_read_only():
    e = DomainEvent("t", "t", "a")
    with pytest.raises(AttributeError):
        e.topic = "other"
