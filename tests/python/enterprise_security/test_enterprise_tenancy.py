"""Tenant records and their status, and the registry that keeps them."""

import threading

import pytest

from verided import TenantInfo, TenantRegistry, TenantStatus


def test_record_defaults_and_copies():
    info = TenantInfo("t1", "Acme")
    assert str(info.status) == "active" and info.plan is None and info.metadata == {}
    planned = info.with_plan("enterprise")
    assert info.plan is None and planned.plan == "enterprise"
    assert info.with_plan("").plan == ""
    meta = info.with_metadata("k", 1).with_metadata("k", 2).with_metadata("b", 1).with_metadata("a", [1, "x"])
    assert meta.metadata == {"a": [1, "x"], "b": 1, "k": 2} and list(meta.metadata) == ["a", "b", "k"]
    got = meta.metadata
    got["z"] = 0
    assert "z" not in meta.metadata
    assert repr(info.with_status(TenantStatus.suspended())) == 'TenantInfo("t1", "Acme", status=suspended)'
    assert repr(TenantInfo('a"b', "n")) == 'TenantInfo("a\\"b", "n", status=active)'
    assert TenantInfo("t", "n") != TenantInfo("t", "n")


@pytest.mark.parametrize("call, argument", [
    (lambda i: i.with_status("active"), "status"),
    (lambda i: i.with_metadata(1, "v"), "key"),
    (lambda i: i.with_plan(None), "plan"),
])
def test_argument_errors(call, argument):
    with pytest.raises(TypeError) as info:
        call(TenantInfo("t1", "Acme"))
    assert f"while processing '{argument}'" in info.value.__notes__
    with pytest.raises(TypeError, match="cannot convert Python type"):
        TenantInfo("t", "n").with_metadata("k", object())


def test_status_values():
    assert TenantStatus.active() == TenantStatus.active()
    assert TenantStatus.active() != TenantStatus.suspended()
    assert not (TenantStatus.active() == "active") and TenantStatus.active() != "active"
    with pytest.raises(TypeError):
        TenantStatus.active() < TenantStatus.suspended()
    with pytest.raises(TypeError):
        hash(TenantStatus.active())
    with pytest.raises(TypeError):
        TenantStatus()
    assert repr(TenantStatus.pending_deletion()) == "TenantStatus.pending_deletion"
    assert str(TenantStatus.suspended()) == "suspended"
    info = TenantInfo("t", "n")
    assert info.status is not info.status and info.status == info.status


def test_registry_lifecycle():
    registry = TenantRegistry()
    assert repr(registry) == "TenantRegistry()" and registry.count() == 0
    registry.register(TenantInfo("t1", "Acme").with_plan("gold"))
    registry.register(TenantInfo("t2", "Beta").with_status(TenantStatus.suspended()))
    with pytest.raises(RuntimeError) as info:
        registry.register(TenantInfo("t1", "Other"))
    assert str(info.value) == "tenant registration failed: RBAC policy error: tenant 't1' already exists"
    assert registry.get("t1").name == "Acme" and registry.get("t1").plan == "gold"
    assert registry.get("nobody") is None
    assert sorted(t.tenant_id for t in registry.list_all()) == ["t1", "t2"]
    assert registry.is_active("t1") and not registry.is_active("t2") and not registry.is_active("nobody")
    assert registry.deactivate("t2") is True and registry.count() == 1
    with pytest.raises(RuntimeError) as info:
        registry.deactivate("t2")
    assert str(info.value) == "tenant deactivation failed: Tenant not found: t2"
    registry.register(TenantInfo("t2", "Beta again"))
    assert registry.get("t2").name == "Beta again"


def test_registries_are_separate_and_usable_from_threads():
    first, second = TenantRegistry(), TenantRegistry()
    errors = []

    def worker(n):
        try:
            for i in range(20):
                first.register(TenantInfo(f"t{n}-{i}", "x"))
                first.list_all()
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=worker, args=(n,)) for n in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == [] and first.count() == 80 and second.count() == 0


def test_many_registries_do_not_exhaust_threads():
    registries = [TenantRegistry() for _ in range(200)]
    assert all(r.count() == 0 for r in registries)
