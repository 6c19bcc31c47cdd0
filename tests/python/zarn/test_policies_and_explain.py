"""Knowledge-sharing policies from and to JSON, and access explained step by step."""

import json

import pytest

import verided._verided as native

from zarn_support import engine, segments


def policy(id="p1", source="D2-R1", target="D1-R1", **extra):
    doc = {"id": id, "source_unit_address": segments(source), "target_unit_address": segments(target),
           "max_classification": "TopSecret", "is_active": True}
    doc.update(extra)
    return json.dumps(doc)


def test_policies_round_trip_in_id_order():
    e = engine()
    assert e.get_ksps() == "[]"
    e.create_ksp(policy("p2"))
    e.create_ksp(policy("p1", shared_types=["b", "a", "b"], shared_classifications=["Secret", "public"],
                        min_clearance="secret", min_authority_level="autonomous",
                        conditions={"time_window": {"not_before": "2026-01-01T00:00:00.500+01:00",
                                                    "not_after": None}},
                        expires_at="2030-01-01T00:00:00Z", created_by="admin", extra_key=1))
    text = e.get_ksps()
    assert " " not in text
    written = json.loads(text)
    assert [p["id"] for p in written] == ["p1", "p2"]
    assert list(written[0]) == ["id", "source_unit_address", "target_unit_address", "max_classification",
                                "is_active", "expires_at", "created_by", "shared_types",
                                "shared_classifications", "min_clearance", "min_authority_level", "conditions"]
    assert written[0]["max_classification"] == "top_secret"
    assert written[0]["shared_types"] == ["a", "b"]
    assert written[0]["shared_classifications"] == ["public", "secret"]
    assert written[0]["min_authority_level"] == "continuous_insight"
    assert written[0]["conditions"] == {"time_window": {"not_before": "2025-12-31T23:00:00.500Z", "not_after": None}}
    assert written[1] == {"id": "p2", "source_unit_address": segments("D2-R1"),
                          "target_unit_address": segments("D1-R1"), "max_classification": "top_secret",
                          "is_active": True, "expires_at": None, "created_by": None}
    # What is written reads back unchanged.
    again = engine()
    for element in written:
        again.create_ksp(json.dumps(element))
    assert again.get_ksps() == text
    e.create_ksp(policy("p2", is_active=False))
    assert json.loads(e.get_ksps())[1]["is_active"] is False


@pytest.mark.parametrize("text, message", [
    (policy(source="D9-R1"), "role not found: 'no nodes found under source address 'D9-R1''"),
    (policy(source="D9-R1", target="D8-R1"), "role not found: 'no nodes found under source address 'D9-R1''"),
    (policy(target="D8-R1"), "role not found: 'no nodes found under target address 'D8-R1''"),
])
def test_policy_units_must_hold_nodes(text, message):
    e = engine()
    with pytest.raises(RuntimeError) as info:
        e.create_ksp(text)
    assert str(info.value) == message
    assert e.get_ksps() == "[]"


@pytest.mark.parametrize("text", [
    json.dumps({"id": "p", "source_unit_address": segments("D1-R1"), "target_unit_address": segments("D1-R1"),
                "max_classification": "public"}),
    policy(max_classification="ultra"),
    policy() + " x",
    '{"id": "p", "id": "q"}',
    "id: p",
])
def test_policy_json_refusals(text):
    with pytest.raises(ValueError) as info:
        engine().create_ksp(text)
    assert str(info.value).startswith("invalid KSP JSON: ")
    assert " at line " in str(info.value)


def test_missing_field_is_named():
    with pytest.raises(ValueError) as info:
        engine().create_ksp(json.dumps({"id": "p", "source_unit_address": segments("D1-R1"),
                                        "target_unit_address": segments("D1-R1"), "max_classification": "public"}))
    assert "missing field `is_active`" in str(info.value)


def item(classification="public", org="acme"):
    return native.ZarnKnowledgeItem("doc", "D1-R1", classification, None, org)


def test_explain_unknown_role_is_one_denied_step():
    explained = engine().explain_access("nobody", item(), "supervised")
    assert (explained.allowed, explained.reason) == (False, "role not found: 'nobody' \u2014 default deny")
    [step] = explained.steps
    assert (step.step, step.name, step.result, step.reason) == (0, "preconditions", "deny", "role not found: 'nobody'")
    assert repr(explained) == "ZarnExplainedAccessDecision(allowed=false, steps=1)"


def test_explain_public_item_and_fresh_copies():
    e = engine()
    explained = e.explain_access("dev", item(), "supervised")
    assert explained.allowed and explained.decision.access_path == "1: public"
    assert [(s.step, s.result) for s in explained.steps] == [(0, "pass"), (1, "allow")]
    assert repr(explained.steps[1]) == "ZarnExplainStep(step=1, name='Public Shortcut', result='allow')"
    steps = explained.steps
    steps.clear()
    assert len(explained.steps) == 2 and explained.steps[0] is not explained.steps[0]
    assert explained.decision.reason == explained.reason == e.check_access("dev", item(), "supervised").reason


def test_explain_denial_at_the_clearance_gate_and_argument_order():
    e = engine()
    explained = e.explain_access("D1-R1-R2", item("secret"), "delegated")
    assert not explained.allowed and explained.decision.step_reached == 2
    assert [s.step for s in explained.steps] == [0, 1, 2]
    assert explained.steps[-1].result == "deny" and explained.steps[1].result == "skip"
    with pytest.raises(ValueError) as info:
        e.explain_access("dev", item(), "boss")
    assert str(info.value) == "unknown posture level: 'boss'"
    with pytest.raises(TypeError):
        e.explain_access("dev", {"id": "doc"}, "supervised")
