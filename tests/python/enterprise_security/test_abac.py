"""Attribute-based policies, their evaluator under both strategies, and the warning about
policies that can never apply."""

import warnings

import pytest

import verided
from verided import AbacEvaluator, AbacPolicy, UnconstrainedPolicyWarning

DEFAULT_DENY = "no applicable ABAC policy found, denied by default"


def engineering_read(effect="allow", pid="dept"):
    return (AbacPolicy(pid, effect)
            .with_subject_condition("department", "equals", "engineering")
            .with_action("read"))


def evaluate(evaluator, subject, action="read", resource=None, environment=None):
    return evaluator.evaluate(subject, resource or {}, action, environment or {})


def test_policy_is_immutable_and_quoted():
    base = AbacPolicy("a\"b", "deny")
    assert repr(base) == 'AbacPolicy("a\\"b", effect="deny")'
    assert repr(AbacPolicy("dept-match", "allow")) == 'AbacPolicy("dept-match", effect="allow")'
    read = base.with_action("read")
    assert read.is_constrained() and not base.is_constrained()
    assert base.id == 'a"b'


@pytest.mark.parametrize("text", ["equals", "eq", "=="])
def test_operator_spellings_name_one_operator(text):
    evaluator = AbacEvaluator([AbacPolicy("p", "allow").with_subject_condition("level", text, 3)])
    assert evaluate(evaluator, {"level": 3})["allowed"] is True
    assert evaluate(evaluator, {"level": 4})["allowed"] is False


@pytest.mark.parametrize("text", ["in", "in_list"])
def test_in_spellings(text):
    evaluator = AbacEvaluator([AbacPolicy("p", "allow").with_resource_condition("kind", text, ["a", "b"])])
    assert evaluate(evaluator, {}, resource={"kind": "b"})["allowed"] is True


@pytest.mark.parametrize("make, exc, message", [
    (lambda: AbacPolicy("p", "Allow"), ValueError, "effect must be 'allow' or 'deny', got \"Allow\""),
    (lambda: AbacPolicy("p", "allow").with_subject_condition("a", "EQUALS", 1), ValueError,
     "unknown ABAC operator: \"EQUALS\""),
    (lambda: AbacEvaluator([], "DENY_OVERRIDE"), ValueError,
     "strategy must be 'first_applicable' or 'deny_override', got \"DENY_OVERRIDE\""),
])
def test_vocabulary_refusals(make, exc, message):
    with pytest.raises(exc) as info:
        make()
    assert str(info.value) == message


@pytest.mark.parametrize("make, argument", [
    (lambda: AbacEvaluator([], None), "strategy"),
    (lambda: AbacEvaluator("abc"), "policies"),
    (lambda: AbacEvaluator([AbacPolicy("p", "allow"), 3]), "policies"),
    (lambda: AbacEvaluator([]).evaluate({}, {}, "read", []), "environment"),
    (lambda: AbacPolicy(1, "allow"), "id"),
])
def test_argument_errors_name_the_argument(make, argument):
    with pytest.raises(TypeError) as info:
        make()
    assert f"while processing '{argument}'" in info.value.__notes__


def test_dict_keys_must_be_strings():
    with pytest.raises(TypeError, match="dict keys must be strings"):
        AbacEvaluator([]).evaluate({1: "x"}, {}, "read", {})


def test_empty_evaluator_denies_by_default():
    evaluator = AbacEvaluator([])
    assert evaluator.policy_count() == 0
    assert repr(evaluator) == "AbacEvaluator(policies=0)"
    assert evaluate(evaluator, {"department": "engineering"}) == {
        "allowed": False, "matched_policy_id": None, "reason": DEFAULT_DENY}


@pytest.mark.parametrize("strategy, policies, expected", [
    ("first_applicable", [engineering_read("deny", "d"), engineering_read("allow", "a")],
     {"allowed": False, "matched_policy_id": "d", "reason": "policy 'd' matched with effect Deny"}),
    ("first_applicable", [engineering_read("allow", "a"), engineering_read("deny", "d")],
     {"allowed": True, "matched_policy_id": "a", "reason": "policy 'a' matched with effect Allow"}),
    ("deny_override", [engineering_read("allow", "a"), engineering_read("deny", "d")],
     {"allowed": False, "matched_policy_id": "d", "reason": "deny override: policy 'd' denied access"}),
    ("deny_override", [engineering_read("allow", "a"), engineering_read("allow", "b")],
     {"allowed": True, "matched_policy_id": "a", "reason": "allowed: no deny policies matched"}),
])
def test_strategies(strategy, policies, expected):
    evaluator = AbacEvaluator(policies, strategy=strategy)
    assert evaluate(evaluator, {"department": "engineering"}) == expected
    assert list(evaluate(evaluator, {"department": "engineering"})) == ["allowed", "matched_policy_id", "reason"]
    assert evaluate(evaluator, {"department": "sales"})["reason"] == DEFAULT_DENY


def test_unconstrained_policy_warns_and_never_applies():
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        evaluator = AbacEvaluator([AbacPolicy("d", "allow")])
    assert len(caught) == 1 and caught[0].category is UnconstrainedPolicyWarning
    assert str(caught[0].message).startswith('AbacPolicy ["d"] declare no action')
    assert evaluator.policy_count() == 1
    assert evaluator.unconstrained_policy_ids() == ["d"]
    assert evaluate(evaluator, {})["allowed"] is False


def test_catch_all_action_is_constrained_and_applies_everywhere():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        evaluator = AbacEvaluator([AbacPolicy("all", "allow").with_action("*")])
    assert evaluate(evaluator, {}, action="anything")["allowed"] is True


def test_warning_turned_into_an_error_stops_the_change():
    assert issubclass(UnconstrainedPolicyWarning, UserWarning)
    evaluator = AbacEvaluator([engineering_read()])
    with warnings.catch_warnings():
        warnings.simplefilter("error", UnconstrainedPolicyWarning)
        with pytest.raises(UnconstrainedPolicyWarning):
            AbacEvaluator([AbacPolicy("d", "allow")])
        with pytest.raises(UnconstrainedPolicyWarning):
            evaluator.add_policy(AbacPolicy("d", "allow"))
    assert evaluator.policy_count() == 1
    assert repr(evaluator) == "AbacEvaluator(policies=1)"  # the set was put back whole
    evaluator.add_policy(engineering_read("deny", "x"))
    assert evaluator.policy_count() == 2


def test_add_policy_reentry_from_the_warning_display_is_refused():
    evaluator = AbacEvaluator([])
    seen = []

    def show(message, category, filename, lineno, file=None, line=None):
        try:
            evaluator.policy_count()
        except RuntimeError as e:
            seen.append(str(e))

    with warnings.catch_warnings():
        warnings.simplefilter("always")
        warnings.showwarning = show
        evaluator.add_policy(AbacPolicy("d", "allow"))
    assert seen == ["Already mutably borrowed"]
    assert evaluator.policy_count() == 1


def test_evaluator_copies_its_policies():
    policy = engineering_read()
    evaluator = AbacEvaluator([policy])
    policy.with_action("write")  # a new object; the evaluator's copy is untouched
    assert evaluate(evaluator, {"department": "engineering"})["allowed"] is True
