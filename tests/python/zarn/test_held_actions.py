"""Held actions: the engine's approve, reject and retry, and the held-action classes."""

import pytest

import verided._verided as native

from zarn_support import engine, envelope, role_envelope


def holding_engine():
    e = engine()
    ops = {"allowed_operations": [], "denied_operations": [], "require_approval_for": ["deploy"]}
    e.set_role_envelope(role_envelope("D1-R1", envelope(operational=ops)))
    e.set_role_envelope(role_envelope("D2-R1", envelope(operational=ops)))
    return e


def test_approval_then_retry_reruns_the_whole_verification():
    e = holding_engine()
    assert e.verify_action("D2-R1", "deploy").zone == "held"
    e.approve_held_action(1, "  D1-R1  ")
    with pytest.raises(RuntimeError) as info:
        e.approve_held_action(1, "D1-R1")
    assert str(info.value).startswith(
        "governance: cannot approve held action 1: state is Approved { approved_by: \"D1-R1\", ")
    # The hold rule is still in force: the retry is held again, and may be retried again.
    assert e.retry_held_action(1).zone == "held"
    assert e.retry_held_action(action_id=1).zone == "held"


def test_rejection_is_final():
    e = holding_engine()
    e.verify_action("D2-R1", "deploy")
    e.reject_held_action(1, "", "")
    for call in (lambda: e.approve_held_action(1, "ops"), lambda: e.reject_held_action(1, "ops", "no")):
        with pytest.raises(RuntimeError, match=r"state is Rejected \{ rejected_by: \"\", "):
            call()
    with pytest.raises(RuntimeError, match=r"^governance: cannot retry held action 1: state is Rejected"):
        e.retry_held_action(1)


def test_a_pending_action_cannot_be_retried():
    e = holding_engine()
    e.verify_action("D2-R1", "deploy")
    with pytest.raises(RuntimeError, match=r"^governance: cannot retry held action 1: state is Pending, expected Approved$"):
        e.retry_held_action(1)


@pytest.mark.parametrize("approver, reason", [
    ("", "must contain at least one letter or digit"),
    ("   ", "must contain at least one letter or digit"),
    ("---", "must contain at least one letter or digit"),
    ("\u200b", "must contain at least one letter or digit"),
    ("ad\u200bmin", "contains a control or invisible formatting character"),
    ("admin\n", "contains a control or invisible formatting character"),
])
def test_anonymous_approvers_are_refused_before_the_lookup(approver, reason):
    with pytest.raises(RuntimeError) as info:
        engine().approve_held_action(42, approver)
    message = str(info.value)
    assert message.startswith(f"governance: cannot approve held action 42: approver {reason}")
    assert message.endswith("(anonymous approval is blocked)")


@pytest.mark.parametrize("approver", ["D2-R1", " d2-r1 ", "D2-R1-R5"])
def test_the_holding_role_cannot_release_its_own_hold(approver):
    e = holding_engine()
    e.verify_action("D2-R1", "deploy")
    with pytest.raises(RuntimeError):
        e.approve_held_action(1, approver)
    with pytest.raises(RuntimeError, match="state is Pending, expected Approved"):
        e.retry_held_action(1)
    e.approve_held_action(1, "D1-R1")


def test_unknown_ids_and_id_conversion():
    e = engine()
    for call in (lambda: e.approve_held_action(42, "ops"), lambda: e.reject_held_action(42, "ops", "r"),
                 lambda: e.retry_held_action(42)):
        with pytest.raises(RuntimeError) as info:
            call()
        assert str(info.value) == "not found: held action 42"
    for bad, error in ((-1, OverflowError), (2 ** 64, OverflowError), ("1", TypeError)):
        with pytest.raises(error) as info:
            e.retry_held_action(bad)
        assert info.value.__notes__ == ["while processing 'action_id'"]


def test_held_action_store_and_states():
    store = native.ZarnMemoryHeldActionStore()
    assert repr(store) == "ZarnMemoryHeldActionStore(actions=0)"
    assert store.list_all() == [] and store.list_pending() == [] and store.get(1) is None
    with pytest.raises(OverflowError):
        store.get(-1)
    with pytest.raises(TypeError):
        native.ZarnMemoryHeldActionStore(1)
    state = native.ZarnApprovalState.pending()
    assert (state.name, str(state), repr(state)) == ("pending", "pending", "ZarnApprovalState('pending')")
    assert (state.is_pending, state.is_approved, state.is_rejected) == (True, False, False)
    assert state != native.ZarnApprovalState.pending()
    for cls in (native.ZarnHeldAction, native.ZarnApprovalState):
        with pytest.raises(TypeError):
            cls()
