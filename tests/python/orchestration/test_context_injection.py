"""Context injection: deterministic, semantic and fallback selection of the keys a child sees."""

import math

import pytest

from verided._verided import OrchContextInjector, OrchInjectionMethod, OrchInjectionResult

I = OrchContextInjector


def picked(result):
    return result.selected_keys, result.excluded_keys, result.method.name


@pytest.mark.parametrize(
    "parent, required, expected",
    [
        (["a", "b", "c"], ["c", "a"], (["c", "a"], ["b"], "deterministic")),
        (["a", "b"], [], ([], ["a", "b"], "deterministic")),
        (["a", "b", "a"], ["b"], (["b"], ["a", "a"], "deterministic")),
    ],
)
def test_deterministic(parent, required, expected):
    assert picked(I.inject_deterministic(parent, required)) == expected


def test_deterministic_names_every_missing_key():
    with pytest.raises(RuntimeError, match=r"^required context key\(s\) missing: x, y, x$"):
        I.inject_deterministic(["a"], ["a", "x", "y", "x"])


@pytest.mark.parametrize(
    "scores, threshold, expected",
    [
        ({"a": 0.9, "b": 0.5}, 0.5, (["a", "b"], ["c"], "semantic")),
        ({"a": 0.9, "b": 0.5}, 0.0, (["a", "b", "c"], [], "semantic")),
        ({"a": math.nan, "b": 1.0}, 0.1, (["b"], ["a", "c"], "semantic")),
        ({"zzz": 5.0}, 0.1, ([], ["a", "b", "c"], "semantic")),
        ({}, -0.0, (["a", "b", "c"], [], "semantic")),
        ({"a": 0.9}, -0.1, (["a", "b", "c"], [], "fallback")),
        ({"a": 0.9}, math.nan, (["a", "b", "c"], [], "fallback")),
        ({"a": 0.9}, math.inf, (["a", "b", "c"], [], "fallback")),
    ],
)
def test_semantic(scores, threshold, expected):
    assert picked(I.inject_semantic(["a", "b", "c"], scores, threshold)) == expected


def test_fallback_and_result_repr():
    r = OrchContextInjector().inject_fallback(["b", "a", "b"])
    assert picked(r) == (["b", "a", "b"], [], "fallback")
    assert repr(r) == "OrchInjectionResult(selected=3, excluded=0, method='fallback')"
    assert r.method is not r.method


def test_argument_refusals():
    with pytest.raises(TypeError):
        I.inject_fallback("abc")
    with pytest.raises(TypeError):
        I.inject_semantic(["a"], [("a", 1.0)], 0.5)
    with pytest.raises(TypeError):
        I.inject_semantic(["a"], {"a": "high"}, 0.5)
    with pytest.raises(TypeError):
        OrchInjectionResult()


def test_injection_method_names():
    m = OrchInjectionMethod("SEMANTIC")
    assert m.name == "semantic" and repr(m) == "OrchInjectionMethod('semantic')"
    with pytest.raises(ValueError, match="^unknown injection method: 'random'$"):
        OrchInjectionMethod("random")
