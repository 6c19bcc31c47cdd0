"""The tenant-scoped delegation cascade from Python: tenant keys, one cascade bound to one
tenant, its three edge checks in their fixed order, and the always-truthy approval."""

import pytest

import verided._verided as native

from delegate_envelope_docs import OPERATIONAL, envelope, wider

Scope = native.DelegateTenantScope
Cascade = native.DelegateTenantScopedCascade


def scope(domain="finance", operations=("read", "pay"), ceiling=500):
    return native.DelegateDelegationScope.from_dict(
        {"domain": domain, "operations": list(operations), "max_financial_cents": ceiling})


def env(doc=None):
    return native.DelegateZarnConstraintEnvelope.from_dict(doc if doc is not None else envelope())


BASE = envelope(operational=OPERATIONAL)
PARENT, PARENT_ENV = scope(), env(BASE)
NARROW, NARROW_ENV = scope(operations=("read",), ceiling=100), env(wider(BASE, max_transaction_cents=10))
WIDE_SCOPE, WIDE_ENV = scope(operations=("read", "refund")), env(wider(BASE, max_transaction_cents=2000))
MORE_OPERATIONS = env(envelope(operational={**OPERATIONAL, "allowed_operations": ["read", "write", "delete"]}))


def test_tenant_keys():
    a = Scope.tenant("a")
    assert (a.is_global(), a.tenant_id(), repr(a)) == (False, "a", 'DelegateTenantScope(tenant="a")')
    g = Scope.global_()
    assert (g.is_global(), g.tenant_id(), repr(g)) == (True, None, "DelegateTenantScope(global)")
    empty = Scope.tenant("")
    assert (empty.is_global(), empty.tenant_id()) == (False, "")
    assert repr(Scope.tenant('q"\n')) == 'DelegateTenantScope(tenant="q\\"\\n")'
    with pytest.raises(TypeError):
        Scope()
    with pytest.raises(TypeError):
        Scope.tenant(b"a")
    for cls in (Scope, native.DelegateCascadeApproval, Cascade):
        assert not any(hasattr(cls, m) for m in ("from_dict", "from_json", "to_dict", "to_json"))


def test_cascade_keeps_its_own_copy_of_the_tenant():
    cascade = Cascade(Scope.tenant("a"))
    assert repr(cascade) == 'DelegateTenantScopedCascade(tenant="a")'
    assert repr(Cascade(tenant=Scope.global_())) == "DelegateTenantScopedCascade(global)"
    first, second = cascade.tenant(), cascade.tenant()
    assert first is not second and first.tenant_id() == second.tenant_id() == "a"
    with pytest.raises(TypeError) as bad:
        Cascade("a")
    assert bad.value.__notes__ == ["while processing 'tenant'"]


ISOLATION = native.DelegateTenantIsolationError
WIDENING = native.DelegateCascadeWideningError
TIGHTENING = native.DelegateTighteningError

# cascade tenant, child tenant, child scope, child envelope, the refusal and its message (None: accepted)
EDGES = [
    ("a", "a", NARROW, NARROW_ENV, None, None),
    ("a", "a", PARENT, PARENT_ENV, None, None),
    (None, None, NARROW, NARROW_ENV, None, None),
    ("a", None, NARROW, NARROW_ENV, ISOLATION, 'tenant isolation violated: parent tenant Some("a") != child tenant None'),
    ("a", "b", NARROW, NARROW_ENV, ISOLATION, 'tenant isolation violated: parent tenant Some("a") != child tenant Some("b")'),
    ("A", "a", NARROW, NARROW_ENV, ISOLATION, 'tenant isolation violated: parent tenant Some("A") != child tenant Some("a")'),
    (None, "a", NARROW, NARROW_ENV, ISOLATION, 'tenant isolation violated: parent tenant None != child tenant Some("a")'),
    ("a", "b", WIDE_SCOPE, WIDE_ENV, ISOLATION, "tenant isolation violated: "),
    ("a", "a", WIDE_SCOPE, WIDE_ENV, WIDENING, "cascade widening: child scope is not a subset of parent (domain=finance)"),
    ("a", "a", scope(domain="hr", operations=("read",), ceiling=1), NARROW_ENV, WIDENING,
     "cascade widening: child scope is not a subset of parent (domain=hr)"),
    ("a", "a", scope(ceiling=None), NARROW_ENV, WIDENING, "cascade widening: "),
    # No operations named: they are left open, which the parent's list does not allow.
    ("a", "a", scope(operations=(), ceiling=100), NARROW_ENV, WIDENING,
     "cascade widening: child scope is not a subset of parent (domain=finance)"),
    ("a", "a", scope(ceiling=501), NARROW_ENV, WIDENING, "cascade widening: "),
    ("a", "a", NARROW, WIDE_ENV, TIGHTENING, "monotonic tightening violated: financial widening: "),
    ("a", "a", NARROW, MORE_OPERATIONS, TIGHTENING, "monotonic tightening violated: operational widening: "),
    # A child that leaves out a dimension the parent constrains would stand unconstrained there.
    ("a", "a", NARROW, env(envelope(financial=None, operational=OPERATIONAL)), TIGHTENING,
     "monotonic tightening violated: dimension removed (widening): the parent constrains financial and the child "
     "leaves it out"),
]


def key(tenant):
    return Scope.global_() if tenant is None else Scope.tenant(tenant)


@pytest.mark.parametrize("tenant,child_tenant,child,child_env,refusal,message", EDGES)
def test_cascade_edges(tenant, child_tenant, child, child_env, refusal, message):
    cascade = Cascade(key(tenant))
    call = lambda: cascade.cascade_child(PARENT, child, PARENT_ENV, child_env, key(child_tenant))
    if refusal is None:
        approval = call()
        assert approval and bool(approval) is True
        assert (approval.tenant, approval.child_domain) == (tenant, "finance")
        return
    with pytest.raises(refusal) as bad:
        call()
    assert str(bad.value).startswith(message)
    assert isinstance(bad.value, native.DelegateCascadeError) and isinstance(bad.value, native.DelegateError)


def test_approval():
    approval = Cascade(Scope.tenant("a")).cascade_child(PARENT, NARROW, PARENT_ENV, NARROW_ENV, Scope.tenant("a"))
    assert repr(approval) == 'DelegateCascadeApproval(tenant=Some("a"), child_domain="finance")'
    unscoped = Cascade(Scope.global_()).cascade_child(
        parent=PARENT, child=NARROW, parent_env=PARENT_ENV, child_env=NARROW_ENV, child_tenant=Scope.global_())
    assert unscoped.tenant is None and bool(unscoped)
    assert repr(unscoped) == 'DelegateCascadeApproval(tenant=None, child_domain="finance")'
    with pytest.raises(AttributeError):
        approval.child_domain = "x"
    with pytest.raises(TypeError):
        native.DelegateCascadeApproval()


@pytest.mark.parametrize("position,name", enumerate(["parent", "child", "parent_env", "child_env", "child_tenant"]))
def test_arguments_are_converted_in_order(position, name):
    args = [PARENT, NARROW, PARENT_ENV, NARROW_ENV, Scope.tenant("a")]
    args[position] = "wrong"
    # A later bad argument is never reached: the first one named is the one at `position`.
    if position + 1 < len(args):
        args[position + 1] = 7
    with pytest.raises(TypeError) as bad:
        Cascade(Scope.tenant("a")).cascade_child(*args)
    assert bad.value.__notes__ == [f"while processing '{name}'"]
