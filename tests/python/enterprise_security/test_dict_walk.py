"""A dict that changes while the bindings walk it stops the call with the internal-fault
exception (not an ordinary Exception) and leaves the native object as it was."""

import datetime

import pytest

import verided


class Growing(datetime.date):
    """A date whose conversion to text adds a key to the dict being walked."""

    target = None

    def isoformat(self):
        Growing.target["grown"] = 1
        return super().isoformat()


def mutating(extra=None):
    d = {"a": Growing(2024, 1, 2), "b": 1, **(extra or {})}
    Growing.target = d
    return d


def abac_evaluate():
    evaluator = verided.AbacEvaluator([])
    return lambda: evaluator.evaluate(mutating(), {}, "read", {}), lambda: evaluator.policy_count() == 0


def token_custom():
    manager = verided.TokenManager({"secret": "a-shared-secret-of-thirty-two-bytes"})
    return (lambda: manager.create_opaque({"subject": "s", "custom": mutating()}),
            lambda: manager.list_active() == [])


def policy_environment():
    engine = verided.PolicyEngine()
    engine.add_policy({"id": "p", "name": "P", "rules": [{"type": "rbac", "role": "r", "resource": "*",
                                                          "action": "*"}]})
    context = {"user": {"user_id": "u"}, "resource": "x", "action": "y", "environment": mutating()}
    return lambda: engine.evaluate("p", context), lambda: engine.list_policies() == ["p"]


def combined_context():
    evaluator = verided.RbacEvaluator()
    return (lambda: evaluator.evaluate_combined(verided.User("u"), "r", "a", verided.AbacEvaluator([]), mutating()),
            lambda: evaluator.role_count() == 0)


@pytest.mark.parametrize("make", [abac_evaluate, token_custom, policy_environment, combined_context])
def test_changed_dict_is_an_internal_fault(make):
    call, unchanged = make()
    with pytest.raises(BaseException) as info:
        call()
    assert not isinstance(info.value, Exception)
    assert str(info.value) == "dictionary changed size during iteration"
    assert unchanged()
