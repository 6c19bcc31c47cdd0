"""Role and task envelopes: their JSON forms, the classes, and the engine's envelope
store with its tightening rule; effective envelopes and posture defaults."""

import json

import pytest

import verided._verided as native

from zarn_support import engine, envelope, role_envelope, segments, task_envelope


def test_role_envelope_reads_and_writes_its_json_form():
    text = role_envelope("D1-R1", version=2)
    record = native.ZarnRoleEnvelope.from_json(text)
    assert (record.role_address, record.version, record.set_by) == ("D1-R1", 2, "D1-R1")
    assert record.allow_bridge is False
    assert record.created_at == "2025-01-15T10:30:00+00:00"
    assert record.modified_at == "2025-01-15T10:30:00.250+00:00"
    assert repr(record) == "ZarnRoleEnvelope(address='D1-R1', version=2, allow_bridge=false)"
    written = json.loads(record.to_json())
    assert list(written) == ["role_address", "envelope", "set_by", "version", "created_at", "modified_at",
                             "allow_bridge"]
    assert written["created_at"] == "2025-01-15T10:30:00Z"
    assert written["role_address"] == segments("D1-R1")
    assert json.loads(record.envelope_json) == written["envelope"]
    assert native.ZarnRoleEnvelope.from_json(record.to_json()).to_json() == record.to_json()


def test_role_envelope_reader_refusals():
    doc = json.loads(role_envelope("D1-R1"))
    extra = dict(doc, unknown={"nested": [1]})
    assert "unknown" not in native.ZarnRoleEnvelope.from_json(json.dumps(extra)).to_json()
    text_address = dict(doc, role_address="D1-R1")
    with pytest.raises(ValueError):
        native.ZarnRoleEnvelope.from_json(json.dumps(text_address))
    no_version = {k: v for k, v in doc.items() if k != "version"}
    with pytest.raises(ValueError, match=r"^missing field `version` at line 1 column \d+$"):
        native.ZarnRoleEnvelope.from_json(json.dumps(no_version))
    with pytest.raises(ValueError, match="trailing"):
        native.ZarnRoleEnvelope.from_json(json.dumps(doc) + " x")
    with pytest.raises(TypeError):
        native.ZarnRoleEnvelope()


@pytest.mark.parametrize("written", [
    "1970-01-01T00:00:00Z",
    "2262-04-11T23:47:16.854775807Z",
    "2262-04-11T23:47:16.854775808Z",
    "2999-01-01T00:00:00Z",
    "9999-12-31T23:59:59.999999999Z",
])
def test_task_envelope_keeps_far_expiries(written):
    task = native.ZarnTaskEnvelope.from_json(task_envelope("t-1", "D1-R1-R2", expires_at=written))
    assert task.expires_at == written.replace("Z", "+00:00")
    assert json.loads(task.to_json())["expires_at"] == written
    assert native.ZarnTaskEnvelope.from_json(task.to_json()).to_json() == task.to_json()


def test_task_envelope_beyond_year_9999_is_refused():
    with pytest.raises(ValueError, match="^instant is outside the supported range 0000-01-01T00:00:00Z to "
                                         r"9999-12-31T23:59:59\.999999999Z at line 1 column \d+$"):
        native.ZarnTaskEnvelope.from_json(task_envelope("t-1", "D1-R1-R2", expires_at="9999-12-31T23:59:59-00:01"))


def test_task_envelope_and_intersections():
    task = native.ZarnTaskEnvelope.from_json(task_envelope("t-1", "D1-R1-R2"))
    assert (task.task_id, task.role_address, task.created_by) == ("t-1", "D1-R1-R2", "D1-R1")
    assert task.expires_at == "2030-01-01T00:00:00+00:00"
    assert repr(task) == "ZarnTaskEnvelope(task_id='t-1', address='D1-R1-R2', expires_at='2030-01-01T00:00:00+00:00')"
    assert list(json.loads(task.to_json())) == ["task_id", "role_address", "envelope", "expires_at", "created_by"]
    with pytest.raises(ValueError, match="missing field `expires_at`"):
        doc = json.loads(task_envelope("t-1", "D1-R1"))
        del doc["expires_at"]
        native.ZarnTaskEnvelope.from_json(json.dumps(doc))
    role = native.ZarnRoleEnvelope.from_json(role_envelope("D1-R1"))
    mine = json.loads(role.envelope_json)
    both = json.loads(role.intersect(role))
    assert both["envelope_id"] != mine["envelope_id"]
    assert json.loads(task.intersect(task))["envelope_id"] != json.loads(task.envelope_json)["envelope_id"]
    with pytest.raises(TypeError) as info:
        role.intersect(task)
    assert info.value.__notes__ == ["while processing 'other'"]


