"""Attribute-based policies, their evaluator under both strategies, and the warning about
policies that can never apply."""

import warnings

import pytest

import verided
from verided import AbacEvaluator, AbacPolicy, UnconstrainedPolicyWarning

from spelling_support import cases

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
    (lambda: AbacPolicy("p", "alow"), ValueError,
     'effect is "alow", which is not a known word; the known values are "allow", "deny" (did you mean "allow"?)'),
    (lambda: AbacPolicy("p", "allow").with_subject_condition("a", "Greter-Than", 1), ValueError,
     'ABAC operator is "Greter-Than", which is not a known word; the known values are "equals", "eq", "==", '
     '"not_equals", "ne", "!=", "contains", "not_contains", "starts_with", "ends_with", "greater_than", "gt", ">", '
     '"greater_than_or_equal", "gte", ">=", "less_than", "lt", "<", "less_than_or_equal", "lte", "<=", "in", '
     '"in_list", "not_in", "not_in_list", "regex", "regex_match", "between", "is_null", "is_not_null" '
     '(did you mean "greater_than"?)'),
    (lambda: AbacEvaluator([], "deny_overrides"), ValueError,
     'strategy is "deny_overrides", which is not a known word; the known values are "first_applicable", '
     '"deny_override" (did you mean "deny_override"?)'),
    (lambda: AbacEvaluator([], ""), ValueError,
     'strategy is "", which is not a known word; the known values are "first_applicable", "deny_override"'),
])
def test_vocabulary_refusals(make, exc, message):
    with pytest.raises(exc) as info:
        make()
    assert str(info.value) == message


# The evaluator and ABACPermissionEvaluatorNode read a strategy, an effect and an operator
# the same way: case and the separators between a word's parts are folded.
@pytest.mark.parametrize("strategy", ["DENY_OVERRIDE", "Deny-Override", " deny override "])
def test_word_variants_name_the_same_choice(strategy):
    policies = [AbacPolicy("ok", "Allow").with_action("*"),
                AbacPolicy("no", "DENY").with_action("read").with_subject_condition("level", "Greater-Than", 1)]
    decision = evaluate(AbacEvaluator(policies, strategy), {"level": 3})
    assert decision["allowed"] is False
    node = verided.NodeRegistry()
    builder = verided.WorkflowBuilder()
    builder.add_node("ABACPermissionEvaluatorNode", "n", {"strategy": strategy})
    out = verided.Runtime(node).execute(builder.build(node), {
        "subject": {"level": 3}, "resource": {}, "action": "read",
        "policies": [{"id": "ok", "effect": "Allow", "action": "*"},
                     {"id": "no", "effect": "DENY", "action": "read",
                      "subject_conditions": [{"attribute": "level", "operator": "Greater-Than", "value": 1}]}],
    })["results"]["n"]
    assert (out["allowed"], out["matched_policy"]) == (False, "no")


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


@pytest.mark.parametrize("strategy", ["first_applicable", "deny_override"])
@pytest.mark.parametrize("name, spelt", cases("delete", "export"))
def test_a_deny_policy_covers_every_hostile_spelling_of_its_action(name, spelt, strategy):
    evaluator = AbacEvaluator([AbacPolicy("no-" + name, "deny").with_action(name),
                               AbacPolicy("all", "allow").with_action("*")], strategy=strategy)
    decision = evaluate(evaluator, {}, action=spelt)
    assert (decision["allowed"], decision["matched_policy_id"]) == (False, "no-" + name)
    assert evaluate(evaluator, {}, action=name + "_draft")["allowed"] is True


@pytest.mark.parametrize("name, spelt", cases("read"))
def test_an_allow_policy_grants_its_action_exactly(name, spelt):
    evaluator = AbacEvaluator([engineering_read()])
    assert evaluate(evaluator, {"department": "engineering"})["allowed"] is True
    assert evaluate(evaluator, {"department": "engineering"}, action=spelt) == {
        "allowed": False, "matched_policy_id": None, "reason": DEFAULT_DENY}


def test_unconstrained_policy_warns_and_never_applies():
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        evaluator = AbacEvaluator([AbacPolicy("d", "allow")])
    caught = [w for w in caught if issubclass(w.category, UnconstrainedPolicyWarning)]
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


# ---- attributes a condition cannot test: the attack beside the well-formed request

