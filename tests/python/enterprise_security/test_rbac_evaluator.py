"""The role-based evaluator: checks, explanations, application scoping, the combined check
with an attribute-based override, and the hierarchy check."""

import datetime

import pytest

import verided
from verided import AbacEvaluator, AbacPolicy, Permission, RbacEvaluator, Role, User

from spelling_support import cases


def viewer_evaluator():
    return RbacEvaluator([Role("viewer").with_permission(Permission("docs", "read"))])


def test_construction_and_role_count():
    for evaluator in (RbacEvaluator(), RbacEvaluator(None), RbacEvaluator(roles=())):
        assert repr(evaluator) == "RbacEvaluator(roles=0)" and evaluator.role_count() == 0
    evaluator = RbacEvaluator([Role("r").with_permission(Permission("a", "read")),
                               Role("r").with_permission(Permission("b", "read"))])
    assert evaluator.role_count() == 1
    user = User("u").with_role("r")
    assert evaluator.check(user, "b", "read") and not evaluator.check(user, "a", "read")
    evaluator.add_role(Role("r").with_permission(Permission("c", "read")))
    assert evaluator.role_count() == 1 and evaluator.check(user, "c", "read")


@pytest.mark.parametrize("name, spelt", cases("viewer", "docs", "read"))
def test_roles_resources_and_actions_grant_only_as_written(name, spelt):
    evaluator = viewer_evaluator()
    assert evaluator.check(User("u").with_role("viewer"), "docs", "read")
    user, resource, action = User("u").with_role("viewer"), "docs", "read"
    if name == "viewer":
        user = User("u").with_role(spelt)
    elif name == "docs":
        resource = spelt
    else:
        action = spelt
    assert not evaluator.check(user, resource, action)


def test_roles_given_as_text_are_refused():
    with pytest.raises(TypeError) as info:
        RbacEvaluator("admin")
    assert "while processing 'roles'" in info.value.__notes__


def test_inheritance_and_unknown_names():
    evaluator = RbacEvaluator([
        Role("viewer").with_permission(Permission("*", "read")),
        Role("editor").with_permission(Permission("docs", "write")).inherits("viewer").inherits("ghost"),
    ])
    editor = User("e").with_role("editor")
    assert evaluator.check(editor, "docs", "write") and evaluator.check(editor, "any", "read")
    assert not evaluator.check(User("x").with_role("nobody"), "docs", "read")


def test_application_permission():
    evaluator = RbacEvaluator([verided.app_admin_role("my-app")])
    admin = User("bob").with_role("app_admin:my-app")
    assert evaluator.check_app_permission(admin, "my-app", "app:my-app:agents", "invoke")
    assert not evaluator.check_app_permission(admin, "other", "app:my-app:agents", "invoke")
    assert not evaluator.check(admin, "app:my-app:agents", "invoke")
    assert evaluator.check(admin.with_attribute("application_id", "my-app"), "app:my-app:agents", "invoke")
    assert evaluator.check_with_context(admin, "app:my-app:agents", "invoke", {"application_id": "my-app"})


@pytest.mark.parametrize("evaluator, user, expected", [
    (viewer_evaluator(), User("v").with_role("viewer"),
     {"allowed": True, "matching_permission": "docs:read", "role_source": "viewer"}),
    (RbacEvaluator(), User("d").with_direct_permission(Permission("docs", "read")),
     {"allowed": True, "matching_permission": "docs:read"}),
    (RbacEvaluator(), User("n"), {"allowed": False}),
])
def test_explain(evaluator, user, expected):
    assert evaluator.explain(user, "docs", "read") == expected


def test_explain_lists_condition_failures():
    evaluator = RbacEvaluator([verided.app_admin_role("my-app")])
    got = evaluator.explain(User("bob").with_role("app_admin:my-app"), "app:my-app:agents", "invoke")
    assert got == {"allowed": False, "condition_failures": [
        "role 'app_admin:my-app' permission app:my-app:*.* matched but conditions failed"]}


def combined(evaluator, user, abac, context, resource="docs", action="read"):
    return evaluator.evaluate_combined(user, resource, action, abac, context)


def test_combined_role_grant_ignores_the_context():
    decision = combined(viewer_evaluator(), User("v").with_role("viewer"), AbacEvaluator([]), {1: object()})
    assert (decision.allowed, decision.reason, decision.matched_rule) == (True, "RBAC: allowed", "rbac")
    assert bool(decision) and decision.evaluation_time_us >= 0


