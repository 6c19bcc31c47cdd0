"""Permissions, roles and users as immutable values, and the per-application preset roles."""

import datetime

import pytest

import verided
from verided import Permission, Role, User


def test_with_steps_copy_and_leave_the_receiver_unchanged():
    role = Role("editor")
    grown = role.with_permission(Permission("docs", "read")).inherits("viewer").with_description("d")
    assert repr(role) == 'Role("editor", permissions=0, inherits=0)'
    assert repr(grown) == 'Role("editor", permissions=1, inherits=1)'
    user = User("alice")
    assert repr(user.with_role("admin").with_role("admin")) == 'User("alice", roles=2)'
    assert repr(user) == 'User("alice", roles=0)'


@pytest.mark.parametrize("pairs, expected", [
    ([("docs", "read"), ("docs", "read")], 1),  # one resource/action pair is held once
    ([("docs", "read"), ("docs", "*")], 2),
])
def test_role_permission_set(pairs, expected):
    role = Role("r")
    for resource, action in pairs:
        role = role.with_permission(Permission(resource, action))
    assert repr(role).endswith(f"permissions={expected}, inherits=0)")


@pytest.mark.parametrize("first, second, expected", [("other", "my-app", True), ("my-app", "other", False)])
def test_attribute_set_twice_keeps_the_second_value(first, second, expected):
    evaluator = verided.RbacEvaluator([verided.app_admin_role("my-app")])
    user = (User("u").with_role("app_admin:my-app")
            .with_attribute("application_id", first).with_attribute("application_id", second))
    assert evaluator.check(user, "app:my-app:agents", "invoke") is expected


@pytest.mark.parametrize("permission, resource, action, expected", [
    (Permission.wildcard("users"), "users", "delete", True),
    (Permission("users", "read"), "users", "write", False),
    (Permission("*", "read"), "anything", "read", True),
    (Permission.global_wildcard(), "x", "y", True),
    (Permission("", "read"), "", "read", True),
    (Permission("", "read"), "x", "read", False),
    (Permission("a*", "read"), "ab", "read", False),  # no colon, no wildcard meaning
    (Permission("a*", "read"), "a*", "read", True),
])
def test_permission_matching(permission, resource, action, expected):
    assert permission.matches(resource, action) is expected


@pytest.mark.parametrize("resource, expected", [
    ("app:my-app:agents", True),
    ("app:my-app:*", True),
    ("app:my-app", False),
    ("app:my-app:", False),
    ("app:my-appx:agents", False),
])
def test_app_admin_permission_scope(resource, expected):
    evaluator = verided.RbacEvaluator([verided.app_admin_role("my-app")])
    admin = User("bob").with_role("app_admin:my-app")
    assert evaluator.check_app_permission(admin, "my-app", resource, "invoke") is expected


def test_application_roles():
    admin = verided.app_admin_role("my-app")
    operator = verided.app_operator_role(app_id="my-app")
    assert admin.name == "app_admin:my-app"
    assert repr(admin) == 'Role("app_admin:my-app", permissions=1, inherits=0)'
    assert repr(operator) == 'Role("app_operator:my-app", permissions=2, inherits=0)'


@pytest.mark.parametrize("app_id, message", [
    ("", "invalid app_id: app_id must not be empty"),
    ("my app", 'invalid app_id: app_id "my app" contains invalid characters; '
               "only alphanumeric, dashes, and underscores are allowed"),
    ("caf\u00e9", 'invalid app_id: app_id "caf\u00e9" contains invalid characters; '
                  "only alphanumeric, dashes, and underscores are allowed"),
])
@pytest.mark.parametrize("make", [verided.app_admin_role, verided.app_operator_role])
def test_application_roles_refuse_bad_ids(make, app_id, message):
    with pytest.raises(ValueError) as info:
        make(app_id)
    assert str(info.value) == message


def test_reprs_quote_names():
    assert repr(Permission("users", "read")) == 'Permission("users", "read")'
    assert str(Permission("a\"b", "x\ny")) == 'Permission("a\\"b", "x\\ny")'
    assert repr(Role('say "hi"\n')) == 'Role("say \\"hi\\"\\n", permissions=0, inherits=0)'
    assert repr(User("it's")) == 'User("it\'s", roles=0)'


def test_argument_errors_name_the_argument():
    with pytest.raises(TypeError) as info:
        Role("r").with_permission("docs:read")
    assert "while processing 'permission'" in info.value.__notes__[0]
    with pytest.raises(TypeError, match="cannot convert Python type"):
        User("u").with_attribute("k", object())
    with pytest.raises(OverflowError):
        User("u").with_attribute("k", 2**70)
    # Dates and times convert through their ISO text.
    User("u").with_attribute("since", datetime.date(2024, 1, 2))


def test_text_signatures():
    assert Permission.__text_signature__ == "(resource, action)"
    assert Role.inherits.__text_signature__ == "($self, parent_role)"
    assert verided.app_admin_role.__text_signature__ == "(app_id)"
    assert Permission.__doc__.startswith("A resource/action permission.")
