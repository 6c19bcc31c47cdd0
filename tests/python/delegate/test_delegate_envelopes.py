"""Constraint envelopes from Python: the trust protocol's envelope, the role and task
envelopes, the delegate constraint envelope proven against its parent, and the multi-role
effective envelope with its output-only snapshot."""

import json

import pytest

import verided._verided as native

from delegate_envelope_docs import DATA_ACCESS, OPERATIONAL, address, envelope, role_envelope, task_envelope, wider

ENVELOPE_REPR = (
    'ConstraintEnvelope { envelope_id: 550e8400-e29b-41d4-a716-446655440000, version: "1", '
    'issued_at: 2025-01-01T00:00:00Z, expires_at: None, issuer: "root", '
    'subject: Subject { subject_type: Agent, id: "agent-1", name: None }, '
    'dimensions: Dimensions { financial: Some(FinancialConstraints { max_transaction_cents: 1000, '
    'max_cumulative_cents: 5000, cumulative_period: Some("daily"), approval_threshold_cents: 500, '
    'allowed_currencies: ["USD"], spending_allowed: true, transaction_value: None }), operational: None, '
    'temporal: None, data_access: None, communication: None }, chain_ref: None, context: None, '
    'reasoning_trace: None, signed_by: None, signed_at: None, signature: None, gradient_thresholds: None, '
    'posture_ceiling: None }')
ADDRESS_REPR = ("Address { segments: [AddressSegment { node_type: Department, sequence: 1 }, "
                "AddressSegment { node_type: Role, sequence: 1 }] }")

# class, group, dict read, dict written
FACES = [
    ("DelegateZarnConstraintEnvelope", "governance", envelope(), envelope()),
    ("DelegateRoleEnvelope", "governance", role_envelope(), role_envelope()),
    ("DelegateTaskEnvelope", "governance", task_envelope(), task_envelope()),
    ("DelegateConstraintEnvelope", "spine", {"parent": envelope(), "child": envelope()}, {"inner": envelope()}),
]


@pytest.mark.parametrize("name,group,read,written", FACES, ids=[f[0] for f in FACES])
def test_common_face(name, group, read, written):
    cls = getattr(native, name)
    assert (cls.__module__, cls.__qualname__) == ("builtins", name)
    with pytest.raises(TypeError):
        cls()
    record = {"DelegateZarnConstraintEnvelope": "ConstraintEnvelope"}.get(name, name[len("Delegate"):])
    if group == "spine":
        record = name
        assert cls.__doc__ == f"Python wrapper for the Delegate spine `{record}` value type."
    else:
        assert cls.__doc__ == f"Python wrapper for the ZARN governance `{record}` value type (S2b trust-check input)."
    value = cls.from_dict({**read, "unknown": [[[]]]} if name != "DelegateZarnConstraintEnvelope" else read)
    assert value.to_dict() == written
    assert value.to_json() == json.dumps(written, separators=(",", ":"))
    assert list(value.to_dict()) == list(written)
    assert cls.from_json(" \n" + json.dumps(read) + "\t").to_json() == value.to_json()
    with pytest.raises(ValueError) as bad:
        cls.from_json(json.dumps(read) + "x")
    assert str(bad.value).startswith(f"invalid {name} json: trailing characters at line 1 column")
    with pytest.raises(TypeError):
        cls.from_dict({"envelope_id": {1, 2}})


def test_envelope_repr_is_shared_by_every_class_that_shows_one():
    zarn = native.DelegateZarnConstraintEnvelope.from_dict(envelope())
    assert repr(zarn) == f"DelegateZarnConstraintEnvelope({ENVELOPE_REPR})"
    assert str(zarn) == repr(zarn)
    pair = native.DelegateConstraintEnvelope.from_dict({"parent": envelope(), "child": envelope()})
    assert repr(pair) == f"DelegateConstraintEnvelope(DelegateConstraintEnvelope {{ inner: {ENVELOPE_REPR} }})"
    role = native.DelegateRoleEnvelope.from_dict(role_envelope())
    assert repr(role) == (f"DelegateRoleEnvelope(RoleEnvelope {{ role_address: {ADDRESS_REPR}, envelope: "
                          f"{ENVELOPE_REPR}, set_by: {ADDRESS_REPR}, version: 1, created_at: 2025-01-15T10:30:00Z, "
                          f"modified_at: 2025-01-15T10:30:00.250Z, allow_bridge: false }})")
    task = native.DelegateTaskEnvelope.from_dict(task_envelope())
    assert repr(task) == (f'DelegateTaskEnvelope(TaskEnvelope {{ task_id: "t-1", role_address: {ADDRESS_REPR}, '
                          f"envelope: {ENVELOPE_REPR}, expires_at: 2030-01-01T00:00:00Z, "
                          f"created_by: {ADDRESS_REPR} }})")


