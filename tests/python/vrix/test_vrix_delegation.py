"""Delegation chains and scopes: tightening before storing, cascade revocation, the records
they mint and the strict wire form those records travel in."""

import hashlib
import json
import re

import pytest

from verided import _verided as v

UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
PREFIX = "delegation constraint violation: "


@pytest.fixture
def chain():
    return v.VrixDelegationChain(v.VrixKeyPair.generate())


def scope(domain="finance", ops=None, cap=None):
    return v.VrixDelegationScope(domain, ops, cap)


def test_new_chain():
    chain = v.VrixDelegationChain(v.VrixKeyPair.generate())
    assert len(chain) == 0 and chain.last_delegation_record() is None and chain.verify() is None
    assert repr(chain) == "VrixDelegationChain(delegations=0)"


def test_delegate_returns_an_id(chain):
    did = chain.delegate("a", "b", ["llm_call"], 2, scope())
    assert UUID.match(did) and len(chain) == 1
    chain.verify()


@pytest.mark.parametrize("args, message", [
    (("a", "b", ["llm_call"], 5), "trust level must be 0-4, got 5"),
    (("", "b", ["llm_call"], 9), "agent ID must not be empty"),
    (("a", "", ["llm_call"], 2), "agent ID must not be empty"),
    (("a", "b", ["LLM_CALL"], 2), "unknown capability: 'LLM_CALL'"),
])
def test_delegate_refusals(chain, args, message):
    for method in (chain.delegate, chain.delegate_record):
        with pytest.raises(ValueError) as caught:
            method(*args, scope())
        assert str(caught.value) == message
    assert len(chain) == 0


def test_argument_types(chain):
    with pytest.raises(TypeError):
        chain.delegate("a", "b", "llm_call", 2, scope())
    with pytest.raises(TypeError):
        chain.delegate("a", "b", [], 2, "scope")
    with pytest.raises(OverflowError):
        chain.delegate("a", "b", [], 256, scope())
    with pytest.raises(TypeError):
        v.VrixDelegationChain(object())


@pytest.mark.parametrize("level, delegator, caps, message", [
    (2, "b", ["llm_call"], None),
    (1, "b", ["llm_call"], None),
    (3, "b", ["llm_call"], PREFIX + "child allows filesystem but parent does not"),
    (2, "x", ["llm_call"], None),
    (2, "b", ["file_read"], None),
])
def test_sub_delegation_tightening(chain, level, delegator, caps, message):
    parent = chain.delegate("a", "b", ["llm_call", "tool_call"], 2, scope())
    if delegator == "x":
        message = f"{PREFIX}delegator x is not the delegate of parent delegation {parent} (expected b)"
    if caps == ["file_read"]:
        message = f"{PREFIX}capability file_read not in parent delegation {parent}"
    if message is None:
        assert UUID.match(chain.delegate_sub(delegator, "c", caps, level, scope(), parent))
        assert len(chain) == 2
    else:
        with pytest.raises(ValueError) as caught:
            chain.delegate_sub(delegator, "c", caps, level, scope(), parent)
        assert str(caught.value) == message
        assert len(chain) == 1


def test_an_agent_cannot_delegate_to_itself(chain):
    refusal = PREFIX + "agent b cannot delegate to itself (delegator and delegate are the same)"
    for method in (chain.delegate, chain.delegate_record):
        with pytest.raises(ValueError) as caught:
            method("b", "b", ["llm_call"], 2, scope())
        assert str(caught.value) == refusal
    parent = chain.delegate("a", "b", ["llm_call"], 2, scope(ops=["read"]))
    with pytest.raises(ValueError) as caught:
        chain.delegate_sub("b", "b", ["llm_call"], 2, scope(ops=["read"]), parent)
    assert str(caught.value) == refusal
    with pytest.raises(ValueError) as caught:
        v.VrixTrustOperations().delegate(chain, "b", "b", ["llm_call"], 2, scope())
    assert str(caught.value) == refusal
    assert len(chain) == 1
    # The well-formed sub-delegation passes, and one that leaves the operations open does not.
    assert UUID.match(chain.delegate_sub("b", "c", ["llm_call"], 2, scope(ops=["read"]), parent))
    with pytest.raises(ValueError) as caught:
        chain.delegate_sub("b", "d", ["llm_call"], 2, scope(), parent)
    assert str(caught.value) == PREFIX + "child scope is not a subset of parent scope"


