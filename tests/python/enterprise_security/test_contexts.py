"""Security classification labels, tenant contexts with the bypass mode, and the aggregate
enterprise context."""

import pytest

from verided import EnterpriseContext, EnterpriseTenantContext, SecurityClassification, User


@pytest.mark.parametrize("make, level, name", [
    (SecurityClassification.public, 1, "public"), (SecurityClassification.internal, 2, "internal"),
    (SecurityClassification.confidential, 3, "confidential"), (SecurityClassification.restricted, 4, "restricted"),
])
def test_classification_levels(make, level, name):
    label = make()
    assert (label.level, label.level_name, str(label)) == (level, name, name)
    assert repr(label) == f"SecurityClassification.{name}"
    assert label == make() and label != SecurityClassification.public() or level == 1


def test_classification_has_no_order_hash_or_constructor():
    with pytest.raises(TypeError):
        SecurityClassification.public() < SecurityClassification.restricted()
    with pytest.raises(TypeError):
        hash(SecurityClassification.public())
    with pytest.raises(TypeError):
        SecurityClassification()
    assert SecurityClassification.public() != "public"


@pytest.mark.parametrize("kwargs, bypass, reason", [
    ({}, False, None),
    ({"bypass_reason": "ignored"}, False, None),
    ({"bypass": True}, True, "bypass enabled"),
    ({"bypass": True, "bypass_reason": "migration"}, True, "migration"),
])
def test_tenant_context_bypass(kwargs, bypass, reason):
    ctx = EnterpriseTenantContext("acme-001", **kwargs)
    assert ctx.is_bypass() is bypass and ctx.bypass_reason == reason
    assert repr(ctx) == f'EnterpriseTenantContext("acme-001", bypass={str(bypass).lower()})'


def test_tenant_context_fields_and_copies():
    ctx = EnterpriseTenantContext("t\"1", name="Acme")
    assert (ctx.tenant_id, ctx.name) == ('t"1', "Acme")
    assert repr(ctx.with_metadata("region", "eu")) == 'EnterpriseTenantContext("t\\"1", bypass=false)'
    with pytest.raises(TypeError):
        EnterpriseTenantContext("t", bypass=1)
    with pytest.raises(TypeError, match="cannot convert Python type"):
        ctx.with_metadata("k", object())


def test_enterprise_context():
    ctx = EnterpriseContext()
    assert repr(ctx) == 'EnterpriseContext(tenant="None", classification=internal)'
    assert ctx.tenant is None and ctx.user is None and ctx.classification.level == 2
    full = (ctx.with_tenant(EnterpriseTenantContext("t1"))
            .with_classification(SecurityClassification.confidential())
            .with_user(User("alice").with_role("analyst")))
    assert repr(full) == 'EnterpriseContext(tenant="t1", classification=confidential)'
    assert repr(full.user) == 'User("alice", roles=1)' and full.tenant.tenant_id == "t1"
    assert repr(ctx) == 'EnterpriseContext(tenant="None", classification=internal)'
    with pytest.raises(TypeError) as info:
        ctx.with_tenant("t1")
    assert "while processing 'tenant'" in info.value.__notes__