def test_envelope_repr_of_every_part():
    doc = envelope(operational=OPERATIONAL, data_access=DATA_ACCESS, temporal={
        "operating_hours": {"timezone": "UTC", "windows": [{"day_of_week": None, "start_time": "09:00",
                                                            "end_time": "17:00"}]},
        "max_duration_seconds": None, "rate_limits": [{"operation": "pay", "max_count": 5, "window_seconds": 60}],
        "blackout_periods": [], "circuit_window_seconds": 1.5})
    doc.update(signature=[1, 255], posture_ceiling="autonomous", signed_by="me", expires_at="2026-01-01T00:00:00Z",
               gradient_thresholds={"auto_approve": 0.25, "flag": 0.5, "hold": 0.75},
               reasoning_trace={"decision": "d", "rationale": "r\n", "confidentiality": "TopSecret",
                                "evidence": [{"evidence_type": "doc", "reference": "x"}], "confidence_bps": 9000,
                                "timestamp": "2025-01-01T00:00:00.120Z"})
    text = repr(native.DelegateZarnConstraintEnvelope.from_dict(doc))
    for part in [
            'expires_at: Some(2026-01-01T00:00:00Z)',
            'operational: Some(OperationalConstraints { allowed_operations: ["read", "write"], denied_operations: [], '
            'resource_limits: {"cpu": 4}, max_concurrent_operations: Some(3), require_approval_for: [] })',
            'temporal: Some(TemporalConstraints { operating_hours: Some(OperatingHours { timezone: "UTC", windows: '
            '[TimeWindow { day_of_week: None, start_time: "09:00", end_time: "17:00" }] }), max_duration_seconds: None, '
            'rate_limits: [RateLimit { operation: "pay", max_count: 5, window_seconds: 60 }], blackout_periods: [], '
            'circuit_failure_threshold: None, circuit_window_seconds: Some(1.5), circuit_cooldown_seconds: None })',
            'data_access: Some(DataAccessConstraints { data_classifications: [Public, Secret], pii_handling: Forbidden, '
            'allowed_data_sources: [], denied_data_sources: ["hr"], max_data_retention_days: None })',
            'reasoning_trace: Some(ReasoningTrace { decision: "d", rationale: "r\\n", confidentiality: TopSecret, '
            'alternatives_considered: [], evidence: [EvidenceReference { evidence_type: "doc", reference: "x", '
            'summary: None }], methodology: None, confidence_bps: 9000, timestamp: 2025-01-01T00:00:00.120Z })',
            'signed_by: Some("me"), signed_at: None, signature: Some([1, 255])',
            'gradient_thresholds: Some(GradientThresholds { auto_approve: 0.25, flag: 0.5, hold: 0.75, '
            'confidence_threshold: None })',
            'posture_ceiling: Some(ContinuousInsight) }']:
        assert part in text


def _fin(**changes):
    doc = envelope()
    doc["dimensions"]["financial"].update(changes)
    return doc


HOURS_WITHOUT_WINDOWS = envelope(temporal={"operating_hours": {"timezone": "UTC"}, "rate_limits": [],
                                           "blackout_periods": []})

# A faulty envelope dict, and the start of the reader's description.
ENVELOPE_FAULTS = [
    ({**envelope(), "extra": 1},
     "unknown field `extra`, expected one of `envelope_id`, `version`, `issued_at`, `expires_at`, `issuer`, "
     "`subject`, `dimensions`, `chain_ref`, `context`, `reasoning_trace`, `signed_by`, `signed_at`, `signature`, "
     "`gradient_thresholds`, `posture_ceiling`"),
    (_fin(extra=1), "unknown field `extra`, expected one of `max_transaction_cents`"),
    (HOURS_WITHOUT_WINDOWS, "missing field `windows`"),
    ({**envelope(), "posture_ceiling": "Autonomous"}, "unknown variant `Autonomous`"),
    ({**envelope(), "envelope_id": "not-a-uuid"}, "UUID parsing failed: "),
    (_fin(max_transaction_cents=-1), "invalid value: integer `-1`"),
    ({**envelope(), "issued_at": "yesterday"}, ""),
    ({**envelope(), "gradient_thresholds": {"auto_approve": 0.9, "flag": 0.5, "hold": 0.1}}, ""),
]