def risky_deny_then_allow_all(strategy):
    return AbacEvaluator([AbacPolicy("risky", "deny").with_subject_condition("risk", ">", 10),
                          AbacPolicy("all", "allow").with_action("*")], strategy=strategy)


UNDECIDED_RISKY = "policy 'risky' could not be decided and denies access: subject attribute 'risk' "


@pytest.mark.parametrize("subject, allowed, matched, reason", [
    ({"risk": 3}, True, "all", "allowed: no deny policies matched"),
    ({"risk": 30}, False, "risky", "deny override: policy 'risky' denied access"),
    ({}, False, "risky", "deny override: " + UNDECIDED_RISKY + "is missing"),
    ({"risk": float("nan")}, False, "risky", "deny override: " + UNDECIDED_RISKY + "is NaN"),
    ({"risk": "99"}, False, "risky",
     "deny override: " + UNDECIDED_RISKY + "holds a string, which greater_than cannot compare with an integer"),
    ({"risk": None}, False, "risky",
     "deny override: " + UNDECIDED_RISKY + "holds null, which greater_than cannot compare with an integer"),
])
def test_deny_override_denies_when_its_deny_policy_cannot_be_decided(subject, allowed, matched, reason):
    assert evaluate(risky_deny_then_allow_all("deny_override"), subject) == {
        "allowed": allowed, "matched_policy_id": matched, "reason": reason}


@pytest.mark.parametrize("subject, allowed, reason", [
    ({"risk": 3}, True, "policy 'all' matched with effect Allow"),
    ({}, False, UNDECIDED_RISKY + "is missing"),
    ({"risk": "99"}, False, UNDECIDED_RISKY + "holds a string, which greater_than cannot compare with an integer"),
])
def test_first_applicable_stops_at_a_policy_it_cannot_decide(subject, allowed, reason):
    got = evaluate(risky_deny_then_allow_all("first_applicable"), subject)
    assert (got["allowed"], got["reason"]) == (allowed, reason)


@pytest.mark.parametrize("op, listed, subject, allowed, why", [
    ("not_in_list", [13, 666], {"id": 7}, True, None),
    ("not_in_list", [13, 666], {"id": 13}, False, None),
    ("not_in_list", [13, 666], {"id": "13"}, False,
     "subject attribute 'id' holds a string, which not_in_list cannot compare with an integer"),
    ("not_in_list", [13, 666], {}, False, "subject attribute 'id' is missing"),
    ("not_in_list", 13, {"id": 7}, False, "subject attribute 'id' cannot be tested by not_in_list: its list is an integer"),
    ("not_contains", "banned", {"id": ["eng"]}, True, None),
    ("not_contains", "banned", {"id": ["eng", "banned"]}, False, None),
    ("not_contains", "banned", {"id": 7}, False,
     "subject attribute 'id' holds an integer, which not_contains cannot compare with a string"),
    ("not_contains", "banned", {"id": [["banned"]]}, False,
     "subject attribute 'id' has an element that holds an array, which not_contains cannot compare with a string"),
    ("!=", "guest", {"id": "staff"}, True, None),
    ("!=", "guest", {"id": ["guest"]}, False,
     "subject attribute 'id' holds an array, which not_equals cannot compare with a string"),
])
def test_negative_operators_need_a_value_they_can_compare(op, listed, subject, allowed, why):
    evaluator = AbacEvaluator([AbacPolicy("p", "allow").with_subject_condition("id", op, listed)])
    got = evaluate(evaluator, subject)
    assert got["allowed"] is allowed
    if why is None:
        assert got["reason"] in ("policy 'p' matched with effect Allow", DEFAULT_DENY)
    else:
        assert got["reason"] == "policy 'p' could not be decided, denied: " + why
        assert got["matched_policy_id"] is None


def test_an_undecided_allow_policy_gives_way_to_a_definite_one():
    eng = AbacPolicy("eng", "allow").with_subject_condition("department", "equals", "engineering")
    assert evaluate(AbacEvaluator([eng, AbacPolicy("all", "allow").with_action("*")], "deny_override"), {}) == {
        "allowed": True, "matched_policy_id": "all", "reason": "allowed: no deny policies matched"}
    assert evaluate(AbacEvaluator([eng], "deny_override"), {}) == {
        "allowed": False, "matched_policy_id": None,
        "reason": DEFAULT_DENY + "; policy 'eng' could not be decided: subject attribute 'department' is missing"}
