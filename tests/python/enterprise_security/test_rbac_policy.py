"""Role-based policies: the single-use builders, the two presets and the evaluators they
hand out."""

import pytest

from verided import RbacEvaluator, RbacPolicy, Role, Permission, User


def test_builder_chain_and_evaluator():
    policy = (RbacPolicy.builder()
              .role("viewer").permission("docs", "read").done()
              .role("editor").permission("docs", "write").inherits("viewer").done()
              .build())
    assert repr(policy) == "RbacPolicy(roles=2)"
    evaluator = policy.evaluator()
    assert isinstance(evaluator, RbacEvaluator) and evaluator is not policy.evaluator()
    editor = User("e").with_role("editor")
    assert evaluator.check(editor, "docs", "read") and evaluator.check(editor, "docs", "write")


def test_steps_consume_their_receiver():
    builder = RbacPolicy.builder()
    role = builder.role("r")
    assert repr(builder) == "RbacPolicyBuilder(consumed)"
    with pytest.raises(RuntimeError, match="^RbacPolicyBuilder already consumed$"):
        builder.build()
    role.permission("docs", "read")
    assert repr(role) == "RoleBuilder(consumed)"
    with pytest.raises(RuntimeError, match="^RoleBuilder already consumed$"):
        role.done()


def test_add_role_keeps_the_builder_active():
    builder = RbacPolicy.builder()
    assert builder.add_role(Role("a").with_permission(Permission("x", "read"))) is None
    assert repr(builder) == "RbacPolicyBuilder(active)"
    policy = builder.role("b").global_wildcard().done().build()
    assert repr(policy) == "RbacPolicy(roles=2)"


def test_wrong_argument_leaves_the_builder_usable():
    builder = RbacPolicy.builder()
    with pytest.raises(TypeError):
        builder.role(1)
    assert repr(builder) == "RbacPolicyBuilder(active)"
    assert repr(builder.build()) == "RbacPolicy(roles=0)"


def test_same_name_twice_keeps_the_later_role():
    policy = (RbacPolicy.builder()
              .role("a").permission("x", "read").done()
              .role("a").permission("y", "read").done().build())
    assert repr(policy) == "RbacPolicy(roles=1)"
    user = User("u").with_role("a")
    assert policy.evaluator().check(user, "y", "read") and not policy.evaluator().check(user, "x", "read")


def test_role_steps():
    b = RbacPolicy.builder().role("r").description("a").description("b")
    b = b.permission("docs", "read").permission("docs", "read").wildcard_permission("files").inherits("v").inherits("v")
    evaluator = b.done().build().evaluator()
    user = User("u").with_role("r")
    assert evaluator.check(user, "files", "delete") and evaluator.check(user, "docs", "read")
    assert evaluator.validate_hierarchy() is None


@pytest.mark.parametrize("make, roles, checks", [
    (RbacPolicy.admin_all, 1, [("admin", "any", "delete", True)]),
    (RbacPolicy.read_write_readonly, 3, [("viewer", "docs", "read", True), ("viewer", "docs", "write", False),
                                         ("user", "docs", "read", True), ("user", "docs", "write", True),
                                         ("user", "docs", "delete", False), ("admin", "docs", "delete", True)]),
])
def test_presets(make, roles, checks):
    policy = make()
    assert repr(policy) == f"RbacPolicy(roles={roles})"
    for role, resource, action, expected in checks:
        assert policy.evaluator().check(User("u").with_role(role), resource, action) is expected


def test_no_constructors():
    for cls in (RbacPolicy,):
        with pytest.raises(TypeError):
            cls()
