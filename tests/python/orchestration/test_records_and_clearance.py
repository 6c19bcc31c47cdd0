"""Audit trail, accountability and clearance from Python: event kinds, appends and queries,
D/T/R address checks, outcomes and records, clearances that only rise."""

import uuid

import pytest

from verided._verided import (OrchAccountabilityOutcome, OrchAccountabilityRecord, OrchAccountabilityTracker,
                              OrchAuditEventType, OrchAuditRecord, OrchAuditTrail, OrchClearanceEnforcer)

KINDS = ["agent_spawned", "agent_terminated", "plan_created", "plan_modified", "cascade_triggered", "bypass_approved",
         "bypass_rejected", "escalation_raised", "clearance_violation", "dereliction_detected", "budget_warning",
         "governance_decision"]


def id_forms(agent):
    return [agent, agent.upper(), "{" + agent + "}", f"urn:uuid:{agent}", agent.replace("-", "")]


def test_audit_event_types():
    for kind in KINDS:
        t = OrchAuditEventType(kind)
        assert (t.name, repr(t)) == (kind, f"OrchAuditEventType('{kind}')")
    for text in ["Agent_Spawned", " agent_spawned", "unknown"]:
        with pytest.raises(ValueError) as caught:
            OrchAuditEventType(text)
        assert str(caught.value) == f"unknown audit event type: '{text}'"
    assert OrchAuditEventType("plan_created") != OrchAuditEventType("plan_created")


def test_audit_trail_appends_and_queries():
    trail = OrchAuditTrail()
    assert (trail.len(), trail.is_empty(), trail.records(), repr(trail)) == (0, True, [], "OrchAuditTrail(records=0)")
    plain = trail.record(OrchAuditEventType("plan_created"), "plan made")
    assert isinstance(plain, OrchAuditRecord)
    assert (plain.agent_id, plain.reasoning_trace_id, plain.context, plain.action) == (None, None, "{}", "plan made")
    assert plain.timestamp.endswith("+00:00") and len(plain.id) == 36
    assert repr(plain) == f"OrchAuditRecord(id={plain.id}, action='plan made')"
    agent = str(uuid.uuid4())
    sorted_ctx = trail.record(OrchAuditEventType("agent_spawned"), "spawn", '{"b": 1, "a": [true, null]}',
                              "{" + agent.upper() + "}")
    assert (sorted_ctx.context, sorted_ctx.agent_id) == ('{"a":[true,null],"b":1}', agent)
    for ctx, text in [("[1, 2]", "[1,2]"), ("7", "7"), ("null", "null")]:
        assert trail.record(OrchAuditEventType("plan_modified"), "x", ctx, agent).context == text
    snapshot = trail.records()
    assert len(snapshot) == trail.len() == 5
    for form in id_forms(agent):
        assert len(trail.records_for_agent(form)) == 4
    assert trail.records_for_agent(str(uuid.uuid4())) == []
    with pytest.raises(ValueError, match="^invalid UUID: "):
        trail.records_for_agent("agent-1")
    # A bad id beats bad JSON, and a refusal leaves the trail as it was.
    with pytest.raises(ValueError, match="^invalid UUID: "):
        trail.record(OrchAuditEventType("plan_created"), "x", "{nope", "bad")
    with pytest.raises(ValueError, match="^invalid JSON: "):
        trail.record(OrchAuditEventType("plan_created"), "x", "{nope")
    with pytest.raises(TypeError):
        trail.record(OrchAuditEventType("plan_created"), "x", None)
    with pytest.raises(TypeError, match="OrchAuditEventType") as caught:
        trail.record("plan_created", "x")
    assert "while processing 'event_type'" in "".join(caught.value.__notes__)
    assert trail.len() == 5 and len(snapshot) == 5
    snapshot.clear()
    assert trail.len() == 5


def test_accountability_outcomes_and_records():
    for variant in ["success", "failure", "escalated", "cascaded"]:
        assert repr(OrchAccountabilityOutcome(variant, "d")) == f"OrchAccountabilityOutcome('{variant}')"
        assert OrchAccountabilityOutcome(variant).variant == variant
    for text in ["Success", " success"]:
        with pytest.raises(ValueError) as caught:
            OrchAccountabilityOutcome(text)
        assert str(caught.value) == f"unknown outcome: '{text}'"
    with pytest.raises(TypeError):
        OrchAccountabilityRecord()


