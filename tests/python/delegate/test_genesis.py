"""Genesis rooting: the chain-owner key pair that never shows its secret, the default
rooted genesis, and verification whose only success is a rehydration proof."""

import gc
import json

import pytest

import verided._verided as native

UNROOTED = ("unrooted genesis: the genesis block's public_key_hex is not a well-formed 32-byte Ed25519 public "
            "key -- a genesis that names no valid chain-owner key cannot root a Delegate's authority chain")


def with_key(genesis, key_hex):
    d = genesis.to_dict()
    d["block"]["public_key_hex"] = key_hex
    return native.DelegateGenesisRecord.from_dict(d)


def test_key_pair_shows_its_public_key_only():
    pair = native.DelegateTrustKeyPair.generate()
    key = pair.public_key_hex()
    assert len(key) == 64 and key == key.lower() and int(key, 16) >= 0
    assert repr(pair) == f'DelegateTrustKeyPair(public_key_hex="{key}")'
    assert [m for m in dir(pair) if not m.startswith("__")] == ["generate", "public_key_hex"]
    with pytest.raises(TypeError):
        native.DelegateTrustKeyPair()
    with pytest.raises(TypeError):
        native.DelegateRehydrationProof()
    assert native.DelegateTrustKeyPair.generate().public_key_hex() != key


def test_rooted_genesis_verifies_against_its_owner_only():
    owner, other = native.DelegateTrustKeyPair.generate(), native.DelegateTrustKeyPair.generate()
    genesis = native.delegate_rooted_genesis(owner)
    d = genesis.to_dict()
    assert list(d) == ["block", "spec_version", "capabilities"]
    assert d["block"]["capabilities"] == ["LlmCall"] and d["block"]["metadata"] == {}
    assert d["block"]["constraints"]["max_context_tokens"] == 4096 and d["capabilities"] == ["cap.seed"]
    assert d["block"]["org_id"] == "org-delegate-spine" and d["spec_version"] == "tessel-spec-1.0"
    proof = native.delegate_verify_genesis(genesis, owner)
    assert proof.verified_genesis_owner() == owner.public_key_hex() and proof.spec_version() == "tessel-spec-1.0"
    assert repr(proof) == (f'DelegateRehydrationProof(verified_genesis_owner="{owner.public_key_hex()}", '
                           'spec_version="tessel-spec-1.0")')
    with pytest.raises(native.DelegateGenesisError) as raised:
        native.delegate_verify_genesis(genesis=genesis, chain_owner=other)
    assert str(raised.value) == (
        f"tampered genesis: the genesis block declares chain-owner key {owner.public_key_hex()} but the supplied "
        f"chain-owner keypair's public key is {other.public_key_hex()} -- a genesis whose declared owner key "
        "differs from its signing key is forged and is rejected fail-closed")
    second = native.delegate_rooted_genesis(owner).to_dict()
    assert {k: v for k, v in second["block"].items() if k != "created_at"} == \
        {k: v for k, v in d["block"].items() if k != "created_at"}
    assert repr(genesis).startswith('DelegateGenesisRecord(GenesisRecord { block: GenesisBlock { org_id: '
                                    f'"org-delegate-spine", public_key_hex: "{owner.public_key_hex()}", created_at: ')
    assert ('Z, capabilities: [LlmCall], constraints: ConstraintDimensions { allow_network: false, '
            'allow_filesystem: false, allow_code_execution: false, allow_state_mutation: false, '
            'allow_delegation: false, max_context_tokens: 4096, allowed_tools: Some([]), reasoning_required: false }, '
            'metadata: {} }, ') in repr(genesis)
    assert repr(genesis).endswith('spec_version: "tessel-spec-1.0", capabilities: ["cap.seed"] })')
    assert native.DelegateGenesisRecord.from_json(genesis.to_json()).to_json() == genesis.to_json()


def test_spec_version_is_carried_not_checked():
    owner = native.DelegateTrustKeyPair.generate()
    genesis = native.delegate_rooted_genesis(owner, spec_version="v9 \u00e9")
    assert native.delegate_verify_genesis(genesis, owner).spec_version() == "v9 \u00e9"


def test_upper_case_key_verifies_and_is_kept():
    owner = native.DelegateTrustKeyPair.generate()
    genesis = with_key(native.delegate_rooted_genesis(owner), owner.public_key_hex().upper())
    assert native.delegate_verify_genesis(genesis, owner).verified_genesis_owner() == owner.public_key_hex().upper()


@pytest.mark.parametrize("key", ["", "ab" * 31, "ab" * 33, "abc", "zz" * 32])
def test_malformed_owner_keys_are_unrooted(key):
    owner = native.DelegateTrustKeyPair.generate()
    with pytest.raises(native.DelegateGenesisError) as raised:
        native.delegate_verify_genesis(with_key(native.delegate_rooted_genesis(owner), key), owner)
    assert str(raised.value) == UNROOTED


def test_wrong_argument_types_name_the_parameter():
    owner = native.DelegateTrustKeyPair.generate()
    with pytest.raises(TypeError, match="chain_owner"):
        native.delegate_rooted_genesis("key")
    with pytest.raises(TypeError, match="genesis"):
        native.delegate_verify_genesis(json.dumps({}), owner)
