"""The trust operations facade over real chains, trackers and delegation chains: the same
answers as the classes it mirrors, the delegation queries, revocation by issuer, the depth
ceiling, and borrow conflicts on the objects it is handed."""

import pytest

from verided import _verided as v


@pytest.fixture
def ops():
    return v.VrixTrustOperations()


@pytest.fixture
def delegations():
    return v.VrixDelegationChain(v.VrixKeyPair.generate())


def scope():
    return v.VrixDelegationScope("finance", ["read"])


def test_faces():
    assert repr(v.VrixTrustOperations()) == "VrixTrustOperations()"
    assert repr(v.VrixTrustOperations(3)) == "VrixTrustOperations(max_delegation_depth=3)"
    assert v.VrixTrustOperations().max_delegation_depth is None
    assert v.VrixTrustOperations(max_delegation_depth=3).max_delegation_depth == 3
    with pytest.raises(OverflowError):
        v.VrixTrustOperations(256)


def test_verify(ops):
    kp = v.VrixKeyPair.generate()
    sig = kp.sign(b"abc")
    assert ops.verify(kp.public_key_hex(), b"abc", sig) is True
    assert ops.verify(kp.public_key_hex(), b"abd", sig) is False
    with pytest.raises(ValueError):
        ops.verify("0" * 63, b"abc", sig)


def test_establish_and_establish_record(ops):
    chain = v.VrixVessChain(v.VrixKeyPair.generate())
    with pytest.raises(v.VrixAuthorityError):
        ops.establish(chain)
    with pytest.raises(ValueError) as caught:
        ops.establish_record(chain)
    assert type(caught.value) is ValueError
    chain.set_genesis("acme")
    chain.sign_genesis()
    assert ops.establish(chain) == v.VrixOrganizationalAuthority.from_chain(chain)
    record = ops.establish_record(chain)
    assert v.VrixGenesisRecord.from_dict(record.to_dict()).org_id == "acme"


def test_audit_matches_record_action(ops):
    tracker = v.VrixTracker("agent-1", v.VrixKeyPair.generate())
    result = ops.audit(tracker, v.VrixActionType.tool_call(), {"tool": "search"}, v.VrixActionOutcome.success(),
                       v.VrixResourceConsumption(tokens_used=7))
    assert result["action_type"] == "tool_call" and result["tokens_used"] == 7
    assert tracker.record_count() == 1
    with pytest.raises(TypeError):
        ops.audit(object(), v.VrixActionType.tool_call(), {}, v.VrixActionOutcome.success(),
                  v.VrixResourceConsumption())


def test_audit_record(ops):
    kp = v.VrixKeyPair.generate()
    anchor = ops.audit_record(kp, "agent-1", "read", "db://x", "undetermined")
    assert anchor.actor == "agent-1" and anchor.signer_public_key == kp.public_key_hex()
    assert anchor.to_dict()["event"]["outcome"] == "unknown"
    assert anchor.prev_hash is None and anchor.reasoning_trace_hash is None
    other = ops.audit_record(kp, "agent-1", "read", "db://x", "success")
    assert other.event_id != anchor.event_id
    assert ops.audit_record(kp, "a", "b", "c", "held", event_id="evt-1").event_id == "evt-1"
    with pytest.raises(ValueError) as caught:
        ops.audit_record(kp, "a", "b", "c", "Success")
    assert str(caught.value) == ("unknown audit outcome 'Success': expected one of "
                                 "success/failure/held/blocked/unknown")
    data = anchor.to_dict()
    assert v.VrixAuditAnchor.from_dict(data).to_dict() == data
    assert repr(anchor) == f"VrixAuditAnchor(event_id='{anchor.event_id}', action='read', alg_id='vrix-v1')"
    tampered = dict(data, event=dict(data["event"], actor="mallory"))
    with pytest.raises(ValueError, match="^signature re-verification failed: "):
        v.VrixAuditAnchor.from_dict(tampered)
    stripped = dict(data)
    del stripped["alg_id"]
    with pytest.raises(ValueError, match="every L2 anchor dict"):
        v.VrixAuditAnchor.from_dict(stripped)


def test_anchor_lineage_isolation(ops):
    kp = v.VrixKeyPair.generate()
    chain = v.VrixVessChain(kp)
    chain.set_genesis("acme")
    chain.sign_genesis()
    chain.issue_trust("a", 2)
    mine, foreign = ops.audit_record(kp, "a", "x", "y", "success"), ops.audit_record(kp, "b", "x", "y", "success")
    assert chain.lineage("a", audit_anchors=[mine]).verify_all() == 2
    with pytest.raises(ValueError) as caught:
        chain.lineage("a", audit_anchors=[mine, foreign])
    assert str(caught.value) == ("signature verification failed: cross-agent isolation violation: audit anchor "
                                 "actor 'b' does not belong to lineage agent 'a'")


