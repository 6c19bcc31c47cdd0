"""Identifiers, organisational authorities and the registry that never replaces an entry
silently."""

import pytest

from verided import _verided as v

KEY = "ab" * 32
UNSUPPORTED = "unsupported-algorithm: {} is {}; active tokens are [\"vrix-v1\"] (VRIX-08 v1.1 §3.3)"


def authority(org="acme", key=KEY, caps=None):
    return v.VrixOrganizationalAuthority(v.VrixOrgId(org), key, caps)


def test_identifiers():
    assert str(v.VrixOrgId(" ")) == " " and v.VrixOrgId("a'b").as_str() == "a'b"
    assert repr(v.VrixOrgId("a'b")) == "VrixOrgId('a'b')" and repr(v.VrixAgentId("x")) == "VrixAgentId('x')"
    with pytest.raises(ValueError, match="^organization ID must not be empty$"):
        v.VrixOrgId("")
    with pytest.raises(ValueError, match="^agent ID must not be empty$"):
        v.VrixAgentId("")
    assert v.VrixOrgId("acme") == v.VrixOrgId("acme")
    assert v.VrixOrgId("acme") != "acme" and v.VrixOrgId("acme") != v.VrixAgentId("acme")
    with pytest.raises(TypeError):
        hash(v.VrixOrgId("acme"))
    with pytest.raises(TypeError):
        v.VrixOrgId("a") < v.VrixOrgId("b")
    with pytest.raises(TypeError):
        v.VrixOrgId(1)


@pytest.mark.parametrize("token, status", [
    ("vrix-v1.1", "reserved"), ("vrix-v2", "reserved-unregistered"), ("VRIX-V1", "unregistered"),
    ("", "unregistered"), ("rsa", "unregistered"),
])
def test_algorithm_id_refusals(token, status):
    with pytest.raises(ValueError) as caught:
        v.AlgorithmId(token)
    assert str(caught.value) == UNSUPPORTED.format(f'"{token}"', status)


def test_algorithm_id_default():
    alg = v.AlgorithmId()
    assert alg == v.AlgorithmId(None) == v.AlgorithmId("vrix-v1")
    assert alg.as_str() == "vrix-v1" and alg.to_dict() == {"alg_id": "vrix-v1"}
    assert alg.canonical_bytes() == b'{"alg_id":"vrix-v1"}' and len(alg.canonical_bytes()) == 20
    assert repr(alg) == 'AlgorithmId("vrix-v1")'


def test_authority_construction():
    a = authority(caps=["llm_call", "llm_call", "tool_call"])
    assert a.org_id == "acme" and a.public_key_hex == KEY and a.capabilities == ["llm_call", "llm_call", "tool_call"]
    assert repr(a) == f"VrixOrganizationalAuthority(org_id='acme', public_key={KEY[:8]}...{KEY[-8:]}, capabilities=3)"
    assert a.has_capability("tool_call") and not authority().has_capability("llm_call")
    with pytest.raises(ValueError, match="^unknown capability: 'LLM_CALL'$"):
        a.has_capability("LLM_CALL")
    with pytest.raises(v.VrixValidationError) as caught:
        authority(key="ab")
    assert str(caught.value) == "public_key_hex must be 64 hex chars (32 bytes), got 2"
    with pytest.raises(v.VrixValidationError, match="^public_key_hex is not valid hex$"):
        authority(key="zz" * 32)
    with pytest.raises(ValueError, match="^unknown capability: 'x'$"):
        authority(caps=["x"])
    assert authority(caps=["llm_call"]) == authority(caps=[])
    with pytest.raises(TypeError):
        v.VrixOrganizationalAuthority("acme", KEY)


def test_authority_from_chain():
    kp = v.VrixKeyPair.generate()
    chain = v.VrixVessChain(kp)
    with pytest.raises(v.VrixAuthorityError) as caught:
        v.VrixOrganizationalAuthority.from_chain(chain)
    assert str(caught.value) == "chain has no genesis block — cannot derive authority"
    chain.set_genesis("acme")
    a = v.VrixOrganizationalAuthority.from_chain(chain)
    assert a.org_id == "acme" and a.public_key_hex == kp.public_key_hex()
    assert a.capabilities == ["llm_call", "tool_call", "external_api_call", "database_read", "database_write"]


def test_registry_refuses_silent_replacement():
    registry = v.VrixAuthorityRegistry()
    assert len(registry) == 0 and registry.list_orgs() == [] and repr(registry) == "VrixAuthorityRegistry(authorities=0)"
    registry.register(authority())
    with pytest.raises(v.VrixAuthorityError) as caught:
        registry.register(authority(key="cd" * 32))
    assert str(caught.value) == ("authority for org_id 'acme' already registered; use replace(force_replace=true) to "
                                 "intentionally rotate")
    assert registry.lookup("acme").public_key_hex == KEY
    registry.replace("acme", authority(key="cd" * 32), force_replace=True)
    assert registry.lookup("acme").public_key_hex == "cd" * 32


@pytest.mark.parametrize("org, target, force, cls, message", [
    ("nobody", "nobody", False, v.VrixAuthorityError,
     "replace() refused for org_id 'nobody' — pass force_replace=true to acknowledge that the existing authority "
     "will be overwritten"),
    ("other", "nobody", True, v.VrixAuthorityError,
     "invalid configuration: replace() refused — authority.org_id='other' does not match org_id='nobody' argument"),
    ("nobody", "nobody", True, v.VrixAuthorityError,
     "no existing authority for org_id 'nobody' — use register() for fresh inserts"),
    ("acme", "", True, v.VrixValidationError, "organization ID must not be empty"),
])
def test_replace_refusals(org, target, force, cls, message):
    registry = v.VrixAuthorityRegistry()
    registry.register(authority())
    with pytest.raises(cls) as caught:
        registry.replace(target, authority(org or "x"), force)
    assert str(caught.value) == message
    assert registry.lookup("acme").public_key_hex == KEY and len(registry) == 1


def test_lookup_unregister_and_order():
    registry = v.VrixAuthorityRegistry()
    for org in ("a", "B", "ab"):
        registry.register(authority(org))
    assert registry.list_orgs() == ["B", "a", "ab"] and len(registry) == 3
    assert registry.lookup("zzz") is None
    assert registry.unregister("a").org_id == "a" and registry.unregister("a") is None
    for call in (registry.lookup, registry.unregister):
        with pytest.raises(v.VrixValidationError, match="^organization ID must not be empty$"):
            call("")


def test_membership():
    registry = v.VrixAuthorityRegistry()
    registry.register(authority())
    assert "acme" in registry and "other" not in registry
    with pytest.raises(v.VrixValidationError, match="^organization ID must not be empty$"):
        "" in registry
    with pytest.raises(TypeError):
        1 in registry