def test_disjoint_allow_lists_refuse_the_class_intersection():
    a = native.ZarnRoleEnvelope.from_json(role_envelope("D1-R1", envelope(operational={"allowed_operations": ["read"]})))
    b = native.ZarnRoleEnvelope.from_json(role_envelope("D1-R1", envelope(operational={"allowed_operations": ["write"]})))
    with pytest.raises(ValueError, match="operational allow-lists are disjoint"):
        a.intersect(b)


def test_engine_stores_role_envelopes_under_the_tightening_rule():
    e = engine()
    assert e.get_role_envelope("D1-R1") is None
    with pytest.raises(RuntimeError):
        e.get_role_envelope("")
    e.set_role_envelope(role_envelope("D1-R1", envelope(financial={"max_transaction_cents": 1000})))
    stored = e.get_role_envelope("D1-R1")
    assert isinstance(stored, native.ZarnRoleEnvelope) and stored.role_address == "D1-R1"
    # The closest ancestor with an envelope is the one compared against, not the root.
    e.set_role_envelope(role_envelope("D1-R1-T1-R1", envelope(financial={"max_transaction_cents": 500})))
    with pytest.raises(RuntimeError) as info:
        e.set_role_envelope(role_envelope("D1-R1-T1-R1-R2", envelope(financial={"max_transaction_cents": 800})))
    assert str(info.value).startswith(
        "monotonic tightening violation: role D1-R1-T1-R1-R2 widens ancestor D1-R1-T1-R1: ")
    assert e.get_role_envelope("D1-R1-T1-R1-R2") is None
    with pytest.raises(RuntimeError, match=r"^role not found: 'D9-R1'$"):
        e.set_role_envelope(role_envelope("D9-R1"))
    with pytest.raises(ValueError, match=r"^invalid role envelope JSON: "):
        e.set_role_envelope("{")


def test_engine_task_envelopes():
    e = engine()
    e.set_task_envelope(task_envelope("t-1", "D1-R1-R2"))  # no role envelope: nothing to compare against
    e.set_role_envelope(role_envelope("D1-R1-R2", envelope(financial={"max_transaction_cents": 100})))
    with pytest.raises(RuntimeError, match=r"^monotonic tightening violation: task t-2 widens role D1-R1-R2: "):
        e.set_task_envelope(task_envelope("t-2", "D1-R1-R2", envelope(financial={"max_transaction_cents": 200})))
    with pytest.raises(ValueError, match=r"^invalid task envelope JSON: "):
        e.set_task_envelope("[]")
    e.delete_task_envelope("t-1")