def test_a_parent_with_open_operations_can_narrow_them(chain):
    parent = chain.delegate("a", "b", ["llm_call"], 2, scope(ops=[]))
    child = chain.delegate_sub("b", "c", ["llm_call"], 2, scope(ops=["read"]), parent)
    assert UUID.match(child)
    # The narrowed child can hand on what it names, never the open list back.
    assert UUID.match(chain.delegate_sub("c", "d", ["llm_call"], 1, scope(ops=["read"]), child))
    with pytest.raises(ValueError) as caught:
        chain.delegate_sub("c", "e", ["llm_call"], 1, scope(ops=[]), child)
    assert str(caught.value) == PREFIX + "child scope is not a subset of parent scope"
    chain.verify()


def test_wider_child_under_a_narrow_parent(chain):
    parent = chain.delegate("a", "b", ["llm_call"], 1, scope())
    with pytest.raises(ValueError) as caught:
        chain.delegate_sub("b", "c", ["llm_call"], 2, scope(), parent)
    assert str(caught.value) == PREFIX + "child allows network but parent does not"


def test_sub_delegation_parent_refusals(chain):
    parent = chain.delegate("a", "b", ["llm_call"], 2, scope())
    with pytest.raises(ValueError, match="^invalid parent UUID: "):
        chain.delegate_sub("b", "c", [], 1, scope(), "xyz")
    unknown = "00000000-0000-4000-8000-000000000000"
    with pytest.raises(ValueError) as caught:
        chain.delegate_sub("b", "c", [], 1, scope(), unknown)
    assert str(caught.value) == f"delegation not found: {unknown}"
    with pytest.raises(ValueError) as caught:
        chain.delegate_sub("b", "c", [], 1, scope("other"), parent)
    assert str(caught.value) == PREFIX + "child scope is not a subset of parent scope"
    chain.revoke(parent)
    with pytest.raises(ValueError) as caught:
        chain.delegate_sub("b", "c", [], 1, scope(), parent)
    assert str(caught.value) == f"delegation revoked: {parent}"
    with pytest.raises(ValueError, match="^agent ID must not be empty$"):
        chain.delegate_sub("", "c", [], 1, scope(), "xyz")


def test_cascade_revocation(chain):
    root = chain.delegate("a", "b", ["llm_call"], 3, scope())
    child1 = chain.delegate_sub("b", "c", ["llm_call"], 2, scope(), root)
    child2 = chain.delegate_sub("b", "d", ["llm_call"], 2, scope(), root)
    grandchild = chain.delegate_sub("c", "e", ["llm_call"], 1, scope(), child1)
    other = chain.delegate("a", "z", [], 1, scope())
    revoked = chain.revoke_cascade(child1)
    assert revoked == [child1, grandchild]
    assert chain.revoke(root) == 2
    assert set(chain.revoke_cascade(root)) == set() and chain.revoke(root) == 0
    assert len(chain) == 5
    assert chain.revoke_cascade(other) == [other]
    with pytest.raises(ValueError, match="^invalid UUID: "):
        chain.revoke("not-a-uuid")
    with pytest.raises(ValueError, match="^delegation not found: "):
        chain.revoke("00000000-0000-4000-8000-000000000000")
    assert child2 not in revoked


def test_revoke_of_a_root_with_its_tree(chain):
    root = chain.delegate("a", "b", ["llm_call"], 3, scope())
    child = chain.delegate_sub("b", "c", ["llm_call"], 2, scope(), root)
    chain.delegate_sub("b", "d", ["llm_call"], 2, scope(), root)
    chain.delegate_sub("c", "e", ["llm_call"], 1, scope(), child)
    assert chain.revoke(root) == 4


def test_last_delegation_record(chain):
    chain.delegate("a", "b", [], 1, scope())
    second = chain.delegate("a", "c", [], 1, scope())
    chain.revoke(second)
    last = chain.last_delegation_record()
    assert last.delegation_id == second and last.revoked is True