def test_combined_abac_override_reads_user_attributes_and_context():
    abac = AbacEvaluator([AbacPolicy("eng", "allow")
                          .with_subject_condition("department", "==", "engineering")
                          .with_resource_condition("type", "==", "docs")])
    user = User("u").with_attribute("department", "sales")
    granted = combined(RbacEvaluator(), user, abac, {"department": "engineering"})
    assert granted.allowed and granted.matched_rule == "abac:eng"
    assert granted.reason == "ABAC override: policy 'eng' matched with effect Allow"
    denied = combined(RbacEvaluator(), user, abac, {})
    assert not denied and denied.matched_rule is None
    assert denied.reason == ("denied by both RBAC and ABAC: "
                             "no applicable ABAC policy found, denied by default")
    assert repr(denied) == f'AccessDecision(allowed=false, reason="{denied.reason}")'


def test_combined_context_does_not_reach_the_role_stage():
    evaluator = RbacEvaluator([verided.app_admin_role("my-app")])
    admin = User("bob").with_role("app_admin:my-app")
    decision = combined(evaluator, admin, AbacEvaluator([]), {"application_id": "my-app"},
                        resource="app:my-app:agents", action="invoke")
    assert not decision.allowed


def test_combined_checks_the_context_on_a_role_denial():
    with pytest.raises(TypeError, match="dict keys must be strings"):
        combined(RbacEvaluator(), User("u"), AbacEvaluator([]), {1: "x"})
    with pytest.raises(TypeError) as info:
        combined(RbacEvaluator(), User("u"), AbacEvaluator([]), [])
    assert "while processing 'context'" in info.value.__notes__


def test_access_decision_has_no_constructor():
    with pytest.raises(TypeError):
        verided.AccessDecision()


@pytest.mark.parametrize("roles, cyclic", [
    ([Role("a").inherits("b"), Role("b").inherits("a")], True),
    ([Role("a").inherits("a")], True),
    ([Role("a").inherits("p").inherits("p"), Role("p")], False),
    ([Role("a").inherits("p"), Role("b").inherits("p"), Role("p")], False),
    ([Role("a").inherits("missing")], False),
])
def test_validate_hierarchy(roles, cyclic):
    evaluator = RbacEvaluator(roles)
    if cyclic:
        with pytest.raises(RuntimeError) as info:
            evaluator.validate_hierarchy()
        assert str(info.value).startswith(
            "hierarchy validation failed: Circular role inheritance: cycle detected involving role '")
    else:
        assert evaluator.validate_hierarchy() is None


class Mutating(datetime.date):
    """A date whose conversion to text changes the dict being walked."""

    target = None

    def isoformat(self):
        Mutating.target["extra"] = 1
        return super().isoformat()


def test_context_changed_during_the_walk_is_an_internal_fault():
    context = {"a": Mutating(2024, 1, 2), "b": 1}
    Mutating.target = context
    evaluator = viewer_evaluator()
    with pytest.raises(BaseException) as info:
        evaluator.check_with_context(User("u"), "docs", "read", context)
    assert not isinstance(info.value, Exception)
    assert "dictionary changed size during iteration" in str(info.value)
    assert repr(evaluator) == "RbacEvaluator(roles=1)"


@pytest.mark.parametrize("context, allowed, reason", [
    ({"clearance": 3}, True, "ABAC override: policy 'cleared' matched with effect Allow"),
    ({"clearance": 1}, False, "denied by both RBAC and ABAC: no applicable ABAC policy found, denied by default"),
    ({}, False, "denied by both RBAC and ABAC: policy 'cleared' could not be decided, denied: "
                "subject attribute 'clearance' is missing"),
    ({"clearance": "3"}, False, "denied by both RBAC and ABAC: policy 'cleared' could not be decided, denied: "
                                "subject attribute 'clearance' holds a string, which not_in_list cannot compare with "
                                "an integer"),
])
def test_combined_abac_override_needs_an_attribute_it_can_compare(context, allowed, reason):
    abac = AbacEvaluator([AbacPolicy("cleared", "allow").with_action("read")
                          .with_subject_condition("clearance", "not_in_list", [0, 1, 2])
                          .with_subject_condition("clearance", "<", 5)])
    decision = combined(RbacEvaluator(), User("u"), abac, context)
    assert (decision.allowed, decision.reason) == (allowed, reason)
