"""ScopeProjection, ContextScope and MergeResult: the glob dialect and its refusals, subset
rules, reads through frozen ancestors under every ancestor's projection, local writes, and
merges that copy only what both sides may write."""

import uuid

import pytest

from verided._verided import ContextScope, MergeResult, ScopeProjection


def owner():
    return str(uuid.uuid4())


@pytest.mark.parametrize("allow,deny,key,permitted", [
    (["user.*"], ["user.password"], "user.name", True),
    (["user.*"], ["user.password"], "user.password", False),
    (["user.*"], ["user.password"], "other", False),
    ([], None, "x", False),
    (["**"], None, "a.b/c", True),
    (["*"], None, "a.b/c", True),
    (["user.?"], None, "user.ab", False),
    (["[abc]x"], None, "bx", True),
    (["[!abc]x"], None, "bx", False),
    (["{in,out}.k"], None, "out.k", True),
    (["a{,b}"], None, "a", True),
    (["a{,b}"], None, "ab", True),
    (["User.*"], None, "user.x", False),
    ([r"a\*"], None, r"a\bc", True),
    ([r"a\*"], None, "a*", False),
    ([r"a\?"], None, r"a\x", True),
])
def test_glob_dialect(allow, deny, key, permitted):
    assert ScopeProjection(allow, deny).permits(key) is permitted


def test_projection_construction_and_repr():
    p = ScopeProjection(("user.*",), deny_patterns=["user.password"])
    assert (p.allow_patterns, p.deny_patterns) == (["user.*"], ["user.password"])
    p.allow_patterns.append("x")
    assert p.allow_patterns == ["user.*"]
    assert repr(ScopeProjection.unrestricted()) == 'ScopeProjection(allow=["**"], deny=[])'
    assert repr(ScopeProjection(['a"b\\'], None)) == 'ScopeProjection(allow=["a\\"b\\\\"], deny=[])'
    with pytest.raises(TypeError) as info:
        ScopeProjection("user.*")
    assert str(info.value) == "Can't extract `str` to `Vec`"
    with pytest.raises(TypeError):
        ScopeProjection([1])
    with pytest.raises(ValueError) as info:
        ScopeProjection(["ok.*"], ["[abc"])
    assert str(info.value) == "invalid glob pattern: [abc"


@pytest.mark.parametrize("child,parent,subset", [
    (["user.name"], ["user.*"], True),
    (["user.**"], ["user.*"], True),
    (["*"], ["user.*"], False),
    (["anything", "*"], ["**"], True),
    (["**"], ["user.*"], False),
    ([], ["user.*"], True),
    (["user.*", "config.x"], ["user.*"], False),
])
def test_is_subset_of(child, parent, subset):
    assert ScopeProjection(child).is_subset_of(ScopeProjection(parent)) is subset


def test_reads_fall_through_frozen_ancestors():
    root = ContextScope.root(owner())
    assert repr(root) == f"ContextScope(id={root.scope_id}, keys=0)"
    root.set("user.name", "Alice")
    root.set("config.x", 1)
    child = root.create_child(owner(), ScopeProjection(["user.*"]))
    root.set("user.late", True)
    assert (child.get("user.name"), child.get("config.x"), child.get("user.late")) == ("Alice", None, None)
    child.set("user.name", "Bob")
    assert child.get("user.name") == "Bob"
    assert child.remove("user.name") is True and child.remove("user.name") is False
    assert child.get("user.name") == "Alice" and root.get("user.name") == "Alice"
    assert child.visible_keys() == ["user.name"] and child.snapshot() == {"user.name": "Alice"}
    assert repr(root) == f"ContextScope(id={root.scope_id}, keys=3)"
    with pytest.raises(ValueError) as info:
        ContextScope.root("not-a-uuid")
    assert str(info.value).startswith("invalid UUID: ")