@pytest.mark.parametrize("child, parent, expected", [
    (("finance", ["read"], 100), ("finance", ["read", "write"], 500), True),
    (("finance", ["read"], 100), ("finance", ["read"], None), True),
    (("finance", None, None), ("finance", None, None), True),
    # An open parent holds every list: a child naming operations narrows it.
    (("finance", ["read"], None), ("finance", None, None), True),
    (("finance", ["read"], 100), ("finance", [], 500), True),
    (("finance", ["read"], 501), ("finance", [], 500), False),
    (("finance", ["read"], None), ("finance", ["read"], 500), False),
    (("Finance", [], None), ("finance", [], None), False),
    # No operations named leaves them open, which no parent limited to some allows.
    (("finance", None, None), ("finance", ["read"], None), False),
    (("finance", [], 100), ("finance", ["read", "write"], 500), False),
])
def test_scope_subsets(child, parent, expected):
    assert scope(*child).is_subset_of(scope(*parent)) is expected


def test_scope_faces():
    s = v.VrixDelegationScope("d")
    assert s.operations == [] and s.max_financial_cents is None and s.domain == "d"
    assert repr(s) == "VrixDelegationScope(domain='d', ops=[])"
    assert repr(scope("x", ["read", "write"], 5)) == 'VrixDelegationScope(domain=\'x\', ops=["read", "write"])'
    assert scope("x", None, 2 ** 64 - 1).max_financial_cents == 2 ** 64 - 1
    with pytest.raises(OverflowError):
        scope("x", None, -1)
    with pytest.raises(TypeError):
        scope("x", "read")
    with pytest.raises(TypeError):
        scope("x").is_subset_of("finance")


# ---- the delegation record and its wire form


@pytest.fixture
def record(chain):
    return chain.delegate_record("a", "b", ["llm_call", "tool_call"], 2, scope("finance", ["read"], 100))


def test_delegate_record_embeds_the_root_key_and_round_trips(chain, record):
    data = record.to_dict()
    assert list(data) == sorted(data) and data["alg_id"] == "vrix-v1"
    assert list(data)[0] == "alg_id" and list(data)[-1] == "signing_payload_version"
    assert data["signing_payload_version"] == record.signing_payload_version == "v2-complete"
    assert "delegator_public_key" in data
    assert record.capabilities == ["llm_call", "tool_call"] and data["capabilities"] == ["LlmCall", "ToolCall"]
    assert record.delegator == "a" and record.delegate == "b" and record.parent_delegation_id is None
    assert len(record.signature) == 128
    again = v.VrixDelegationRecord.from_dict(data)
    assert again.to_dict() == data
    assert record.to_json() == json.dumps(data)
    assert repr(record) == (f"VrixDelegationRecord(delegation_id='{record.delegation_id}', delegator='a', "
                            "delegate='b', revoked=false)")
    assert chain.last_delegation_record().to_dict() == data


def test_embedded_key_is_hex_and_a_record_stored_with_numbers_still_loads_and_verifies():
    key = v.VrixKeyPair.generate()
    chain = v.VrixDelegationChain(key)
    data = chain.delegate_record("a", "b", ["llm_call"], 2, scope()).to_dict()
    # Hex, as the key pair and the record's signature write it, and it goes back in as hex.
    assert data["delegator_public_key"] == key.public_key_hex()
    assert v.VrixDelegationRecord.from_dict(data).to_dict() == data
    # A record stored before, with the key as 32 numbers, loads (from_dict re-verifies its
    # signature) and is written back in the hex form; nothing else of it changes.
    old = dict(data, delegator_public_key=list(bytes.fromhex(key.public_key_hex())))
    assert v.VrixDelegationRecord.from_dict(old).to_dict() == data
    # Either form still guards the signature.
    with pytest.raises(ValueError, match="^signature verification failed: "):
        v.VrixDelegationRecord.from_dict(dict(old, delegate="mallory"))
    other = v.VrixKeyPair.generate().public_key_hex()
    with pytest.raises(ValueError, match="^signature verification failed: "):
        v.VrixDelegationRecord.from_dict(dict(data, delegator_public_key=other))


def test_record_from_delegate_has_no_key(chain):
    chain.delegate("a", "b", ["llm_call"], 2, scope())
    data = chain.last_delegation_record().to_dict()
    assert "delegator_public_key" not in data
    with pytest.raises(ValueError) as caught:
        v.VrixDelegationRecord.from_dict(data)
    assert str(caught.value) == ("signature verification failed: record carries no delegator_public_key; cannot "
                                 "re-verify standalone")


