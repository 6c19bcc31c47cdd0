"""Timestamps in the delegate records: the relaxed RFC 3339 forms they accept ("UTC" in any
letter case as the offset, white space before the offset, "t" or a blank between date and
time), held in UTC and always written back with "Z"; and the texts they refuse."""

import json

import pytest

import verided._verided as native

D1R1 = {"segments": [{"node_type": "Department", "sequence": 1}, {"node_type": "Role", "sequence": 1}]}
D2R1 = {"segments": [{"node_type": "Department", "sequence": 2}, {"node_type": "Role", "sequence": 1}]}


def knowledge_item(at):
    return {"id": "k1", "owner_address": D1R1, "classification": "public", "compartments": [], "org_id": "acme",
            "created_at": at}


def share_policy(at):
    return {"id": "p1", "source_unit_address": D1R1, "target_unit_address": D2R1, "max_classification": "secret",
            "is_active": True, "expires_at": at, "conditions": {"time_window": {"not_before": at}}}


def bridge(at):
    return {"id": "b1", "role_a_address": D1R1, "role_b_address": D2R1, "bridge_type": "Standing",
            "bilateral": True, "max_classification": "secret", "active": True, "approved_at": at}


def intent(at):
    return {"originator": "o", "source": "Human", "payload": None, "received_at": at}


# Each record with a timestamp, and where its written form holds the ones it was given.
RECORDS = {
    "DelegateKnowledgeItem": (knowledge_item, lambda d: [d["created_at"]]),
    "DelegateKnowledgeSharePolicy": (share_policy,
                                     lambda d: [d["expires_at"], d["conditions"]["time_window"]["not_before"]]),
    "DelegateZarnBridge": (bridge, lambda d: [d["approved_at"]]),
    "DelegateInboundIntentEnvelope": (intent, lambda d: [d["received_at"]]),
}

ACCEPTED = [
    ("2025-01-31 12:00:00 UTC", "2025-01-31T12:00:00Z"),
    ("2025-01-31T12:00:00utc", "2025-01-31T12:00:00Z"),
    ("2025-01-31t12:00:00.120 UtC", "2025-01-31T12:00:00.120Z"),
    ("2025-01-31T12:00:00 +02:00", "2025-01-31T10:00:00Z"),
    ("2025-01-31T23:30:00\t-01:00", "2025-02-01T00:30:00Z"),
    ("2025-01-31 12:00:00.5  z", "2025-01-31T12:00:00.500Z"),
    # Far dates, on both sides of where a 64-bit nanosecond count ends, up to "never".
    *((far, far) for far in ("1970-01-01T00:00:00Z", "2262-04-11T23:47:16.854775807Z",
                             "2262-04-11T23:47:16.854775808Z", "2999-01-01T00:00:00Z",
                             "9999-12-31T23:59:59.999999999Z")),
    ("9999-12-31 23:59:59.999999999 UTC", "9999-12-31T23:59:59.999999999Z"),
    ("0000-01-01T01:00:00+01:00", "0000-01-01T00:00:00Z"),
]

REFUSED = [
    ("2025-01-31T12:00:00UTCjunk", "trailing input"),
    ("2025-01-31 12:00:00 UTC ", "trailing input"),
    ("2025-01-31T12:00:00 ", "premature end of input"),
    ("2025-01-31T12:00:00 GMT", "input contains invalid characters"),
    ("2025-01-31T12:00:00 +24:00", "input is out of range"),
    ("9999-12-31T23:59:59 -00:01",
     "instant is outside the supported range 0000-01-01T00:00:00Z to 9999-12-31T23:59:59.999999999Z"),
    ("10000-01-01T00:00:00Z", "input contains invalid characters"),
]


@pytest.mark.parametrize("name", RECORDS)
@pytest.mark.parametrize("text,written", ACCEPTED)
def test_relaxed_forms_are_held_in_utc(name, text, written):
    build, stamps = RECORDS[name]
    cls = getattr(native, name)
    record = cls.from_dict(build(text))
    assert set(stamps(record.to_dict())) == {written}
    assert cls.from_json(record.to_json()).to_json() == record.to_json()


@pytest.mark.parametrize("name", RECORDS)
@pytest.mark.parametrize("text,reason", REFUSED)
def test_refused_texts_keep_the_parser_reason(name, text, reason):
    build, _ = RECORDS[name]
    cls = getattr(native, name)
    with pytest.raises(ValueError) as bad:
        cls.from_json(json.dumps(build(text)))
    assert str(bad.value).startswith(f"invalid {name} json: {reason} at line 1 column ")
