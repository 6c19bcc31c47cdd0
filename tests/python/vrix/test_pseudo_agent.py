"""The pseudo-agent: human decisions signed over their canonical payloads with the operator's
key, and the withdrawal of every delegation the human issued."""

import json

import pytest
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey

from verided import _verided as v


def human(identity="alice@example.com", keypair=None):
    return v.VrixPseudoAgent(v.VrixHumanOrigin(identity, "admin"), keypair or v.VrixKeyPair.generate())


def verifies(agent, payload, signature_hex):
    key = Ed25519PublicKey.from_public_bytes(bytes.fromhex(agent.verifying_key_hex()))
    canonical = json.dumps(payload, sort_keys=True, separators=(",", ":"), ensure_ascii=True).encode()
    try:
        key.verify(bytes.fromhex(signature_hex), canonical)
        return True
    except Exception:
        return False


def test_construction_and_config():
    keypair = v.VrixKeyPair.generate()
    agent = human('o"neil', keypair)
    assert repr(agent) == "VrixPseudoAgent(identity='o\"neil', role='admin')"
    assert agent.verifying_key_hex() == keypair.public_key_hex()
    first, second = agent.origin(), agent.origin()
    assert first is not second and (first.identity, first.role) == (second.identity, second.role)
    config = v.VrixPseudoAgentConfig(v.VrixHumanOrigin("bob", "ops"), keypair)
    built = v.VrixPseudoAgent.from_config(config)
    assert repr(built) == "VrixPseudoAgent(identity='bob', role='ops')"
    assert built.verifying_key_hex() == keypair.public_key_hex()
    with pytest.raises(TypeError):
        v.VrixPseudoAgent("bob", keypair)
    with pytest.raises(TypeError):
        v.VrixPseudoAgent.from_config(keypair)


def test_override_is_signed_over_its_members_and_its_expiry():
    agent = human()
    record = agent.override_block("tool_call", "incident 42", "2026-01-15T12:30:00+02:00")
    assert list(record) == ["override_id", "capability", "authorized_by", "authorized_at", "justification",
                            "expires_at", "signature"]
    assert record["expires_at"] == "2026-01-15T10:30:00+00:00"
    assert record["authorized_by"] == "alice@example.com" and record["authorized_at"].endswith("+00:00")
    payload = {"action": "override_block", **{k: record[k] for k in
               ["override_id", "capability", "authorized_by", "authorized_at", "justification"]}}
    # The expiry ends the override, so it is signed: moving it or dropping it breaks the signature.
    assert verifies(agent, {**payload, "expires_at": record["expires_at"]}, record["signature"])
    for expiry in (None, "2099-01-15T10:30:00+00:00"):
        edited = payload if expiry is None else {**payload, "expires_at": expiry}
        assert not verifies(agent, edited, record["signature"])
    assert agent.override_block("tool_call", "x", "2026-01-15T10:30:00Z")["expires_at"] == "2026-01-15T10:30:00+00:00"
    again = agent.override_block("tool_call", "incident 42")
    assert again["expires_at"] is None and again["override_id"] != record["override_id"]
    # Without an expiry the payload keeps its six members.
    assert verifies(agent, {"action": "override_block", **{k: again[k] for k in
                    ["override_id", "capability", "authorized_by", "authorized_at", "justification"]}},
                    again["signature"])
    assert again["signature"] != record["signature"]


@pytest.mark.parametrize("capability,expires,message", [
    ("LLM_CALL", None, "unknown capability: 'LLM_CALL'"),
    ("finance:pay", None, "unknown capability: 'finance:pay'"),
])
def test_override_refusals(capability, expires, message):
    with pytest.raises(ValueError) as caught:
        human().override_block(capability, "j", expires)
    assert str(caught.value) == message


@pytest.mark.parametrize("expires_at", ["2262-04-11T23:47:16.854775808+00:00", "2999-01-01T00:00:00+00:00",
                                        "9999-12-31T23:59:59.999999999+00:00"])
def test_override_keeps_a_far_expiry(expires_at):
    assert human().override_block("tool_call", "j", expires_at.replace("+00:00", "Z"))["expires_at"] == expires_at


def test_override_expiry_must_be_a_date_time():
    with pytest.raises(ValueError, match="^invalid expires_at: "):
        human().override_block("llm_call", "j", "2026-01-15")


def test_escalation_approval():
    agent = human()
    record = agent.approve_escalation("agent-7", "")
    assert list(record) == ["hold_id", "approved_by", "approved_at", "conditions", "signature"]
    assert record["conditions"] == "" and record["approved_by"] == "alice@example.com"
    payload = {"action": "approve_escalation", "agent_id": "agent-7", "approved_by": record["approved_by"],
               "approved_at": record["approved_at"], "justification": record["conditions"]}
    assert verifies(agent, payload, record["signature"])
    with pytest.raises(ValueError) as caught:
        agent.approve_escalation("", "because")
    assert str(caught.value) == "agent ID must not be empty"


def scope():
    return v.VrixDelegationScope("finance", None, None)


def test_revoke_all_delegations():
    chain = v.VrixDelegationChain(v.VrixKeyPair.generate())
    agent = human("alice")
    assert agent.revoke_all_delegations(chain) == []
    # alice's authority comes back to her through b, so her second delegation lies under her first.
    parent = chain.delegate("alice", "b", ["llm_call"], 2, scope())
    back = chain.delegate_sub("b", "alice", ["llm_call"], 2, scope(), parent)
    child = chain.delegate_sub("alice", "c", ["llm_call"], 2, scope(), back)
    grandchild = chain.delegate_sub("c", "d", ["llm_call"], 2, scope(), child)
    other = chain.delegate("bob", "e", ["llm_call"], 2, scope())
    revoked = agent.revoke_all_delegations(chain)
    # The chain's storage order decides which of alice's two delegations is met first; either
    # way every id is listed once and the cascade reaches the delegations of other delegators.
    assert sorted(revoked) == sorted([parent, back, child, grandchild]) and len(revoked) == 4
    assert agent.revoke_all_delegations(chain) == []
    assert chain.revoke_cascade(other) == [other]  # bob's delegation was left alone
    with pytest.raises(TypeError):
        agent.revoke_all_delegations("chain")
