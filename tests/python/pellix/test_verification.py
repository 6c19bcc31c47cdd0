"""Verification thresholds and results, and the resource usage snapshot."""

import math

import pytest

from verided._verided import ResourceUsageSnapshot, VerificationConfig, VerificationResult


def test_config_defaults_attributes_and_repr():
    config = VerificationConfig()
    assert (config.flag_threshold, config.hold_threshold, config.fail_open_on_hold) == (0.8, 0.95, False)
    assert repr(config) == "VerificationConfig(flag=0.80, hold=0.95)"
    odd = VerificationConfig(0.123, 0.456, True)
    assert repr(odd) == "VerificationConfig(flag=0.12, hold=0.46)"
    assert (odd.flag_threshold, odd.hold_threshold, odd.fail_open_on_hold) == (0.123, 0.456, True)
    assert VerificationConfig(flag_threshold=0.0, hold_threshold=1.0).hold_threshold == 1.0
    assert VerificationConfig.__text_signature__ == "(flag_threshold=0.80, hold_threshold=0.95, fail_open_on_hold=False)"


@pytest.mark.parametrize("flag, hold, detail", [
    (0.5, 0.5, "flag_threshold (0.5) must be strictly less than hold_threshold (0.5)"),
    (1.0, 0.5, "flag_threshold (1) must be strictly less than hold_threshold (0.5)"),
    (1.5, 2.0, "flag_threshold (1.5) must be between 0.0 and 1.0"),
    (0.5, 1.5, "hold_threshold (1.5) must be between 0.0 and 1.0"),
    (-0.1, 0.5, "flag_threshold (-0.1) must be between 0.0 and 1.0"),
    (math.nan, 0.5, "flag_threshold (NaN) must be between 0.0 and 1.0"),
    (0.5, math.inf, "hold_threshold (inf) must be between 0.0 and 1.0"),
    (1, 2, "hold_threshold (2) must be between 0.0 and 1.0"),
])
def test_config_refusals(flag, hold, detail):
    with pytest.raises(ValueError) as info:
        VerificationConfig(flag, hold)
    assert str(info.value) == "invalid configuration: " + detail


def test_config_argument_types():
    for kwargs in ({"fail_open_on_hold": 1}, {"flag_threshold": "0.5"}, {"hold_threshold": None}):
        with pytest.raises(TypeError):
            VerificationConfig(**kwargs)


def test_results_from_static_constructors():
    approved = VerificationResult.auto_approved("llm_call", "within limits")
    assert (approved.variant, approved.capability, approved.is_allowed(), repr(approved)) == (
        "auto_approved", "llm_call", True, "VerificationResult.auto_approved")
    blocked = VerificationResult.blocked(capability="code_execution", reason="")
    assert (blocked.variant, blocked.capability, blocked.is_allowed(), repr(blocked)) == (
        "blocked", "code_execution", False, "VerificationResult.blocked")
    with pytest.raises(TypeError):
        VerificationResult()
    with pytest.raises(ValueError) as info:
        VerificationResult.blocked("LLM_CALL", "x")
    assert str(info.value) == ('unknown capability: "LLM_CALL". Valid values: llm_call, tool_call, external_api_call, '
                               'file_read, file_write, database_read, database_write, delegation, code_execution, '
                               'trust_management')
    with pytest.raises(ValueError, match=r'^unknown capability: "a\\"b\\n"'):
        VerificationResult.auto_approved('a"b\n', "x")
    with pytest.raises(TypeError, match="reason"):
        VerificationResult.auto_approved("llm_call", 3)
    with pytest.raises(TypeError, match="capability"):
        VerificationResult.auto_approved(3, 3)


def test_usage_snapshot():
    empty = ResourceUsageSnapshot()
    assert repr(empty) == "ResourceUsageSnapshot(llm=0, tools=0, tokens=0, secs=0)"
    some = ResourceUsageSnapshot(llm_calls_used=50, tool_calls_used=10)
    assert (some.llm_calls_used, some.tool_calls_used, some.tokens_used, some.execution_secs) == (50, 10, 0, 0)
    full = ResourceUsageSnapshot(1, 2, 3, 2**64 - 1)
    assert repr(full) == f"ResourceUsageSnapshot(llm=1, tools=2, tokens=3, secs={2**64 - 1})"
    with pytest.raises(TypeError):
        ResourceUsageSnapshot(tokens_used=None)
    for bad in (-1, 2**64):
        with pytest.raises(OverflowError):
            ResourceUsageSnapshot(bad)
    assert ResourceUsageSnapshot.__text_signature__ == (
        "(llm_calls_used=0, tool_calls_used=0, tokens_used=0, execution_secs=0)")
