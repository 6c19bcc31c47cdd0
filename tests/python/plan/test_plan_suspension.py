"""SuspensionReason and SuspensionRecord: the four reasons and their tagged forms, the
frontier a record snapshots from a plan, the time texts, and JSON both ways."""

import json
import math

import pytest

from verided._verided import AgentSpec, Plan, PlanNode, SuspensionReason, SuspensionRecord

SPEC = AgentSpec("s1", "worker")

REASONS = [
    (SuspensionReason.human_approval_gate("review_node", "high-risk action"), "human_approval_gate",
     {"held_node": "review_node", "reason": "high-risk action"}),
    (SuspensionReason.circuit_breaker_tripped("cb-1", "fetch"), "circuit_breaker_tripped",
     {"breaker_id": "cb-1", "triggering_node": "fetch"}),
    (SuspensionReason.budget_exceeded("financial", 0.93, "fetch"), "budget_exceeded",
     {"dimension": "financial", "usage_pct": 0.93, "triggering_node": "fetch"}),
    (SuspensionReason.explicit_cancellation("pause", "resume after review"), "explicit_cancellation",
     {"reason": "pause", "resume_hint": "resume after review"}),
]


@pytest.mark.parametrize("reason,kind,fields", REASONS)
def test_reason_forms(reason, kind, fields):
    assert reason.kind == kind and repr(reason) == f"SuspensionReason(kind={kind})"
    text = reason.to_json()
    assert list(json.loads(text)) == ["kind", *fields]
    assert json.loads(text) == {"kind": kind, **fields}
    as_dict = reason.to_dict()
    assert as_dict == {"kind": kind, **fields} and list(as_dict) == sorted(as_dict)
    assert SuspensionReason.from_json(text).to_json() == text


def test_reason_refusals():
    with pytest.raises(ValueError):
        SuspensionReason.from_json('{"kind":"HumanApprovalGate","held_node":"a","reason":"b"}')
    with pytest.raises(ValueError) as info:
        SuspensionReason.from_json('{"kind":"budget_exceeded","dimension":"financial","triggering_node":"a"}')
    assert str(info.value).startswith("missing field `usage_pct`")
    assert SuspensionReason.budget_exceeded("financial", 2, "n").to_dict()["usage_pct"] == 2.0
    # A non-finite usage could not be read back from its own JSON form.
    for bad in (math.nan, math.inf):
        with pytest.raises(ValueError):
            SuspensionReason.budget_exceeded("financial", bad, "n")
    with pytest.raises(TypeError) as info:
        SuspensionReason.human_approval_gate("n", 1)
    assert info.value.__notes__ == ["while processing 'reason'"]
    with pytest.raises(TypeError):
        SuspensionReason()


def plan_with_states(states):
    plan = Plan("p")
    for node_id in states:
        plan.add_node(PlanNode(node_id, SPEC))
    doc = json.loads(plan.to_json())
    for node_id, state in states.items():
        doc["nodes"][node_id]["state"] = state
    return Plan.from_json(json.dumps(doc))


def test_record_snapshots_the_frontier_sorted():
    plan = plan_with_states({"d": "Running", "b": "Ready", "a": "Ready", "c": "Pending", "e": "Pending",
                             "x": {"Completed": {"output": 1}}, "y": {"Skipped": {"reason": "r"}}})
    reason = SuspensionReason.human_approval_gate("d", "risky")
    record = SuspensionRecord.from_plan(reason, plan)
    assert (record.running_nodes, record.ready_nodes, record.pending_nodes) == (["d"], ["a", "b"], ["c", "e"])
    assert repr(record) == "SuspensionRecord(reason=human_approval_gate, running=1, ready=2, pending=2)"
    assert record.resume_context is None and plan.suspension is None and plan.state.label == "Draft"
    record.ready_nodes.append("z")
    assert record.ready_nodes == ["a", "b"]
    assert record.reason is not record.reason and record.reason != record.reason
    empty = SuspensionRecord.from_plan(reason, Plan("q"))
    assert repr(empty) == "SuspensionRecord(reason=human_approval_gate, running=0, ready=0, pending=0)"
    with pytest.raises(TypeError) as info:
        SuspensionRecord.from_plan("reason", plan)
    assert info.value.__notes__ == ["while processing 'reason'"]


def test_record_json_and_time_texts():
    record = SuspensionRecord.from_plan(SuspensionReason.explicit_cancellation("r", "h"), Plan("p"))
    doc = json.loads(record.to_json())
    assert record.suspended_at.endswith("+00:00") and doc["suspended_at"].endswith("Z")
    assert record.suspended_at[:-6] == doc["suspended_at"][:-1]
    del doc["resume_context"]
    back = SuspensionRecord.from_json(json.dumps(doc))
    assert back.resume_context is None and json.loads(back.to_json())["resume_context"] is None
    doc["resume_context"] = {"b": [1, 2], "a": None}
    ctx = SuspensionRecord.from_json(json.dumps(doc)).resume_context
    assert ctx == {"a": None, "b": [1, 2]} and list(ctx) == ["a", "b"]
    with pytest.raises(ValueError) as info:
        SuspensionRecord.from_json("{}")
    assert str(info.value) == "missing field `reason` at line 1 column 2"


def test_plan_reports_its_suspension_record():
    plan = plan_with_states({"a": "Running"})
    record = SuspensionRecord.from_plan(SuspensionReason.circuit_breaker_tripped("cb", "a"), plan)
    doc = json.loads(plan.to_json())
    doc["state"], doc["suspension"] = "Suspended", json.loads(record.to_json())
    suspended = Plan.from_json(json.dumps(doc))
    assert suspended.state.label == "Suspended"
    assert suspended.suspension.to_json() == record.to_json()
    assert suspended.suspension.reason.kind == "circuit_breaker_tripped"
