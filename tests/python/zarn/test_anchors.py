"""The engine's audit-anchor chain: an empty chain is not determined, never verified; anchors
are recorded with recomputed hashes, a wrong link is found by the walk, and a snapshot is a
frozen copy of one envelope's anchors."""

import hashlib
import json
import warnings

import pytest

import verided._verided as native
from zarn_support import engine


def test_an_empty_chain_is_not_determined():
    e = engine()
    assert e.audit_anchor_count() == 0 and e.last_audit_anchor_hash() is None
    result = e.verify_audit_chain()
    assert (result.status, result.is_verified, result.is_not_determined) == ("not_determined", False, True)
    assert (result.verified_count, result.broken_at_seq, result.first_break_reason) == (None, None, None)
    assert result.verified_at.endswith("+00:00")
    assert bool(result) is False
    assert repr(result) == "ZarnChainVerificationResult(status=not_determined)"


def test_valid_is_a_deprecated_alias_that_says_nothing_was_walked():
    result = engine().verify_audit_chain()
    with pytest.warns(DeprecationWarning) as caught:
        assert result.valid is False
    message = str(caught[0].message)
    assert message.startswith("ZarnChainVerificationResult.valid is deprecated")
    assert "NOTHING WAS WALKED" in message
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        with pytest.raises(DeprecationWarning):
            result.valid


# ---- recording, walking and snapshotting anchors

GENESIS = "0" * 64


def anchor(anchor_id="a-1", previous_hash=GENESIS, envelope_id="env-1", hash_="f" * 64, **extra):
    """An AuditAnchor as a caller supplies it; its claimed hash is deliberately wrong."""
    fields = {"anchor_id": anchor_id, "sequence": 0, "previous_hash": previous_hash, "agent_id": "agent-9",
              "action": "read", "verification_level": "AUTO_APPROVED", "envelope_id": envelope_id,
              "result": "success", "timestamp": "2025-01-01T00:00:00+00:00"}
    fields.update(extra)
    return native.AuditAnchor.from_json(json.dumps({"input": fields, "hash": hash_}))


def preimage(a, metadata_text=None):
    parts = [a.anchor_id, str(a.sequence), a.previous_hash, a.agent_id, a.action, a.verification_level,
             a.envelope_id, a.result, a.timestamp]
    return ":".join(parts + ([metadata_text] if metadata_text is not None else []))


def test_a_correctly_linked_chain_verifies_with_recomputed_hashes():
    e = engine()
    supplied = anchor("a-1")
    first = e.record_audit_anchor(supplied)
    assert type(first) is native.AuditAnchor and first is not supplied
    assert first.hash == hashlib.sha256(preimage(first).encode()).hexdigest() and supplied.hash == "f" * 64
    second = e.record_audit_anchor(anchor=anchor("a-2", previous_hash=e.last_audit_anchor_hash(), sequence=1))
    assert e.last_audit_anchor_hash() == second.hash and e.audit_anchor_count() == 2
    listed = e.iter_audit_anchors()
    assert [a.hash for a in listed] == [first.hash, second.hash]
    listed.clear()
    assert e.audit_anchor_count() == 2
    result = e.verify_audit_chain()
    assert (result.status, result.verified_count, result.broken_at_seq, bool(result)) == ("verified", 2, None, True)
    assert repr(result) == "ZarnChainVerificationResult(status=verified, verified_count=2)"


@pytest.mark.parametrize("second_previous, reason_index", [
    (None, None),  # the first anchor itself does not start at the genesis value
    ("upper", 1),  # the right hash, written in upper case
    ("other", 1),
])
def test_a_wrong_link_is_reported_at_its_index_never_raised(second_previous, reason_index):
    e = engine()
    if second_previous is None:
        e.record_audit_anchor(anchor("a-1", previous_hash="1" * 64))
        index = 0
    else:
        first = e.record_audit_anchor(anchor("a-1"))
        previous = first.hash.upper() if second_previous == "upper" else "2" * 64
        e.record_audit_anchor(anchor("a-2", previous_hash=previous))
        index = reason_index
    result = e.verify_audit_chain()
    assert (result.status, result.is_verified, result.is_not_determined, bool(result)) == ("failed", False, False,
                                                                                        False)
    assert (result.broken_at_seq, result.verified_count) == (index, index)
    assert result.first_break_reason == f"Anchor {index}: previous_hash mismatch"
    assert repr(result) == f"ZarnChainVerificationResult(status=failed, verified_count={index})"


def test_metadata_must_be_null_or_an_object():
    e = engine()
    with pytest.raises(ValueError) as info:
        e.record_audit_anchor(anchor(metadata=[1, 2]))
    assert str(info.value) == ("vector engine.record_audit_anchor: metadata must be null or a JSON object, "
                               "found array")
    assert e.audit_anchor_count() == 0
    recorded = e.record_audit_anchor(anchor(metadata={}))
    assert recorded.hash == hashlib.sha256(preimage(recorded, "{}").encode()).hexdigest()
    assert e.verify_audit_chain().is_verified


@pytest.mark.parametrize("call, name", [
    (lambda e: e.record_audit_anchor({"anchor_id": "a-1"}), "anchor"),
    (lambda e: e.envelope_snapshot(7), "envelope_id"),
])
def test_arguments_of_the_wrong_type_are_refused_before_the_chain(call, name):
    e = engine()
    with pytest.raises(TypeError) as info:
        call(e)
    assert info.value.__notes__ == [f"while processing '{name}'"]
    assert e.audit_anchor_count() == 0


def test_a_snapshot_copies_the_anchors_of_one_envelope_at_one_instant():
    e = engine()
    e.record_audit_anchor(anchor("a-1", envelope_id="env-1"))
    e.record_audit_anchor(anchor("a-2", envelope_id=""))
    e.record_audit_anchor(anchor("a-3", envelope_id="env-1"))
    snapshot = e.envelope_snapshot(envelope_id="env-1")
    e.record_audit_anchor(anchor("a-4", envelope_id="env-1"))
    assert (snapshot.envelope_id, snapshot.anchor_count()) == ("env-1", 2)
    assert [a.anchor_id for a in snapshot.anchors()] == ["a-1", "a-3"]
    assert snapshot.anchors() is not snapshot.anchors()
    assert snapshot.snapshot_taken_at.endswith("+00:00")
    assert repr(snapshot) == 'ZarnEnvelopeSnapshot(envelope_id="env-1", anchor_count=2)'
    assert [a.anchor_id for a in e.envelope_snapshot("").anchors()] == ["a-2"]
    unknown = e.envelope_snapshot('no "such"\tid')
    assert (unknown.anchor_count(), unknown.anchors()) == (0, [])
    assert repr(unknown) == 'ZarnEnvelopeSnapshot(envelope_id="no \\"such\\"\\tid", anchor_count=0)'
    with pytest.raises(TypeError):
        native.ZarnEnvelopeSnapshot()
