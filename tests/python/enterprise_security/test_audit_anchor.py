"""Canonical audit anchors: parsing keeps the claimed hash, verification recomputes it from
the canonical input, and the JSON written back is the canonical entry."""

import hashlib
import json

import pytest

from verided import AuditAnchor

GENESIS = "0" * 64


def facts(**change):
    base = {"anchor_id": "a-1", "sequence": 7, "previous_hash": GENESIS, "agent_id": "agent-9", "action": "read",
            "verification_level": "AUTO_APPROVED", "envelope_id": "", "result": "success",
            "timestamp": "2025-01-01T00:00:00+00:00"}
    base.update(change)
    return base


def preimage(f, metadata_text=None):
    parts = [f["anchor_id"], str(f["sequence"]), f["previous_hash"], f["agent_id"], f["action"],
             f["verification_level"], f["envelope_id"], f["result"], f["timestamp"]]
    if metadata_text is not None:
        parts.append(metadata_text)
    return ":".join(parts)


def entry(f, hash_=None, metadata_text=None):
    return json.dumps({"input": f, "hash": hash_ or hashlib.sha256(preimage(f, metadata_text).encode()).hexdigest()})


@pytest.mark.parametrize("metadata, canonical", [
    (None, None),
    ({}, "{}"),
    ({"b": 1, "a": "\u00e9"}, '{"a":"\\u00e9","b":1}'),  # keys sorted, non-ASCII as UTF-16 escapes
])
def test_verify_hash_matches_the_canonical_input(metadata, canonical):
    f = facts() if metadata is None else facts(metadata=metadata)
    anchor = AuditAnchor.from_json(entry(f, metadata_text=canonical))
    assert anchor.verify_hash() is True
    assert (anchor.anchor_id, anchor.sequence, anchor.envelope_id) == ("a-1", 7, "")


def test_worked_example_preimage():
    f = facts(metadata={"b": 1, "a": "\u00e9"})
    assert preimage(f, '{"a":"\\u00e9","b":1}') == (
        "a-1:7:" + GENESIS + ':agent-9:read:AUTO_APPROVED::success:2025-01-01T00:00:00+00:00:{"a":"\\u00e9","b":1}')


def test_claimed_hash_is_kept_until_verified():
    anchor = AuditAnchor.from_json(entry(facts(), hash_="f" * 64))
    assert anchor.hash == "f" * 64 and repr(anchor) == "AuditAnchor(seq=7, action='read', hash='ffffffff\u2026')"
    with pytest.raises(ValueError) as info:
        anchor.verify_hash()
    assert str(info.value) == ('AuditAnchor hash mismatch for anchor_id="a-1" sequence=7 \u2014 stored hash does not '
                               "match sha256(canonical_input(input))")
    upper = AuditAnchor.from_json(entry(facts(), hash_=hashlib.sha256(preimage(facts()).encode()).hexdigest().upper()))
    with pytest.raises(ValueError, match="hash mismatch"):
        upper.verify_hash()
    assert repr(AuditAnchor.from_json(entry(facts(), hash_="abc"))).endswith("hash='\u2026')")


@pytest.mark.parametrize("metadata, kind", [(True, "boolean"), (3, "number"), ("x", "string"), ([1], "array")])
def test_metadata_that_is_not_an_object(metadata, kind):
    anchor = AuditAnchor.from_json(entry(facts(metadata=metadata), hash_="0" * 64))
    with pytest.raises(ValueError) as info:
        anchor.verify_hash()
    assert str(info.value) == (f"AuditAnchor canonical-input shape rejected: vector a-1: metadata must be null or a "
                               f"JSON object, found {kind}")


def test_json_round_trip_and_metadata_text():
    f = facts(metadata={"z": [1, 2.5], "a": None})
    anchor = AuditAnchor.from_json(entry(f, hash_="h"))
    written = anchor.to_json()
    assert written.startswith('{"input":{"anchor_id":"a-1","sequence":7,') and written.endswith(',"hash":"h"}')
    assert list(json.loads(written)["input"]) == ["anchor_id", "sequence", "previous_hash", "agent_id", "action",
                                                 "verification_level", "envelope_id", "result", "timestamp",
                                                 "metadata"]
    assert AuditAnchor.from_json(written).to_json() == written
    assert anchor.metadata_json() == '{"a":null,"z":[1,2.5]}'
    plain = AuditAnchor.from_json(entry(facts(metadata=None), hash_="h"))
    assert plain.metadata_json() == "null" and '"metadata":null' in plain.to_json()


def test_array_forms_and_unknown_input_keys():
    f = facts(extra="ignored")
    values = [f[k] for k in ("anchor_id", "sequence", "previous_hash", "agent_id", "action", "verification_level",
                             "envelope_id", "result", "timestamp")]
    digest = hashlib.sha256(preimage(f).encode()).hexdigest()
    assert AuditAnchor.from_json(json.dumps([values, digest])).verify_hash()
    assert AuditAnchor.from_json(json.dumps({"input": f, "hash": digest})).verify_hash()


@pytest.mark.parametrize("text", [
    "not json",
    json.dumps({"input": facts()}),
    json.dumps({"input": facts(), "hash": "h", "extra": 1}),
    json.dumps({"input": facts(sequence=-1), "hash": "h"}),
    json.dumps({"input": {k: v for k, v in facts().items() if k != "action"}, "hash": "h"}),
    entry(facts()) + " trailing",
])
def test_invalid_entries(text):
    with pytest.raises(ValueError, match="^invalid AuditAnchor JSON: "):
        AuditAnchor.from_json(text)


def test_no_constructor():
    with pytest.raises(TypeError):
        AuditAnchor()
    with pytest.raises(TypeError):
        AuditAnchor.from_json(b"{}")
