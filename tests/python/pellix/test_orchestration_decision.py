"""OrchOrchestrationDecision: the five factories and their strict argument conversion."""

import pytest

from verided._verided import OrchOrchestrationDecision as Decision


def test_the_factories_accept_their_arguments():
    made = [Decision.decomposition(3), Decision.design("parse CSV", True), Decision.recomposition("Replace", 2),
            Decision.context_injection("Semantic", 4), Decision.escalation(""), Decision.decomposition(2**64 - 1)]
    assert all(type(d) is Decision for d in made)
    assert Decision.__doc__.startswith("The five categories of LLM-driven orchestration decisions.")
    assert Decision.design.__text_signature__ == "(subtask_description, is_novel)"


@pytest.mark.parametrize("make, error, name", [
    (lambda: Decision.decomposition(-1), OverflowError, "subtask_count"),
    (lambda: Decision.decomposition(2**64), OverflowError, "subtask_count"),
    (lambda: Decision.decomposition("3"), TypeError, "subtask_count"),
    (lambda: Decision.design("x", 1), TypeError, "is_novel"),
    (lambda: Decision.design(b"x", True), TypeError, "subtask_description"),
    (lambda: Decision.recomposition(None, 1), TypeError, "strategy"),
    (lambda: Decision.recomposition("Replace", -2), OverflowError, "action_count"),
    (lambda: Decision.context_injection(1, 1), TypeError, "method"),
    (lambda: Decision.context_injection("Semantic", 1.0), TypeError, "selected_key_count"),
    (lambda: Decision.escalation(3), TypeError, "action"),
])
def test_conversion_failures_name_the_argument(make, error, name):
    with pytest.raises(error, match=name):
        make()


def test_there_is_no_constructor():
    with pytest.raises(TypeError):
        Decision()