@pytest.mark.parametrize("doc,description", ENVELOPE_FAULTS)
def test_envelope_reader_faults(doc, description):
    with pytest.raises(ValueError) as bad:
        native.DelegateZarnConstraintEnvelope.from_dict(doc)
    assert str(bad.value).startswith(f"invalid DelegateZarnConstraintEnvelope dict: {description}")


def test_envelope_reader_leniencies():
    doc = envelope()
    doc["subject"]["extra"] = 1
    doc["dimensions"]["extra"] = [1]
    doc["posture_ceiling"] = "autonomous"
    written = native.DelegateZarnConstraintEnvelope.from_dict(doc).to_dict()
    assert written["posture_ceiling"] == "continuous_insight"
    assert "extra" not in written["subject"] and "extra" not in written["dimensions"]
    upper = native.DelegateZarnConstraintEnvelope.from_dict({**envelope(), "envelope_id": "{550E8400-E29B-41D4-A716-446655440000}"})
    assert upper.to_dict()["envelope_id"] == "550e8400-e29b-41d4-a716-446655440000"
    as_array = native.DelegateZarnConstraintEnvelope.from_dict(list(envelope().values()))
    assert as_array.to_json() == native.DelegateZarnConstraintEnvelope.from_dict(envelope()).to_json()
    with pytest.raises(ValueError) as bad:
        native.DelegateZarnConstraintEnvelope.from_dict(list(envelope().values())[:3])
    assert "invalid length 3, expected struct ConstraintEnvelope with 15 elements" in str(bad.value)


def test_delegate_constraint_envelope_is_the_proven_child():
    cls = native.DelegateConstraintEnvelope
    child = _fin(max_transaction_cents=10)
    proven = cls.from_dict({"parent": envelope(), "child": child})
    assert proven.to_dict() == {"inner": child}
    assert cls.from_dict([envelope(), child]).to_json() == proven.to_json()
    # Only a pair can make one: its own written form does not read back.
    for again in (lambda: cls.from_dict(proven.to_dict()), lambda: cls.from_json(proven.to_json())):
        with pytest.raises(ValueError, match="missing field `parent`"):
            again()
    with pytest.raises(ValueError) as bad:
        cls.from_dict({"parent": envelope(), "child": _fin(max_transaction_cents=2000)})
    assert str(bad.value).startswith("invalid DelegateConstraintEnvelope dict: financial widening: ")
    with pytest.raises(ValueError, match=r"^invalid DelegateConstraintEnvelope json: financial widening: "):
        cls.from_json(json.dumps({"parent": envelope(), "child": _fin(spending_allowed=True, allowed_currencies=[])}))
    with pytest.raises(ValueError, match=r"^invalid DelegateConstraintEnvelope dict: dimension removed \(widening\): "
                                         "the parent constrains financial and the child leaves it out"):
        cls.from_dict({"parent": envelope(), "child": envelope(financial=None)})
    with pytest.raises(ValueError, match="invalid length 1, expected struct DelegateConstraintEnvelopeWire with 2"):
        cls.from_dict([envelope()])


def test_role_and_task_envelope_records():
    # The governance codec reads these too: an unknown member is passed over at any depth.
    deep = json.dumps(role_envelope())[:-1] + ', "junk": ' + "[" * 100_000 + "]" * 100_000 + "}"
    assert native.DelegateRoleEnvelope.from_json(deep).to_dict() == role_envelope()
    role = role_envelope()
    del role["allow_bridge"]
    assert native.DelegateRoleEnvelope.from_dict(role).to_dict()["allow_bridge"] is False
    del role["modified_at"]
    with pytest.raises(ValueError, match="^invalid DelegateRoleEnvelope dict: missing field `modified_at`"):
        native.DelegateRoleEnvelope.from_dict(role)
    offset = role_envelope(created_at="2025-01-15T12:30:00+02:00")
    assert native.DelegateRoleEnvelope.from_dict(offset).to_dict()["created_at"] == "2025-01-15T10:30:00Z"
    zero = role_envelope(set_by={"segments": [{"node_type": "Role", "sequence": 0}]})
    with pytest.raises(ValueError, match="invalid sequence number '0': must be >= 1"):
        native.DelegateRoleEnvelope.from_dict(zero)
    dangling = role_envelope(role_address={"segments": [{"node_type": "Department", "sequence": 1},
                                                        {"node_type": "Team", "sequence": 1}]})
    with pytest.raises(ValueError, match="^invalid DelegateRoleEnvelope dict: "):
        native.DelegateRoleEnvelope.from_dict(dangling)