def test_a_grandchild_never_reads_what_an_ancestor_was_denied():
    root = ContextScope.root(owner())
    root.set("user.secret", "s")
    root.set("user.name", "n")
    child = root.create_child(owner(), ScopeProjection(["user.*"], ["user.secret"]))
    grandchild = child.create_child(owner(), ScopeProjection(["user.secret", "user.name"]))
    assert grandchild.get("user.name") == "n"
    assert grandchild.get("user.secret") is None
    assert grandchild.visible_keys() == ["user.name"] and "user.secret" not in grandchild.snapshot()


def test_child_projection_refusals():
    parent = ContextScope.root(owner()).create_child(owner(), ScopeProjection(["user.*"]))
    with pytest.raises(ValueError) as info:
        parent.create_child(owner(), ScopeProjection(["*"]))
    assert str(info.value) == "projection not subset of parent"
    writer = parent.create_child(owner(), ScopeProjection(["user.*"]), ScopeProjection(["out.*"]))
    with pytest.raises(ValueError) as info:
        writer.set("in.x", 1)
    assert str(info.value) == "write projection denied key: in.x"
    writer.set("out.x", 1)
    assert writer.get("out.x") is None  # writable but not readable
    with pytest.raises(TypeError) as info:
        parent.create_child(owner(), ["user.*"])
    assert info.value.__notes__ == ["while processing 'read_projection'"]


def test_values_cross_as_json():
    scope = ContextScope.root(owner())
    scope.set("k", None)
    assert scope.get("k") is None and scope.visible_keys() == ["k"] and scope.snapshot() == {"k": None}
    scope.set("k", {"b": 1, "a": 2})
    assert list(scope.get("k")) == ["a", "b"]
    scope.set("k", (1, 2))
    assert scope.get("k") == [1, 2]
    with pytest.raises(ValueError, match="^the value is NaN or an infinity"):
        scope.set("k", float("nan"))
    assert scope.get("k") == [1, 2]
    with pytest.raises(TypeError):
        scope.set("k", {1: 2})


def test_merge_copies_permitted_writes_and_reports_conflicts():
    root = ContextScope.root(owner())
    child = root.create_child(owner(), ScopeProjection.unrestricted(), ScopeProjection(["user.*"]))
    empty = child.merge_child_results(child.create_child(owner(), ScopeProjection(["user.*"])))
    assert repr(empty) == "MergeResult(merged=0, skipped=0, conflicts=0)"
    child.set("user.a", "child")
    root.set("user.a", "parent")
    result = root.merge_child_results(child)
    assert (result.merged_keys, result.skipped_keys, result.conflict_count) == (["user.a"], [], 1)
    assert root.get("user.a") == "child"
    with pytest.raises(TypeError):
        MergeResult()


def test_merge_skips_keys_the_parent_may_not_write():
    root = ContextScope.root(owner())
    parent = root.create_child(owner(), ScopeProjection(["**"]), ScopeProjection(["out.*"]))
    child = parent.create_child(owner(), ScopeProjection(["out.*", "in.*"]), ScopeProjection(["out.*", "in.*"]))
    child.set("out.a", 1)
    child.set("in.b", 2)
    result = parent.merge_child_results(child)
    assert (result.merged_keys, sorted(result.skipped_keys)) == (["out.a"], ["in.b"])
    assert parent.get("in.b") is None and parent.get("out.a") == 1


def test_merge_refuses_strangers_and_self():
    root = ContextScope.root(owner())
    child = root.create_child(owner(), ScopeProjection(["a.*"]))
    grandchild = child.create_child(owner(), ScopeProjection(["a.*"]))
    other = ContextScope.root(owner())
    with pytest.raises(ValueError) as info:
        root.merge_child_results(other)
    assert str(info.value) == f"scope is not a child: expected parent {root.scope_id}, got None"
    with pytest.raises(ValueError) as info:
        root.merge_child_results(grandchild)
    assert str(info.value) == f"scope is not a child: expected parent {root.scope_id}, got Some({child.scope_id})"
    with pytest.raises(RuntimeError):
        root.merge_child_results(root)