def test_delegation_queries(ops, delegations):
    first = ops.delegate(delegations, "human", "agent", ["llm_call", "tool_call"], 2, scope())
    second = ops.delegate(delegations, "human", "agent", ["tool_call", "database_read"], 2, scope())
    record = ops.delegate_record(delegations, "other", "agent", [], 4, scope())
    assert record.to_dict()["delegator_public_key"]
    assert sorted(ops.get_agent_capabilities(delegations, "agent")) == ["database_read", "llm_call", "tool_call"]
    constraints = ops.get_agent_constraints(delegations, record.delegation_id)
    assert list(constraints) == ["allow_network", "allow_filesystem", "allow_code_execution", "allow_state_mutation",
                                 "allow_delegation", "max_context_tokens", "allowed_tools", "reasoning_required"]
    assert constraints["max_context_tokens"] == 131072 and constraints["allowed_tools"] is None
    assert ops.get_agent_constraints(delegations, "00000000-0000-4000-8000-000000000000") is None
    ops.revoke_delegation(delegations, first)
    assert ops.get_agent_constraints(delegations, first) is None
    active = ops.get_delegation_chain(delegations, "agent")
    assert {d["delegation_id"] for d in active} == {second, record.delegation_id}
    assert list(active[0]) == ["delegation_id", "delegator", "delegate", "capabilities", "active", "revoked",
                               "created_at", "parent_delegation_id"]
    history = ops.find_delegations_by_human_origin(delegations, "human")
    revoked = [d for d in history if d["delegation_id"] == first][0]
    assert revoked["active"] is False and revoked["revoked"] is True and len(history) == 2
    assert ops.find_delegations_by_human_origin(delegations, "") == []
    with pytest.raises(ValueError, match="^agent ID must not be empty$"):
        ops.get_delegation_chain(delegations, "")
    with pytest.raises(ValueError, match="^invalid UUID: "):
        ops.get_agent_constraints(delegations, "nope")
    assert ops.validate_delegation_chain(delegations) is None


def test_revocations(ops, delegations):
    root = delegations.delegate("h", "b", ["llm_call"], 3, scope())
    c1 = delegations.delegate_sub("b", "c", ["llm_call"], 2, scope(), root)
    delegations.delegate_sub("b", "d", ["llm_call"], 2, scope(), root)
    delegations.delegate_sub("c", "e", ["llm_call"], 1, scope(), c1)
    ids = ops.revoke_cascade(delegations, root)
    assert len(ids) == 4 and ids[0] == root
    assert ops.revoke_delegation(delegations, root) == []
    with pytest.raises(ValueError, match="^invalid UUID: "):
        ops.revoke_delegation(delegations, "not-a-uuid")
    one = delegations.delegate("h", "x", [], 1, scope())
    two = delegations.delegate("h", "y", [], 1, scope())
    delegations.delegate("someone", "y", [], 1, scope())
    assert sorted(ops.revoke_by_human(delegations, "h")) == sorted([one, two])
    assert ops.revoke_by_human(delegations, "h") == [] and ops.revoke_by_human(delegations, "") == []


def test_revoke_by_human_lists_nested_ones_once(ops, delegations):
    # h's authority comes back to h through x, so h's second delegation lies under its first.
    root = delegations.delegate("h", "x", ["llm_call"], 3, scope())
    back = delegations.delegate_sub("x", "h", ["llm_call"], 2, scope(), root)
    child = delegations.delegate_sub("h", "c", ["llm_call"], 1, scope(), back)
    ids = ops.revoke_by_human(delegations, "h")
    assert sorted(ids) == sorted([root, back, child]) and len(ids) == 3


@pytest.mark.parametrize("depth, allowed", [(None, True), (0, False), (1, True), (3, True)])
def test_depth_ceiling(delegations, depth, allowed):
    ops = v.VrixTrustOperations(depth)
    for method in (ops.delegate, ops.delegate_record):
        if allowed:
            method(delegations, "a", "b", [], 1, scope())
        else:
            with pytest.raises(ValueError) as caught:
                method(delegations, "a", "b", [], 1, scope())
            assert str(caught.value) == "delegation depth 1 exceeds max_delegation_depth 0"
    assert len(delegations) == (2 if allowed else 0)


def test_borrow_conflicts_on_a_chain_in_use(ops, delegations):
    """A scope whose conversion re-enters the facade with the same chain meets the exclusive borrow."""
    seen = []

    class Reentrant(list):
        def __iter__(self):
            for call in (lambda: ops.validate_delegation_chain(delegations),
                         lambda: ops.revoke_by_human(delegations, "x")):
                try:
                    call()
                except RuntimeError as exc:
                    seen.append(str(exc))
            return iter(["llm_call"])

    ops.delegate(delegations, "a", "b", Reentrant(), 2, scope())
    assert len(seen) == 2 and seen[0] == "Already mutably borrowed" and seen[1].startswith("Already ")
    assert len(delegations) == 1
