"""DxTrustManager: postures, grants, the advisory score and the argument errors."""

import pytest

from verided._verided import DxTrustManager


def test_a_new_manager_is_cautious():
    tm = DxTrustManager()
    assert (tm.posture, repr(tm)) == ("cautious", "DxTrustManager(posture=cautious)")
    assert tm.evaluate_trust("nobody") == {"score": 0.3, "posture": "cautious"}


@pytest.mark.parametrize("given, posture", [("BALANCED", "balanced"), ("Trusting", "trusting"),
                                            ("cautious", "cautious")])
def test_set_posture_accepts_any_letter_case(given, posture):
    tm = DxTrustManager()
    tm.set_posture(given)
    assert tm.posture == posture


@pytest.mark.parametrize("given, shown", [("Paranoid", "paranoid"), ("cautious ", "cautious "), ("", "")])
def test_set_posture_refuses_other_names(given, shown):
    tm = DxTrustManager()
    tm.set_posture("balanced")
    with pytest.raises(ValueError) as info:
        tm.set_posture(given)
    assert str(info.value) == (f'unknown trust posture: "{shown}"; expected "cautious", "balanced", or "trusting"')
    assert tm.posture == "balanced"


def test_grants_checks_and_listing():
    tm = DxTrustManager()
    tm.grant_capability("agent-1", "file_read")
    tm.grant_capability(agent_name="agent-1", capability="b_write")
    tm.grant_capability("agent-1", "file_read")
    assert tm.check_capability("agent-1", "file_read")
    assert not tm.check_capability("agent-2", "file_read")
    assert not tm.check_capability("agent-1", "FILE_READ")
    assert tm.agent_capabilities("agent-1") == ["b_write", "file_read"]
    tm.revoke_capability("agent-1", "b_write")
    tm.revoke_capability("agent-9", "x")
    assert tm.agent_capabilities("agent-1") == ["file_read"]
    assert tm.agent_capabilities("agent-9") == []


@pytest.mark.parametrize("posture, grants, score", [
    ("cautious", 1, 0.35), ("cautious", 2, 0.4), ("cautious", 5, 0.4), ("balanced", 0, 0.6),
    ("trusting", 1, 0.95), ("trusting", 3, 1.0),
])
def test_evaluate_trust(posture, grants, score):
    tm = DxTrustManager()
    tm.set_posture(posture)
    for i in range(grants):
        tm.grant_capability("a", f"c{i}")
    result = tm.evaluate_trust("a")
    assert list(result) == ["score", "posture"]
    assert result["score"] == pytest.approx(score) and result["posture"] == posture


def test_arguments_must_be_text():
    with pytest.raises(TypeError, match="capability"):
        DxTrustManager().grant_capability("a", 1)
    with pytest.raises(TypeError, match="posture"):
        DxTrustManager().set_posture(None)