def test_unusable_entries_and_thresholds_are_refused():
    e = engine()
    bad_entry = envelope(operational={"denied_operations": ["GET /%61dmin"]})
    with pytest.raises(RuntimeError, match=r"^governance: unusable denied_operations entry: `GET /%61dmin`"):
        e.set_role_envelope(role_envelope("D1-R1", bad_entry))
    thresholds = envelope()
    thresholds["gradient_thresholds"] = {"auto_approve": 0.9, "flag": 0.5, "hold": 0.95}
    # Thresholds that break their rules reach the engine, which refuses them in its own order:
    # after the role lookup and the entries, before anything is stored.
    refused = (r"^governance: envelope gradient_thresholds cannot be compared against: .*auto_approve \(0\.9\) "
               r"must be <= flag \(0\.5\)\. A threshold that is not finite and ordered in \[0\.0, 1\.0\] silently "
               r"disables the escalation it configures\.$")
    with pytest.raises(RuntimeError, match=refused):
        e.set_role_envelope(role_envelope("D1-R1", thresholds))
    with pytest.raises(RuntimeError, match=refused):
        e.set_task_envelope(task_envelope("t-9", "D1-R1", thresholds))
    assert e.get_role_envelope("D1-R1") is None
    with pytest.raises(RuntimeError, match=r"^role not found: 'D9-R1'$"):
        e.set_role_envelope(role_envelope("D9-R1", thresholds))
    both = dict(bad_entry, gradient_thresholds=thresholds["gradient_thresholds"])
    with pytest.raises(RuntimeError, match=r"^governance: unusable denied_operations entry"):
        e.set_role_envelope(role_envelope("D1-R1", both))
    negative = dict(thresholds, gradient_thresholds={"auto_approve": -0.1, "flag": 0.5, "hold": 0.95})
    with pytest.raises(RuntimeError, match=r"^governance: envelope gradient_thresholds cannot be compared against: "):
        e.set_role_envelope(role_envelope("D1-R1", negative))
    # Another fault beside the thresholds is still the reader's.
    broken = json.loads(role_envelope("D1-R1", thresholds))
    del broken["version"]
    with pytest.raises(ValueError, match=r"^invalid role envelope JSON: .*auto_approve"):
        e.set_role_envelope(json.dumps(broken))
    # Thresholds that keep their rules are stored as given.
    fine = dict(thresholds, gradient_thresholds={"auto_approve": 0.2, "flag": 0.5, "hold": 0.9})
    e.set_role_envelope(role_envelope("D1-R1", fine))
    assert json.loads(e.get_role_envelope("D1-R1").to_json())["envelope"]["gradient_thresholds"] == \
        {"auto_approve": 0.2, "flag": 0.5, "hold": 0.9}


def test_effective_envelope_and_its_explanation():
    e = engine()
    e.set_role_envelope(role_envelope("D1-R1", envelope(financial={"max_transaction_cents": 1000})))
    e.set_role_envelope(role_envelope("D1-R1-T1-R1", envelope(financial={"max_transaction_cents": 500})))
    snapshot = e.compute_envelope("D1-R1-T1-R1")
    assert snapshot.chain == ["D1-R1", "D1-R1-T1-R1"]
    assert len(snapshot.version_hash) == 64
    assert repr(snapshot) == f"ZarnEffectiveEnvelopeSnapshot(chain_len=2, hash='{snapshot.version_hash[:8]}')"
    doc = json.loads(snapshot.to_json())
    assert list(doc) == ["envelope", "chain", "version_hash", "computed_at"]
    assert bytes(doc["version_hash"]).hex() == snapshot.version_hash
    assert doc["chain"][0] == segments("D1-R1") and doc["computed_at"].endswith("Z")
    assert e.compute_envelope("D1-R1-T1-R1", None).chain == snapshot.chain
    with pytest.raises(ValueError, match=r"^role_address: D/T/R address must not be empty$"):
        e.compute_envelope("")
    text = e.explain_envelope("D1-R1-T1-R1")
    lines = text.split("\n")
    assert lines[0] == "=== Envelope Explanation for D1-R1-T1-R1 ==="
    assert lines[4] == "[R] CTO D1-R1 (version 1)"
    assert lines[6].startswith("  [R] Lead D1-R1-T1-R1 (version 1)")
    assert "Effective Envelope:" in lines
    assert e.explain_envelope("D1-R1-R2").split("\n")[-1] != ""
    assert engine().explain_envelope("D1-R1").endswith("Effective Envelope: NONE (no envelopes in chain)")
    with pytest.raises(RuntimeError, match=r"^role not found: 'D9-R1'$"):
        e.explain_envelope("D9-R1")


def test_posture_defaults_are_fresh_indented_documents():
    e = engine()
    first, second = e.default_envelope_for_posture("delegated"), e.default_envelope_for_posture("Delegated")
    a, b = json.loads(first), json.loads(second)
    assert first.startswith('{\n  "envelope_id": ')
    assert a["envelope_id"] != b["envelope_id"]
    assert {k: v for k, v in a.items() if k not in ("envelope_id", "issued_at")} == \
        {k: v for k, v in b.items() if k not in ("envelope_id", "issued_at")}
    assert a["dimensions"]["temporal"]["max_duration_seconds"] is None
    assert a["dimensions"]["communication"]["allowed_channels"] == []
    assert json.loads(e.default_envelope_for_posture("pseudo"))["dimensions"]["financial"]["spending_allowed"] is False
    with pytest.raises(ValueError, match=r"^unknown posture level: 'boss'$"):
        e.default_envelope_for_posture("boss")
