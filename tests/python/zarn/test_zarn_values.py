"""The small value classes: gradient zones, trust postures, enforcement modes, dimension
names and verdicts, finite numbers, and the warning and error values."""

import math
import sys

import pytest

import verided._verided as native


@pytest.mark.parametrize("text, name, severity, allowed", [
    ("AUTO_APPROVED", "auto_approved", 0, True),
    ("AutoApproved", "auto_approved", 0, True),
    ("autoapproved", "auto_approved", 0, True),
    ("Flagged", "flagged", 1, True),
    ("Held", "held", 2, False),
    ("BLOCKED", "blocked", 3, False),
])
def test_gradient_zone_reads_its_names(text, name, severity, allowed):
    zone = native.ZarnGradientZone(text)
    assert (zone.name, str(zone), zone.severity, zone.is_allowed) == (name, name, severity, allowed)
    assert repr(zone) == f"ZarnGradientZone('{name}', severity={severity})"


def test_gradient_zone_refusals_and_identity():
    with pytest.raises(ValueError) as info:
        native.ZarnGradientZone("auto-approved")
    assert str(info.value) == ("unknown gradient zone: 'auto-approved' "
                               "(expected: auto_approved, flagged, held, blocked)")
    a, b = native.ZarnGradientZone("held"), native.ZarnGradientZone("held")
    assert a != b and a == a
    assert isinstance(hash(a), int)
    with pytest.raises(TypeError):
        native.ZarnGradientZone(2)


def test_trust_posture_level_is_exact_and_equals_its_text():
    level = native.TrustPostureLevel("continuousinsight")
    assert (level.value, level.numeric_level, str(level)) == ("continuous_insight", 4, "continuous_insight")
    assert repr(native.TrustPostureLevel("supervised")) == "TrustPostureLevel('supervised')"
    delegated = native.TrustPostureLevel("delegated")
    assert delegated == "delegated" and delegated != "Delegated"
    assert delegated != native.TrustPostureLevel("delegated")
    with pytest.raises(TypeError):
        delegated < native.TrustPostureLevel("supervised")
    with pytest.raises(TypeError):
        hash(delegated)
    for bad in ("Supervised", "pseudo"):
        with pytest.raises(ValueError) as info:
            native.TrustPostureLevel(bad)
        assert str(info.value) == (f'unknown posture level: "{bad}"; expected '
                                   "pseudo_agent/supervised/shared_planning/continuous_insight/delegated")
    with pytest.raises(ValueError, match=r'"a\\nb"'):
        native.TrustPostureLevel("a\nb")


def test_enforcement_mode():
    mode = native.ZarnEnforcementMode("AUDIT")
    assert (mode.name, mode.is_binding, str(mode), repr(mode)) == ("audit", False, "audit", "ZarnEnforcementMode('audit')")
    assert native.ZarnEnforcementMode("Enforce").is_binding is True
    with pytest.raises(ValueError) as info:
        native.ZarnEnforcementMode("off")
    assert str(info.value) == "enforcement mode must be 'enforce', 'audit', or 'disabled', got 'off'"


def test_dimension_names():
    names = native.ZarnDimensionName.all()
    assert [str(n) for n in names] == ["financial", "operational", "temporal", "data_access", "communication"]
    assert native.ZarnDimensionName.financial() == native.ZarnDimensionName.from_str("financial")
    assert native.ZarnDimensionName.financial() != native.ZarnDimensionName.temporal()
    assert native.ZarnDimensionName.financial() != "financial"
    assert repr(native.ZarnDimensionName.data_access()) == "ZarnDimensionName('data_access')"
    for bad in ("Financial", " financial", "data access", "dataAccess"):
        with pytest.raises(ValueError) as info:
            native.ZarnDimensionName.from_str(bad)
        assert str(info.value) == (f"unknown dimension name: '{bad}' (expected one of: financial, operational, "
                                   "temporal, data_access, communication)")
    with pytest.raises(TypeError):
        native.ZarnDimensionName.financial() < native.ZarnDimensionName.temporal()
    with pytest.raises(TypeError):
        {native.ZarnDimensionName.financial()}
    with pytest.raises(TypeError):
        native.ZarnDimensionName()


def test_dimension_verdict_keeps_its_texts():
    v = native.ZarnDimensionVerdict("Financial", "auto_approved", "within_limits")
    assert (v.dimension, v.zone, v.detail) == ("Financial", "auto_approved", "within_limits")
    assert str(v) == "Financial: auto_approved (within_limits)"
    assert repr(v) == "ZarnDimensionVerdict(dimension='Financial', zone='auto_approved', detail='within_limits')"
    assert native.ZarnDimensionVerdict("x", "sideways", "").zone == "sideways"
    with pytest.raises(TypeError) as info:
        native.ZarnDimensionVerdict("x", 1, "y")
    assert info.value.__notes__ == ["while processing 'zone'"]


@pytest.mark.parametrize("value, text", [(42, "42"), (0.1, "0.1"), (-0.0, "-0"), (sys.float_info.max, None)])
def test_finite_float_accepts_finite_numbers(value, text):
    f = native.ZarnFiniteF64(value)
    assert float(f) == float(value) and f.value == float(value)
    if text is not None:
        assert (str(f), repr(f)) == (text, f"ZarnFiniteF64({text})")


@pytest.mark.parametrize("value, shown", [(math.nan, "NaN"), (math.inf, "inf"), (-math.inf, "-inf")])
def test_finite_float_refuses_non_finite_numbers(value, shown):
    with pytest.raises(ValueError) as info:
        native.ZarnFiniteF64(value)
    assert str(info.value) == f"NaN or Infinity in numeric field: non-finite value: {shown}"


def test_finite_float_does_not_read_text():
    with pytest.raises(TypeError) as info:
        native.ZarnFiniteF64("1.5")
    assert info.value.__notes__ == ["while processing 'value'"]


@pytest.mark.parametrize("cls, first, shown", [
    (native.ZarnEnvelopeWarning, "variant", "{m}"),
    (native.ZarnGovernanceError, "variant", "{m}"),
    (native.ZarnMonotonicTighteningError, "variant", "{m}"),
    (native.ZarnDegenerateWarning, "dimension", "{k}: {m}"),
])
def test_warning_and_error_values(cls, first, shown):
    value = cls("Other", "it's empty")
    assert getattr(value, first) == "Other" and value.message == "it's empty"
    assert str(value) == shown.format(k="Other", m="it's empty")
    assert repr(value) == f"{cls.__name__}({first}='Other', message='it's empty')"
    assert value != cls("Other", "it's empty")
    assert not isinstance(value, BaseException)
    with pytest.raises(TypeError) as info:
        cls("Other", None)
    assert info.value.__notes__ == ["while processing 'message'"]
