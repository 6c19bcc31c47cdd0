"""AgentInstance, AgentState and ResourceSnapshot: the lifecycle rule over every pair, state
equality by value, parents from any UUID form, the time texts and JSON both ways; AgentSpec
reads back what it was given, by copy."""

import json
import math
import uuid

import pytest

from verided._verided import AgentInstance, AgentSpec, AgentState, ResourceSnapshot

STATES = {
    "Pending": AgentState.pending,
    "Running": AgentState.running,
    "Waiting": AgentState.waiting_child_agent,
    "Completed": lambda: AgentState.completed(1),
    "Failed": lambda: AgentState.failed("x"),
    "Terminated": AgentState.terminated_timeout,
}
ALLOWED = {("Pending", "Running"), ("Pending", "Terminated"), ("Running", "Waiting"), ("Running", "Completed"),
           ("Running", "Failed"), ("Running", "Terminated"), ("Waiting", "Running"), ("Waiting", "Terminated")}


def test_state_rule_over_every_pair():
    for src, make_src in STATES.items():
        for dst, make_dst in STATES.items():
            allowed = (src, dst) in ALLOWED
            assert make_src().can_transition_to(make_dst()) is allowed, (src, dst)
            instance = AgentInstance.from_json(
                json.dumps({**json.loads(AgentInstance("c").to_json()), "state": json.loads(make_src().to_json())}))
            if allowed:
                assert instance.transition_to(make_dst()) is None and instance.state.label == dst
            else:
                with pytest.raises(RuntimeError) as info:
                    instance.transition_to(make_dst())
                assert str(info.value) == f"invalid state transition from {src} to {dst}"
                assert instance.state.label == src


@pytest.mark.parametrize("state,label,terminal,text", [
    (AgentState.pending(), "Pending", False, '"Pending"'),
    (AgentState.waiting_human_approval(), "Waiting", False, '{"Waiting":{"reason":"HumanApproval"}}'),
    (AgentState.waiting_external_resource(), "Waiting", False, '{"Waiting":{"reason":"ExternalResource"}}'),
    (AgentState.waiting_resource_availability(), "Waiting", False, '{"Waiting":{"reason":"ResourceAvailability"}}'),
    (AgentState.completed({"a": [1, "x"]}), "Completed", True, '{"Completed":{"result":{"a":[1,"x"]}}}'),
    (AgentState.failed("boom"), "Failed", True, '{"Failed":{"error":"boom"}}'),
    (AgentState.terminated_cancelled(), "Terminated", True, '{"Terminated":{"reason":"Cancelled"}}'),
    (AgentState.terminated_parent(), "Terminated", True, '{"Terminated":{"reason":"ParentTerminated"}}'),
    (AgentState.terminated_budget_exhausted("financial"), "Terminated", True,
     '{"Terminated":{"reason":{"BudgetExhausted":{"dimension":"financial"}}}}'),
])
def test_state_forms(state, label, terminal, text):
    assert (state.label, state.is_terminal, state.to_json(), repr(state)) == (label, terminal, text, f"AgentState({label})")
    assert AgentState.from_json(text) == state


def test_state_equality_and_conversions():
    assert AgentState.completed(True) != AgentState.completed(1)
    assert AgentState.completed(1) != AgentState.completed(1.0)
    assert AgentState.completed({"a": [1, "x"]}) == AgentState.completed({"a": [1, "x"]})
    assert AgentState.waiting_child_agent() != AgentState.waiting_human_approval()
    assert AgentState.pending() != "Pending" and not (AgentState.pending() == "Pending")
    assert AgentState.completed((1, 2)).to_json() == '{"Completed":{"result":[1,2]}}'
    with pytest.raises(ValueError, match="^the value is NaN or an infinity"):
        AgentState.completed(math.nan)
    with pytest.raises(TypeError):
        AgentState.completed({1: "x"})
    for bad in (lambda: hash(AgentState.pending()), lambda: AgentState.pending() < AgentState.running(), AgentState):
        with pytest.raises(TypeError):
            bad()
    with pytest.raises(ValueError):
        AgentState.from_json('"Completed"')


def test_new_instances():
    a, b = AgentInstance("my-card"), AgentInstance("my-card")
    assert (a.state.label, a.spec_id, a.parent_instance_id, a.effective_max_depth, a.is_terminal) == (
        "Pending", "", None, None, False)
    assert a.instance_id != b.instance_id and uuid.UUID(a.instance_id).version == 4
    assert repr(a) == f"AgentInstance(id={a.instance_id}, card=my-card, state=Pending)"
    s = AgentInstance.from_spec("s1", "card")
    assert (s.spec_id, s.agent_card_name) == ("s1", "card")
    assert json.loads(s.to_json())["active_envelope"] == json.loads(AgentSpec("x", "y").to_json())["envelope"]
    with pytest.raises(TypeError) as info:
        AgentInstance.from_spec("s1", "card", envelope={})
    assert info.value.__notes__ == ["while processing 'envelope'"]
    with pytest.raises(TypeError) as info:
        a.transition_to("Running")
    assert info.value.__notes__ == ["while processing 'new_state'"]