@pytest.mark.parametrize("address, ok", [
    ("R1", True), ("R1-R2", True), ("D1-R1", True), ("D1-T1-R1", True), ("D1-T2-T3-R4", True),
    ("D1-R1-D2-R1", True), ("D1-R1-T1-R1", True), ("d1-r1", True), ("D0-R00", True), ("D\u0661-R1", True),
    ("D1", False), ("T1-R1", False), ("D1-R1-T1", False), ("D1-R", False), (" D1-R1", False),
])
def test_address_rule(address, ok):
    tracker = OrchAccountabilityTracker()
    agent = str(uuid.uuid4())
    if ok:
        tracker.assign(address, agent)
        assert tracker.lookup(address) == [agent]
    else:
        with pytest.raises(ValueError) as caught:
            tracker.assign(address, agent)
        assert str(caught.value) == (f"governance violation: invalid D/T/R address format: '{address}'. "
                                     "Expected ZARN pattern like D1-R1 or D1-T1-R1")
        assert tracker.assignment_count() == 0


def test_accountability_tracker():
    tracker = OrchAccountabilityTracker()
    assert repr(tracker) == "OrchAccountabilityTracker(records=0, assignments=0)"
    low, high = sorted(str(uuid.uuid4()) for _ in range(2))
    tracker.assign("D1-R1", high.upper())
    tracker.assign("D1-R1", "{" + low + "}")
    tracker.assign("D1-R1", high)
    assert tracker.lookup("D1-R1") == [low, high] and tracker.assignment_count() == 1
    tracker.assign("d1-r1", low)
    assert tracker.lookup("d1-r1") == [low] and tracker.assignment_count() == 2
    assert tracker.lookup("") == [] and tracker.lookup("D9-R9") == []
    with pytest.raises(ValueError) as caught:
        tracker.assign("", low)
    assert str(caught.value) == "governance violation: address must not be empty"
    with pytest.raises(ValueError, match="^invalid UUID: "):
        tracker.assign("", "nope")
    assert tracker.unassign("D9-R9", low) is False
    assert tracker.unassign("d1-r1", high) is False
    assert tracker.unassign("d1-r1", low) is True and tracker.assignment_count() == 1

    ok = OrchAccountabilityOutcome("success")
    tracker.record_action("D1-R1", low, "deploy", ok)
    tracker.record_outcome(low, OrchAccountabilityOutcome("failure", "broke"), "d1-r1", "rollback")
    with pytest.raises(ValueError):
        tracker.record_action("D1", low, "x", ok)
    with pytest.raises(TypeError, match="outcome"):
        tracker.record_action("D1-R1", low, "x", "success")
    assert tracker.record_count() == 2
    records = tracker.records_for_agent(low.upper())
    assert [(r.address, r.agent_id, r.action) for r in records] == [("D1-R1", low, "deploy"),
                                                                    ("d1-r1", low, "rollback")]
    assert records[0].timestamp.endswith("+00:00")
    assert repr(records[0]) == f"OrchAccountabilityRecord(address='D1-R1', agent={low})"
    assert [r.action for r in tracker.records_for_address("d1-r1")] == ["rollback"]
    assert tracker.records_for_agent(high) == []
    tracker.record_action("D1-R1", high, "later", ok)
    assert len(records) == 2
    assert repr(tracker) == "OrchAccountabilityTracker(records=3, assignments=1)"


def test_clearance_only_rises():
    enforcer = OrchClearanceEnforcer()
    assert (repr(enforcer), enforcer.agent_count()) == ("OrchClearanceEnforcer(agents=0)", 0)
    agent = str(uuid.uuid4())
    assert enforcer.get_clearance(agent) is None
    for level in ["public", "restricted", "confidential", "secret", "top_secret"]:
        assert enforcer.check_access(agent, level) is False
    enforcer.set_clearance(agent, "secret")
    enforcer.set_clearance(agent.upper(), "public")
    assert enforcer.get_clearance(agent) == "Secret"
    assert [enforcer.check_access(agent, lvl) for lvl in ["confidential", "SECRET", "topsecret"]] == [
        True, True, False]
    enforcer.set_clearance(agent, "TOP_SECRET")
    assert enforcer.get_clearance(agent) == "TopSecret"
    enforcer.set_clearance(agent, enforcer.get_clearance(agent))  # the printed name reads back
    other = str(uuid.uuid4())
    enforcer.set_clearance(other, "Confidential")
    assert [enforcer.check_access(other, lvl) for lvl in ["restricted", "confidential", "secret"]] == [
        True, True, False]
    for bad in ["top secret", " public", "TopSecret!"]:
        with pytest.raises(ValueError) as caught:
            enforcer.set_clearance(agent, bad)
        assert str(caught.value) == f"unknown clearance level: '{bad}'"
    with pytest.raises(ValueError, match="unknown clearance level"):
        enforcer.check_access(str(uuid.uuid4()), "nope")
    assert repr(enforcer) == "OrchClearanceEnforcer(agents=2)"