def test_revoked_flag_is_outside_the_signature(record):
    data = dict(record.to_dict(), revoked=True, note="ignored")
    again = v.VrixDelegationRecord.from_dict(data)
    assert again.revoked is True and repr(again).endswith("revoked=true)")


@pytest.mark.parametrize("change, message", [
    ({"delegate": "mallory"}, "^signature verification failed: "),
    ({"alg_id": None}, "^alg_id must be a string$"),
    ({"alg_id": 1}, "^alg_id must be a string$"),
    ({"alg_id": "vrix-v2"}, "reserved-unregistered"),
    ({"created_at": "yesterday"}, "^cannot deserialize delegation record: "),
])
def test_record_dict_refusals(record, change, message):
    with pytest.raises(ValueError, match=message):
        v.VrixDelegationRecord.from_dict(dict(record.to_dict(), **change))


def test_missing_alg_id(record):
    data = record.to_dict()
    del data["alg_id"]
    with pytest.raises(ValueError) as caught:
        v.VrixDelegationRecord.from_dict(data)
    assert str(caught.value) == ("missing alg_id: every L2 record dict must carry a top-level alg_id "
                                 "(VRIX-08 v1.1 D2a strict)")


def test_constraints_getter_builds_a_new_envelope(record):
    first, second = record.constraints, record.constraints
    assert isinstance(first, v.VrixConstraintEnvelope) and first is not second
    data = first.to_dict()
    assert data["alg_id"] == "vrix-v1"
    assert v.VrixConstraintEnvelope.from_dict(data).to_dict() == data


def test_lineage_takes_the_agents_records_and_refuses_foreign_ones():
    kp = v.VrixKeyPair.generate()
    chain = v.VrixVessChain(kp)
    chain.set_genesis("acme")
    chain.sign_genesis()
    chain.issue_trust("b", 2)
    delegations = v.VrixDelegationChain(kp)
    mine = delegations.delegate_record("a", "b", ["llm_call"], 2, scope())
    foreign = delegations.delegate_record("a", "x", ["llm_call"], 2, scope())
    lineage = chain.lineage("b", [mine])
    assert lineage.verify_all() == 2
    assert len(v.VrixTrustLineageChain.from_dict(lineage.to_dict()).delegations) == 1
    with pytest.raises(ValueError) as caught:
        chain.lineage("b", [mine, foreign])
    assert str(caught.value) == ("signature verification failed: cross-agent isolation violation: delegation "
                                 "delegate 'x' does not belong to lineage agent 'b'")
    filtered = chain.lineage("b", (mine, foreign), filter_foreign_records=True)
    assert [d.delegate for d in filtered.delegations] == ["b"]
    # A foreign delegation spliced into a lineage dict fails the whole reconstruction.
    data = lineage.to_dict()
    data["delegations"].append({k: val for k, val in foreign.to_dict().items() if k != "alg_id"})
    with pytest.raises(ValueError) as caught:
        v.VrixTrustLineageChain.from_dict(data)
    assert str(caught.value).startswith("aggregate child re-verification failed: signature verification failed: "
                                        "cross-agent isolation violation: delegation delegate 'x'")
    # The effective constraints never widen the base.
    assert isinstance(lineage.effective_constraints(), v.VrixConstraintEnvelope)


# ---- the delegator key and the dict's reading, beside PyNaCl

nacl_bindings = pytest.importorskip("nacl.bindings")
nacl_signing = pytest.importorskip("nacl.signing")
nacl_exceptions = pytest.importorskip("nacl.exceptions")

SIGNED = ("capabilities", "constraints", "created_at", "delegate", "delegation_id", "delegator", "expires_at",
          "parent_delegation_id", "resource_limits", "scope", "signing_payload_version")
ORDER = 2**252 + 27742317777372353535851937790883648493
BASE = bytes.fromhex("58" + "66" * 31)
ORDER_EIGHT_POINT = bytes.fromhex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a")