@pytest.mark.parametrize("key", ["task_id", "role_address", "envelope", "expires_at", "created_by"])
def test_task_envelope_needs_every_key(key):
    doc = task_envelope()
    del doc[key]
    with pytest.raises(ValueError, match=f"^invalid DelegateTaskEnvelope dict: missing field `{key}`"):
        native.DelegateTaskEnvelope.from_dict(doc)


# ---- the multi-role effective envelope ----

def roles(*docs):
    return [native.DelegateRoleEnvelope.from_dict(d) for d in docs]


def effective(role_docs, task=None):
    return native.delegate_effective_multi_role_envelope(
        roles(*role_docs), None if task is None else native.DelegateTaskEnvelope.from_dict(task))


def test_one_role_gives_its_own_constraints():
    snapshot = effective([role_envelope()])
    assert json.loads(snapshot.envelope_to_json())["dimensions"] == envelope()["dimensions"]
    assert snapshot.chain() == ["D1-R1"]
    assert repr(snapshot) == f'DelegateEffectiveEnvelopeSnapshot(chain_len=1, computed_at="{snapshot.computed_at()}")'
    assert snapshot.computed_at().endswith("+00:00")
    whole = json.loads(snapshot.to_json())
    assert list(whole) == ["envelope", "chain", "version_hash", "computed_at"]
    assert whole["chain"] == [address("D1-R1")]
    assert bytes(whole["version_hash"]).hex() == snapshot.version_hash_hex()
    assert whole["computed_at"].endswith("Z")
    assert whole["envelope"] == json.loads(snapshot.envelope_to_json())
    assert snapshot.to_json() == json.dumps(whole, separators=(",", ":"), ensure_ascii=False)


def test_chain_intersects_and_hashes_its_versions():
    root = role_envelope("D1-R1", version=1)
    leaf = role_envelope("D1-R1-R2", env=_fin(max_transaction_cents=10), version=7)
    first, second = effective([root, leaf]), effective([root, leaf])
    assert first.chain() == ["D1-R1", "D1-R1-R2"] and len(first.chain()) == 2
    assert json.loads(first.envelope_to_json())["dimensions"]["financial"]["max_transaction_cents"] == 10
    assert first.version_hash_hex() == second.version_hash_hex()
    assert len(first.version_hash_hex()) == 64
    assert first.version_hash_hex() != effective([root]).version_hash_hex()
    # Reordering never unites: the tighter constraint still wins.
    assert json.loads(effective([leaf, root]).envelope_to_json())["dimensions"]["financial"][
        "max_transaction_cents"] == 10


def test_task_may_only_tighten():
    role = role_envelope()
    same = effective([role], task_envelope())
    assert json.loads(same.envelope_to_json())["dimensions"] == envelope()["dimensions"]
    with pytest.raises(native.DelegateEnvelopeError) as bad:
        effective([role], task_envelope(env=_fin(max_transaction_cents=5000)))
    assert str(bad.value).startswith("effective envelope computation failed: monotonic tightening violation: "
                                     "task envelope widens role envelope: financial widening: ")


def test_empty_chain_is_a_deny():
    with pytest.raises(native.DelegateEnvelopeError) as bad:
        native.delegate_effective_multi_role_envelope([])
    assert str(bad.value) == ("effective envelope computation failed: missing ancestor envelope: empty envelope "
                              "chain — cannot compute effective envelope")
    assert isinstance(bad.value, native.DelegateError)


def test_argument_types():
    role = native.DelegateRoleEnvelope.from_dict(role_envelope())
    task = native.DelegateTaskEnvelope.from_dict(task_envelope())
    for call, argument in [(lambda: native.delegate_effective_multi_role_envelope([task]), "roles"),
                           (lambda: native.delegate_effective_multi_role_envelope("abc"), "roles"),
                           (lambda: native.delegate_effective_multi_role_envelope(5), "roles"),
                           (lambda: native.delegate_effective_multi_role_envelope([role], role), "task")]:
        with pytest.raises(TypeError) as bad:
            call()
        assert bad.value.__notes__ == [f"while processing '{argument}'"]
    assert native.delegate_effective_multi_role_envelope(roles=(role,), task=task).chain() == ["D1-R1"]
    snapshot_cls = native.DelegateEffectiveEnvelopeSnapshot
    with pytest.raises(TypeError):
        snapshot_cls()
    assert not hasattr(snapshot_cls, "from_json") and not hasattr(snapshot_cls, "from_dict")
