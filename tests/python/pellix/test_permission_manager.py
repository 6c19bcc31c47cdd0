"""The MCP permission manager: scope-to-tool grants that fail closed."""

import pytest

from verided._verided import PermissionManager


def docs_manager():
    pm = PermissionManager()
    pm.register("docs:read", "search_documents")
    pm.register("docs:read", "list_documents")
    pm.register(scope="docs:write", tool="create_document")
    return pm


def test_grants_checks_and_clear():
    pm = PermissionManager()
    assert repr(pm) == "PermissionManager(scope_count=0)" and not pm.is_allowed(["a"], "t")
    pm = docs_manager()
    assert repr(pm) == "PermissionManager(scope_count=2)"
    assert pm.is_allowed(["docs:read"], "search_documents")
    assert not pm.is_allowed(["docs:read"], "create_document")
    assert not pm.is_allowed([], "search_documents")
    assert not pm.is_allowed(["DOCS:READ"], "search_documents")
    assert pm.is_allowed(("nope", "docs:write"), "create_document")
    assert pm.tools_for_scope("docs:read") == ["list_documents", "search_documents"]
    assert pm.clear() is None
    assert (pm.scope_count(), pm.tools_for_scope("docs:read")) == (0, [])
    assert not pm.is_allowed(["docs:read"], "search_documents")


def test_register_many_revoke_and_sorting():
    pm = PermissionManager()
    pm.register_many("s", [])
    assert (pm.scope_count(), pm.tools_for_scope("s"), pm.is_allowed(["s"], "t")) == (1, [], False)
    pm.register_many("s", ["alpha", "Zeta"])
    assert pm.tools_for_scope("s") == ["Zeta", "alpha"]
    assert pm.revoke_tool("alpha") is True and pm.revoke_tool("alpha") is False
    assert pm.tools_for_scope("s") == ["Zeta"]


def test_replace_tool_scopes():
    pm = PermissionManager()
    pm.register("b", "t")
    pm.register("a", "t")
    assert pm.replace_tool_scopes("t", ["a", "b"]) is False
    assert pm.replace_tool_scopes("t", ["a", "a"]) is True
    assert pm.is_allowed(["a"], "t") and not pm.is_allowed(["b"], "t")
    pm.register("x", "u")
    assert pm.replace_tool_scopes("u", []) is True
    assert pm.tools_for_scope("x") == [] and pm.scope_count() == 1


def test_check_or_deny_names_the_tool_and_count_never_the_scopes():
    pm = docs_manager()
    assert pm.check_or_deny(["docs:read"], "search_documents") is None
    with pytest.raises(PermissionError) as info:
        pm.check_or_deny(["secret-x", "secret-y"], "t")
    assert str(info.value) == "permission denied for tool 't' (scope_count=2)"


def test_argument_refusals():
    pm = PermissionManager()
    for call in (lambda: pm.is_allowed("docs:read", "t"), lambda: pm.register_many("s", "tool"),
                 lambda: pm.register(1, "t"), lambda: PermissionManager(1)):
        with pytest.raises(TypeError):
            call()
    assert PermissionManager.replace_tool_scopes.__doc__.startswith(
        "Replace this tool's scope set atomically; empty means deny all callers.")
    assert PermissionManager.__text_signature__ == "()"
