"""Diagnosis, clearance-level and capability values from Python."""

import pytest

from verided._verided import OrchAgentCapability, OrchClearanceLevel, OrchDiagnosis, OrchDiagnosisCategory


def test_diagnosis_values():
    d = OrchDiagnosis("TRANSIENT", "timeout", "Retry", True)
    assert repr(d) == "OrchDiagnosis(transient, retryable=true)"
    assert d.context == "{}" and d.category.name == "transient" and d.suggested_strategy.name == "retry"
    assert (d.root_cause, d.retryable) == ("timeout", True)
    assert OrchDiagnosis("resource", "", "skip", False, '{ "b": 1, "a": [1, 2] }').context == '{"a":[1,2],"b":1}'
    assert OrchDiagnosis("resource", "", "skip", False, "null").context == "null"
    with pytest.raises(TypeError):
        OrchDiagnosisCategory()


@pytest.mark.parametrize("args, message", [
    (("bogus", "r", "bogus", True), "unknown diagnosis category: 'bogus'"),
    (("permanent", "r", "Later", True), "unknown recovery strategy: 'Later'"),
    (("permanent", "r", "abort", True, "[1, 2"), "invalid JSON: "),
])
def test_diagnosis_refusals(args, message):
    with pytest.raises(ValueError) as caught:
        OrchDiagnosis(*args)
    assert str(caught.value).startswith(message)
    with pytest.raises(TypeError):
        OrchDiagnosis("permanent", "r", "abort", 1)


def test_clearance_levels():
    for text in ["TOP_SECRET", "topsecret"]:
        level = OrchClearanceLevel(text)
        assert (level.value, level.name, str(level), repr(level)) == \
            (4, "TopSecret", "top_secret", "OrchClearanceLevel('TopSecret')")
    assert repr(OrchClearanceLevel("Restricted")) == "OrchClearanceLevel('Restricted')"
    with pytest.raises(ValueError, match="^unknown clearance level: 'top secret'$"):
        OrchClearanceLevel("top secret")


def test_capabilities():
    c = OrchAgentCapability("search", "finds", ["web", "docs"])
    assert repr(c) == "OrchAgentCapability('search', 2 caps)" and c.capabilities == ["web", "docs"]
    c.capabilities.append("x")
    assert c.capabilities == ["web", "docs"]
    assert repr(OrchAgentCapability("search", "", ())) == "OrchAgentCapability('search', 0 caps)"
    with pytest.raises(TypeError, match="Can't extract `str` to `Vec`"):
        OrchAgentCapability("search", "", "web")
