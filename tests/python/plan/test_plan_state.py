"""PlanState and PlanEvent: the transition rule, the static constructors and their refusals,
JSON both ways, the event's tagged dict and the registration of the plans-and-context area."""

import pytest

from verided import _verided
from verided._verided import PlanEvent, PlanState

from registration_order import area

STATES = {
    "Draft": PlanState.draft,
    "Validated": PlanState.validated,
    "Executing": PlanState.executing,
    "Completed": lambda: PlanState.completed({}),
    "Failed": lambda: PlanState.failed([]),
    "Suspended": PlanState.suspended,
    "Cancelled": PlanState.cancelled,
}
ALLOWED = {
    ("Draft", "Draft"), ("Draft", "Validated"), ("Validated", "Draft"), ("Validated", "Executing"),
    ("Executing", "Completed"), ("Executing", "Failed"), ("Executing", "Suspended"), ("Executing", "Cancelled"),
    ("Suspended", "Executing"), ("Suspended", "Cancelled"),
}


def test_registration_order_and_bare_names():
    names = area("plan")
    assert len(names) == 28 and names[0] == "PlanGradient" and names[-1] == "PlanState"
    assert [n for n in _verided.__all__ if n in names] == names
    assert all(getattr(_verided, n).__name__ == n for n in names)
    assert PlanState.__name__ == "PlanState" and PlanState.__module__ == "builtins"
    with pytest.raises(TypeError):
        PlanState()
    with pytest.raises(TypeError):
        PlanEvent()


def test_transition_rule_over_every_pair():
    for src, make_src in STATES.items():
        for dst, make_dst in STATES.items():
            assert make_src().can_transition_to(make_dst()) is ((src, dst) in ALLOWED), (src, dst)
    with pytest.raises(TypeError) as info:
        PlanState.draft().can_transition_to("Draft")
    assert info.value.__notes__ == ["while processing 'target'"]


@pytest.mark.parametrize("label,terminal", [
    ("Draft", False), ("Validated", False), ("Executing", False), ("Completed", True),
    ("Failed", True), ("Suspended", False), ("Cancelled", True)])
def test_labels_terminal_repr_and_json_round_trip(label, terminal):
    state = STATES[label]()
    assert (state.label, state.is_terminal, repr(state), str(state)) == (
        label, terminal, f"PlanState({label})", f"PlanState({label})")
    assert PlanState.from_json(state.to_json()).label == label


def test_completed_converts_values_and_refuses_non_dicts():
    state = PlanState.completed({"tuple": (1, 2), "big": 2**62 + 1, "nested": {"r": [42, None]}})
    assert sorted(PlanState.from_json(state.to_json()).to_json()) == sorted(state.to_json())
    assert '"tuple":[1,2]' in state.to_json() and '"big":4611686018427387905' in state.to_json()
    assert '"nested":{"r":[42,null]}' in state.to_json()
    # What JSON cannot carry is refused naming the field, never written as its str() or null.
    with pytest.raises(TypeError, match="^field 'set' is of Python type 'set'"):
        PlanState.completed({"set": {1, 2}})
    with pytest.raises(ValueError, match="^field 'nan' is NaN or an infinity"):
        PlanState.completed({"nan": float("nan")})
    with pytest.raises(TypeError, match="^results must be a dict$"):
        PlanState.completed([("a", 1)])
    with pytest.raises(TypeError):
        PlanState.completed({1: "x"})
    assert PlanState.failed(["b", "a"]).to_json() == '{"Failed":{"failed_nodes":["b","a"]}}'
    with pytest.raises(TypeError) as info:
        PlanState.failed("ab")
    assert str(info.value) == "Can't extract `str` to `Vec`"
    assert info.value.__notes__ == ["while processing 'failed_nodes'"]