def signed_bytes(data):
    """The pre-image of a "v2-complete" record without a reasoning trace."""
    pre = {k: data[k] for k in SIGNED}
    pre["created_at"] = pre["created_at"].replace("Z", "+00:00")
    pre["reasoning_trace_hash"] = None
    return json.dumps(pre, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode()


def torsioned_signature(message):
    """A key of large order outside the main subgroup (a*B plus a point of order 8) and a
    signature under it that the cofactorless equation accepts (its challenge a multiple of 8)."""
    a = 123456789
    key = nacl_bindings.crypto_core_ed25519_add(
        nacl_bindings.crypto_scalarmult_ed25519_base_noclamp(a.to_bytes(32, "little")), ORDER_EIGHT_POINT)
    for r in range(1, 500):
        big_r = nacl_bindings.crypto_scalarmult_ed25519_base_noclamp(r.to_bytes(32, "little"))
        h = int.from_bytes(hashlib.sha512(big_r + key + message).digest(), "little") % ORDER
        if h % 8 == 0:
            return key, big_r + ((r + h * a) % ORDER).to_bytes(32, "little")
    raise AssertionError("no challenge divisible by 8")


@pytest.mark.parametrize("key_hex", [
    "01" + "00" * 31,                # the identity: small order
    ORDER_EIGHT_POINT.hex(),         # order 8
    "02" + "00" * 31,                # y = 2: no curve point
    "f3" + "ff" * 30 + "7f",         # y = p + 6: not a canonical encoding
])
def test_an_unusable_delegator_key_is_refused_before_the_signature(record, key_hex):
    data = dict(record.to_dict(), delegator_public_key=list(bytes.fromhex(key_hex)))
    with pytest.raises(ValueError) as caught:
        v.VrixDelegationRecord.from_dict(data)
    assert str(caught.value) == "signature verification failed: invalid delegator public key: not a usable Ed25519 point"


def test_the_signature_is_judged_as_pynacl_judges_it_and_torsioned_keys_are_refused(record):
    data = record.to_dict()
    pre_image = signed_bytes(data)
    key_bytes = bytes.fromhex(data["delegator_public_key"])
    nacl_signing.VerifyKey(key_bytes).verify(pre_image, bytes.fromhex(data["signature"]))
    forged = dict(data, signature=data["signature"][:64] + bytes(32).hex())
    with pytest.raises(nacl_exceptions.BadSignatureError):
        nacl_signing.VerifyKey(key_bytes).verify(pre_image, bytes.fromhex(forged["signature"]))
    with pytest.raises(ValueError, match="^signature verification failed: signature error: "):
        v.VrixDelegationRecord.from_dict(forged)
    # A key with a torsion component: PyNaCl's cofactorless check accepts a signature whose
    # challenge is a multiple of 8; the record refuses the key before any signature.
    key, signature = torsioned_signature(pre_image)
    nacl_signing.VerifyKey(key).verify(pre_image, signature)
    torsioned = dict(data, delegator_public_key=key.hex(), signature=signature.hex())
    with pytest.raises(ValueError) as caught:
        v.VrixDelegationRecord.from_dict(torsioned)
    assert str(caught.value) == "signature verification failed: invalid delegator public key: not a usable Ed25519 point"


@pytest.mark.parametrize("change, outcome", [
    ({"capabilities": ("LlmCall", "ToolCall")}, None),  # a tuple is written as a list
    ({"note": 2**70}, None),                              # beyond 64 bits: kept exact, then passed over
    ({"note": {1: 2, None: 3}}, (TypeError, "^field 'note': dict keys must be strings, not 'int'$")),
    ({"note": float("nan")}, (ValueError, "^invalid record dict: field 'note' is NaN or an infinity")),
    ({"note": {"a"}}, (TypeError, "^field 'note' is of Python type 'set', which JSON cannot carry")),
    ({"note": "\ud800"}, (ValueError, "^invalid record dict: .*surrogates not allowed")),
])
def test_data_beyond_plain_json_reads_as_its_json_text_does(record, change, outcome):
    data = dict(record.to_dict(), **change)
    if outcome is None:
        assert v.VrixDelegationRecord.from_dict(data).to_dict() == record.to_dict()
        return
    with pytest.raises(outcome[0], match=outcome[1]):
        v.VrixDelegationRecord.from_dict(data)