def test_parent_in_any_form():
    instance = AgentInstance("c")
    parent = uuid.uuid4()
    for text in (parent.hex.upper(), str(parent), "{" + str(parent) + "}", "urn:uuid:" + str(parent)):
        instance.set_parent(text)
        assert instance.parent_instance_id == str(parent)
    with pytest.raises(ValueError) as info:
        instance.set_parent("not-a-uuid")
    assert str(info.value).startswith("invalid UUID: ")
    assert instance.parent_instance_id == str(parent)


def test_instance_json_both_ways():
    instance = AgentInstance("card")
    instance.transition_to(AgentState.running())
    text = instance.to_json()
    doc = json.loads(text)
    assert list(doc) == ["instance_id", "agent_card_name", "spec_id", "state", "parent_instance_id", "envelope",
                         "active_envelope", "created_at"]
    assert (doc["parent_instance_id"], doc["envelope"], doc["state"]) == (None, None, "Running")
    assert instance.created_at.endswith("+00:00") and doc["created_at"].endswith("Z")
    assert instance.created_at[:-6] == doc["created_at"][:-1]
    back = AgentInstance.from_json(text)
    assert (back.instance_id, back.agent_card_name, back.state, back.created_at) == (
        instance.instance_id, "card", AgentState.running(), instance.created_at)
    del doc["spec_id"]
    doc["effective_max_depth"] = 3
    assert AgentInstance.from_json(json.dumps(doc)).effective_max_depth == 3
    del doc["created_at"]
    with pytest.raises(ValueError) as info:
        AgentInstance.from_json(json.dumps(doc))
    assert str(info.value).startswith("missing field `created_at`")
    with pytest.raises(ValueError):
        AgentInstance.from_json(text + " x")


def test_resource_snapshot():
    assert repr(ResourceSnapshot()) == "ResourceSnapshot(spent=0.00, actions=0, elapsed=0.0s)"
    s = ResourceSnapshot(financial_spent=12.5, actions_executed=3, elapsed_seconds=1.75, messages_sent=9)
    assert repr(s) == "ResourceSnapshot(spent=12.50, actions=3, elapsed=1.8s)"
    assert (s.financial_spent, s.actions_executed, s.elapsed_seconds, s.messages_sent) == (12.5, 3, 1.75, 9)
    with pytest.raises(OverflowError):
        ResourceSnapshot(messages_sent=-1)
    with pytest.raises(TypeError) as info:
        ResourceSnapshot(financial_spent=None)
    assert info.value.__notes__ == ["while processing 'financial_spent'"]


def test_agent_spec_reads_back_by_copy():
    spec = AgentSpec("w", "Worker")
    assert (spec.description, spec.capabilities, spec.tool_ids, spec.max_children, spec.max_depth,
            spec.max_lifetime_secs, spec.metadata) == ("", [], [], None, None, None, {})
    assert list(json.loads(spec.to_json())) == ["spec_id", "name", "description", "capabilities", "tool_ids",
                                                "envelope"]
    assert repr(AgentSpec("reviewer", "Code Reviewer")) == "AgentSpec(id=reviewer, name=Code Reviewer)"
    full = AgentSpec("r", "R", capabilities=("a", "b"), max_children=1, max_lifetime_secs=0,
                     metadata={"k": (1, 2), "big": 2**64, "role_address": "team/r"})
    assert (full.capabilities, full.max_children, full.max_lifetime_secs) == (["a", "b"], 1, 0.0)
    assert full.metadata == {"big": 2**64, "k": [1, 2], "role_address": "team/r"}
    with pytest.raises(ValueError, match="^field 'metadata.inf' is NaN or an infinity"):
        AgentSpec("r", "R", metadata={"inf": math.inf})
    assert json.loads(full.to_json())["max_lifetime"] == 0.0
    full.capabilities.append("c")
    assert full.capabilities == ["a", "b"]
    with pytest.raises(ValueError) as info:
        AgentSpec("r", "R", max_lifetime_secs=-1)
    assert str(info.value) == (
        "max_lifetime_secs must be a finite, non-negative duration value representable as a Duration (got -1)")
    for kwargs, error in [({"max_children": -1}, OverflowError), ({"max_children": True}, TypeError),
                          ({"max_depth": False}, TypeError), ({"max_lifetime_secs": True}, TypeError),
                          ({"capabilities": "code-review"}, TypeError),
                          ({"metadata": {1: "x"}}, TypeError), ({"metadata": []}, TypeError)]:
        with pytest.raises(error):
            AgentSpec("r", "R", **kwargs)
    doc = json.loads(full.to_json())
    doc["required_context_keys"] = ["in.a"]
    back = AgentSpec.from_json(json.dumps(doc) + " \n")
    assert json.loads(back.to_json())["required_context_keys"] == ["in.a"] and back.metadata == full.metadata
    with pytest.raises(ValueError):
        AgentSpec.from_json(full.to_json() + "x")
