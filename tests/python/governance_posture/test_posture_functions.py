"""The functions of the governance-required posture: the environment, the override and
clearing it."""

import os
import subprocess
import sys

import pytest

import verided._verided as native


@pytest.mark.parametrize("value, expected", [
    (None, "False"), ("", "False"), ("  Yes ", "True"), ("on", "True"), ("OFF", "False"), ("0", "False"),
])
def test_governance_posture_reads_the_environment(value, expected):
    env = dict(os.environ)
    env.pop("VERIDED_GOVERNANCE_REQUIRED", None)
    if value is not None:
        env["VERIDED_GOVERNANCE_REQUIRED"] = value
    out = subprocess.run([sys.executable, "-c", "import verided._verided as m; print(m.is_governance_required())"],
                         capture_output=True, text=True, timeout=60, env=env, check=True)
    assert out.stdout.strip() == expected
    assert out.stderr == ""


def test_unknown_posture_values_resolve_on_with_one_warning():
    env = dict(os.environ, VERIDED_GOVERNANCE_REQUIRED="maybe")
    out = subprocess.run(
        [sys.executable, "-c", "import verided._verided as m; print(m.is_governance_required(), m.is_governance_required())"],
        capture_output=True, text=True, timeout=60, env=env, check=True)
    assert out.stdout.strip() == "True True"
    assert out.stderr.count("VERIDED_GOVERNANCE_REQUIRED") == 1


def test_clearing_the_override_returns_to_the_environment(monkeypatch):
    monkeypatch.setenv("VERIDED_GOVERNANCE_REQUIRED", "1")
    native.clear_governance_required_override()
    assert native.is_governance_required() is True
    monkeypatch.setenv("VERIDED_GOVERNANCE_REQUIRED", "no")
    assert native.is_governance_required() is False
    assert native.clear_governance_required_override() is None


def test_the_override_wins_over_the_environment_until_cleared(monkeypatch):
    monkeypatch.setenv("VERIDED_GOVERNANCE_REQUIRED", "1")
    try:
        assert native.set_governance_required(False) is None
        assert native.is_governance_required() is False
        native.set_governance_required(value=True)
        monkeypatch.setenv("VERIDED_GOVERNANCE_REQUIRED", "0")
        assert native.is_governance_required() is True
        with pytest.raises(TypeError) as info:
            native.set_governance_required(0)
        assert str(info.value) == "'int' object is not an instance of 'bool'"
        assert info.value.__notes__ == ["while processing 'value'"]
        assert native.is_governance_required() is True  # unchanged by the refused call
        numpy = pytest.importorskip("numpy")
        native.set_governance_required(numpy.bool_(False))
        assert native.is_governance_required() is False
    finally:
        native.clear_governance_required_override()
    assert native.is_governance_required() is False