@pytest.mark.parametrize("text,message", [
    ('"Nowhere"', None),
    ('{"Failed":{}}', "missing field `failed_nodes`"),
    ('{"Failed":{"failed_nodes":[],"failed_nodes":[]}}', "duplicate field `failed_nodes`"),
    ('"Draft" x', "trailing characters"),
])
def test_state_reader_refusals(text, message):
    with pytest.raises(ValueError) as info:
        PlanState.from_json(text)
    if message:
        assert str(info.value).startswith(message + " at line 1 column ")


UUID = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"
EVENTS = [
    ('{"NodeReady":{"node_id":"n"}}', "NodeReady", False, {"NodeReady": {"node_id": "n"}}),
    ('{"NodeStarted":{"node_id":"n","instance_id":"%s"}}' % UUID.upper(), "NodeStarted", False,
     {"NodeStarted": {"instance_id": UUID, "node_id": "n"}}),
    ('{"NodeHeld":{"node_id":"n","reason":"r","zone":"Held"}}', "NodeHeld", True,
     {"NodeHeld": {"node_id": "n", "reason": "r", "zone": "Held"}}),
    ('{"NodeBudgetUndetermined":{"node_id":"n"}}', "NodeBudgetUndetermined", True,
     {"NodeBudgetUndetermined": {"node_id": "n"}}),
    ('{"NodeBlocked":{"node_id":"n","dimension":"d","detail":"x"}}', "NodeBlocked", True,
     {"NodeBlocked": {"detail": "x", "dimension": "d", "node_id": "n"}}),
    ('{"PlanFailed":{"failed_nodes":["a"],"reason":"r"}}', "PlanFailed", True,
     {"PlanFailed": {"failed_nodes": ["a"], "reason": "r"}}),
    ('{"NodeRetrying":{"node_id":"n","attempt":1,"max_attempts":3}}', "NodeRetrying", False,
     {"NodeRetrying": {"attempt": 1, "max_attempts": 3, "node_id": "n"}}),
    ('"PlanResumed"', "PlanResumed", False, "PlanResumed"),
    ('{"EnvelopeWarning":{"node_id":"n","dimension":"financial","usage_pct":0.5,"zone":"Flagged"}}',
     "EnvelopeWarning", False,
     {"EnvelopeWarning": {"dimension": "financial", "node_id": "n", "usage_pct": 0.5, "zone": "Flagged"}}),
    ('{"ModificationApplied":{"modification_type":"add","timestamp":"2024-01-02T03:04:05.500+01:00"}}',
     "ModificationApplied", False,
     {"ModificationApplied": {"modification_type": "add", "timestamp": "2024-01-02T02:04:05.500Z"}}),
]


@pytest.mark.parametrize("text,kind,critical,as_dict", EVENTS)
def test_event_kind_criticality_dict_and_round_trip(text, kind, critical, as_dict):
    event = PlanEvent.from_json(text)
    assert (event.kind, event.is_governance_critical) == (kind, critical)
    assert repr(event) == f"PlanEvent(kind={kind}, governance_critical={'true' if critical else 'false'})"
    assert event.to_dict() == as_dict
    assert PlanEvent.from_json(event.to_json()).to_json() == event.to_json()


def test_event_writes_fields_in_record_order():
    event = PlanEvent.from_json('{"NodeFailed":{"retryable":true,"error":"e","node_id":"n"}}')
    assert event.to_json() == '{"NodeFailed":{"node_id":"n","error":"e","retryable":true}}'
    assert list(event.to_dict()["NodeFailed"]) == ["error", "node_id", "retryable"]


@pytest.mark.parametrize("text,start", [
    ('"NodeReady"', None),
    ('{"NodeSkipped":{"node_id":"n"}}', "missing field `reason`"),
    ('{"Unheard":{}}', None),
    ('"PlanCancelled" ,', "trailing characters"),
    ('{"NodeHeld":{"node_id":"n","reason":"r","zone":"held"}}', None),
])
def test_event_reader_refusals(text, start):
    with pytest.raises(ValueError) as info:
        PlanEvent.from_json(text)
    if start:
        assert str(info.value).startswith(start + " at line 1 column ")
