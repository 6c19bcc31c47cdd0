"""The trust chain: its states and their answers, grants with and without expiry, the
fail-closed verified readers, and the genesis record it mints."""

import copy
import datetime as dt

import pytest

from verided import _verided as v

LEVEL_CAPS = {
    0: [],
    1: ["llm_call"],
    2: ["llm_call", "tool_call", "external_api_call", "database_read", "database_write"],
    3: ["llm_call", "tool_call", "external_api_call", "file_read", "file_write", "database_read",
        "database_write", "delegation"],
    4: ["llm_call", "tool_call", "external_api_call", "file_read", "file_write", "database_read",
        "database_write", "delegation", "code_execution", "trust_management"],
}


def signed_chain(org="acme"):
    chain = v.VrixVessChain(v.VrixKeyPair.generate())
    chain.set_genesis(org)
    chain.sign_genesis()
    return chain


def reads(chain, agent="a"):
    return (chain.get_agent_trust_level(agent), chain.is_capability_allowed(agent, "llm_call"),
            chain.agent_capabilities(agent))


def test_new_chain_is_empty_and_fails_closed():
    chain = v.VrixVessChain(v.VrixKeyPair.generate())
    assert len(chain) == 0 and not chain and repr(chain) == "VrixVessChain(blocks=0)"
    with pytest.raises(ValueError, match="^chain is empty$"):
        chain.issue_trust("a", 1)
    for call in (chain.verify, lambda: chain.get_agent_trust_level("a"),
                 lambda: chain.is_capability_allowed("a", "llm_call"), lambda: chain.agent_capabilities("a")):
        with pytest.raises(v.VrixAuthorityError) as caught:
            call()
        assert str(caught.value) == "EmptyChain: vrix error (fingerprint=c35b, display_len=14)"
    with pytest.raises(ValueError, match="^chain has no genesis block; call set_genesis\\(\\) \\(and sign_genesis\\(\\)\\) first$"):
        chain.genesis_record()


def test_failed_sign_genesis_leaves_the_chain_usable():
    chain = v.VrixVessChain(v.VrixKeyPair.generate())
    with pytest.raises(ValueError) as caught:
        chain.sign_genesis()
    assert str(caught.value) == "invalid genesis block: no genesis block set"
    with pytest.raises(v.VrixAuthorityError):
        chain.verify()
    chain.set_genesis("acme")
    chain.sign_genesis()
    chain.verify()


def test_rooted_chain_answers_empty_until_signed():
    chain = v.VrixVessChain(v.VrixKeyPair.generate())
    chain.set_genesis("acme")
    with pytest.raises(ValueError, match="^chain is empty$"):
        chain.issue_trust("a", 1)
    with pytest.raises(v.VrixAuthorityError):
        chain.verify()
    record = chain.genesis_record()
    assert record.org_id == "acme"
    chain.set_genesis("acme-2")
    chain.sign_genesis()
    chain.verify()


def test_grants_and_verified_readers():
    chain = signed_chain()
    block = chain.issue_trust("agent-1", 2)
    assert list(block) == ["block_id", "agent_id", "trust_level", "issued_by", "issued_at"]
    assert block["agent_id"] == "agent-1" and block["trust_level"] == 2 and block["issued_by"] == "acme"
    assert len(block["block_id"]) == 36 and block["block_id"][14] == "4"
    assert block["issued_at"].endswith("+00:00")
    chain.verify()
    assert len(chain) == 1 and repr(chain) == "VrixVessChain(blocks=1)"
    for level, caps in LEVEL_CAPS.items():
        agent = f"agent-l{level}"
        chain.issue_trust(agent, level)
        assert chain.get_agent_trust_level(agent) == chain.get_agent_trust_level_verified(agent) == level
        assert chain.agent_capabilities(agent) == chain.agent_capabilities_verified(agent) == caps
        assert chain.is_capability_allowed(agent, "file_read") == ("file_read" in caps)
        assert chain.is_capability_allowed_verified(agent, "file_read") == ("file_read" in caps)
    assert reads(chain, "unknown") == (None, False, [])


def test_only_the_latest_grant_counts():
    chain = signed_chain()
    chain.issue_trust("a", 2)
    chain.issue_trust("a", 0)
    assert reads(chain) == (0, False, [])


@pytest.mark.parametrize("when", ["2000-01-01T00:00:00Z", None])
def test_expired_grant_is_denied_even_over_an_earlier_one(when):
    chain = signed_chain()
    chain.issue_trust("a", 3)
    if when is None:
        when = dt.datetime.now(dt.timezone.utc).isoformat()
    block = chain.issue_trust_with_expiry("a", 3, when)
    assert block["expires_at"].endswith("+00:00")
    chain.verify()
    assert reads(chain) == (None, False, [])


def test_expiry_is_converted_to_utc_and_none_means_no_expiry():
    chain = signed_chain()
    block = chain.issue_trust_with_expiry("a", 1, "2126-12-31T01:00:00+01:00")
    assert list(block)[-1] == "expires_at"
    assert block["expires_at"] == "2126-12-31T00:00:00+00:00"
    assert chain.get_agent_trust_level("a") == 1
    assert chain.issue_trust_with_expiry("b", 1)["expires_at"] is None
    assert chain.get_agent_trust_level("b") == 1


@pytest.mark.parametrize("expires_at", [
    "2262-04-11T23:47:16.854775807+00:00",
    "2262-04-11T23:47:16.854775808+00:00",
    "2999-01-01T00:00:00+00:00",
    "9999-12-31T23:59:59.999999999+00:00",
])
def test_far_expiry_is_signed_and_kept(expires_at):
    chain = signed_chain()
    block = chain.issue_trust_with_expiry("a", 2, expires_at.replace("+00:00", "Z"))
    assert block["expires_at"] == expires_at
    chain.verify()
    assert chain.get_agent_trust_level("a") == 2


def test_expiry_beyond_year_9999_is_refused():
    chain = signed_chain()
    with pytest.raises(ValueError) as caught:
        chain.issue_trust_with_expiry("a", 1, "9999-12-31T23:59:59-00:01")
    assert str(caught.value) == ("invalid expires_at (RFC-3339 expected): instant is outside the supported range "
                                 "0000-01-01T00:00:00Z to 9999-12-31T23:59:59.999999999Z")
    assert len(chain) == 0


@pytest.mark.parametrize("call, message", [
    (lambda c: c.set_genesis(""), "organization ID must not be empty"),
    (lambda c: c.issue_trust("", 1), "agent ID must not be empty"),
    (lambda c: c.issue_trust("a", 5), "trust level must be 0-4, got 5"),
    (lambda c: c.issue_trust_with_expiry("", 9, "x"), "agent ID must not be empty"),
    (lambda c: c.issue_trust_with_expiry("a", 9, "x"), "trust level must be 0-4, got 9"),
    (lambda c: c.get_agent_trust_level(""), "agent ID must not be empty"),
    (lambda c: c.is_capability_allowed("", "NOPE"), "agent ID must not be empty"),
    (lambda c: c.is_capability_allowed("a", "LLM_CALL"), "unknown capability: 'LLM_CALL'"),
    (lambda c: c.agent_capabilities_verified(""), "agent ID must not be empty"),
])
def test_refusals_change_nothing(call, message):
    chain = signed_chain()
    chain.issue_trust("a", 1)
    with pytest.raises(ValueError) as caught:
        call(chain)
    assert str(caught.value) == message
    assert len(chain) == 1
    chain.verify()


def test_bad_expiry_text_is_refused():
    chain = signed_chain()
    with pytest.raises(ValueError) as caught:
        chain.issue_trust_with_expiry("a", 1, "2026-12-31")
    assert str(caught.value).startswith("invalid expires_at (RFC-3339 expected): ")
    assert len(chain) == 0


@pytest.mark.parametrize("level", [256, -1])
def test_levels_outside_a_byte_fail_in_conversion(level):
    with pytest.raises(OverflowError):
        signed_chain().issue_trust("a", level)


def test_genesis_cannot_be_replaced_after_blocks():
    chain = signed_chain()
    chain.issue_trust("a", 1)
    with pytest.raises(ValueError) as caught:
        chain.set_genesis("other")
    assert str(caught.value) == "genesis cannot be replaced after trust blocks were issued"
    chain.verify()
    assert chain.genesis_record().org_id == "acme"


def test_resigning_genesis_with_blocks_commits_the_real_head():
    chain = signed_chain()
    chain.issue_trust("a", 2)
    chain.sign_genesis()
    chain.verify()
    assert chain.get_agent_trust_level("a") == 2


def test_genesis_replaced_before_blocks_needs_a_new_signature():
    chain = signed_chain()
    chain.set_genesis("acme")
    with pytest.raises(v.VrixAuthorityError):
        chain.verify()
    chain.sign_genesis()
    chain.verify()


def test_genesis_record_round_trips_and_reverifies():
    kp = v.VrixKeyPair.generate()
    chain = v.VrixVessChain(kp)
    chain.set_genesis("acme")
    record = chain.genesis_record()
    assert record.public_key_hex == record.signer_public_key == kp.public_key_hex()
    assert record.capabilities == LEVEL_CAPS[2]
    assert record.created_at.endswith("+00:00") and record.alg_id == "vrix-v1"
    data = record.to_dict()
    assert list(data) == ["alg_id", "org_id", "public_key_hex", "created_at", "capabilities", "constraints",
                          "metadata", "signer_public_key", "signature"]
    assert data["capabilities"][0] == "LlmCall"
    assert v.VrixGenesisRecord.from_dict(data).to_dict() == data
    assert repr(record) == "VrixGenesisRecord(org_id='acme', alg_id='vrix-v1')"


def test_constructor_needs_a_key_pair():
    with pytest.raises(TypeError) as caught:
        v.VrixVessChain("not a key")
    assert "keypair" in str(caught.value.__notes__)
    assert v.VrixVessChain.__text_signature__ == "(keypair)"
    assert v.VrixVessChain.__doc__.startswith("An append-only chain of cryptographically signed trust decisions.")


# ---- lineage minting


def test_capability_attestation_of_a_level_2_grant():
    kp = v.VrixKeyPair.generate()
    chain = v.VrixVessChain(kp)
    chain.set_genesis("acme")
    chain.sign_genesis()
    chain.issue_trust("a", 2)
    att = chain.capability_attestation("a")
    assert att.capabilities == LEVEL_CAPS[2]
    assert att.constraints == {
        "allow_code_execution": False, "allow_delegation": False, "allow_filesystem": False,
        "allow_network": True, "allow_state_mutation": True, "max_context_tokens": 16384,
        "max_llm_calls": 50, "max_tool_calls": 20, "max_total_tokens": 100000, "reasoning_required": False}
    assert att.issuer == "acme" and att.agent_id == "a" and att.signer_public_key == kp.public_key_hex()
    start = dt.datetime.fromisoformat(att.valid_from)
    assert dt.datetime.fromisoformat(att.valid_until) - start == dt.timedelta(days=90)
    assert repr(att) == "VrixCapabilityAttestation(agent_id='a', capabilities=5, alg_id='vrix-v1')"
    again = v.VrixCapabilityAttestation.from_dict(att.to_dict())
    assert again.to_dict() == att.to_dict()
    tampered = dict(att.to_dict(), agent_id="b")
    with pytest.raises(ValueError, match="^signature re-verification failed: "):
        v.VrixCapabilityAttestation.from_dict(tampered)


@pytest.mark.parametrize("level", [0, 1])
def test_low_levels_carry_an_empty_tool_list(level):
    chain = signed_chain()
    chain.issue_trust("a", level)
    assert chain.capability_attestation("a").constraints["allowed_tools"] == []


@pytest.mark.parametrize("days, delta", [(0, dt.timedelta(0)), (-1, dt.timedelta(days=-1)), (7, dt.timedelta(days=7))])
def test_validity_window_follows_valid_days(days, delta):
    chain = signed_chain()
    chain.issue_trust("a", 1)
    att = chain.capability_attestation("a", valid_days=days)
    assert dt.datetime.fromisoformat(att.valid_until) - dt.datetime.fromisoformat(att.valid_from) == delta


def test_unrepresentable_validity_is_refused():
    chain = signed_chain()
    chain.issue_trust("a", 1)
    with pytest.raises(ValueError, match="valid_days"):
        chain.capability_attestation("a", valid_days=10 ** 9)


def test_minting_is_fail_closed():
    chain = signed_chain()
    chain.issue_trust("a", 3)
    chain.issue_trust_with_expiry("a", 3, "2000-01-01T00:00:00Z")
    no_posture = ("chain integrity violation: agent '{}' has no valid trust posture on this chain (unknown agent, "
                  "or the latest grant has expired) — refusing to mint a signed artifact")
    for agent in ("a", "nobody"):
        for mint in (chain.capability_attestation, chain.lineage):
            with pytest.raises(ValueError) as caught:
                mint(agent)
            assert str(caught.value) == no_posture.format(agent)
    rooted = v.VrixVessChain(v.VrixKeyPair.generate())
    with pytest.raises(ValueError) as caught:
        rooted.capability_attestation("a")
    assert str(caught.value) == "invalid genesis block: chain has no genesis block; no issuer for an L2 mint"
    with pytest.raises(ValueError) as caught:
        rooted.lineage("a")
    assert str(caught.value) == "chain has no genesis block; call set_genesis() (and sign_genesis()) first"
    rooted.set_genesis("acme")
    for mint in (rooted.capability_attestation, rooted.lineage):
        with pytest.raises(ValueError, match="^chain is empty$"):
            mint("a")


def test_lineage_assembles_and_reverifies():
    chain = signed_chain()
    chain.issue_trust("a", 2)
    lineage = chain.lineage("a")
    assert lineage.agent_id == "a" and lineage.delegations == [] and lineage.audit_anchors == []
    assert len(lineage.attestations) == 1 and lineage.genesis.org_id == "acme"
    assert lineage.verification_status == "verified"
    assert lineage.verify_all() == 1
    assert repr(lineage) == ("VrixTrustLineageChain(agent_id='a', delegations=0, attestations=1, audit_anchors=0, "
                             "alg_id='vrix-v1')")
    data = lineage.to_dict()
    assert list(data) == ["alg_id", "agent_id", "genesis", "delegations", "envelope", "attestations", "audit_anchors",
                          "signature"]
    assert "alg_id" not in data["envelope"]
    back = v.VrixTrustLineageChain.from_dict(data)
    assert back.to_dict() == data
    assert isinstance(back.effective_constraints(), v.VrixConstraintEnvelope)
    # One changed child fails the whole reconstruction.
    data["attestations"][0]["issuer"] = "evil"
    with pytest.raises(ValueError, match="^aggregate child re-verification failed: "):
        v.VrixTrustLineageChain.from_dict(data)


def test_genesis_only_lineage_is_not_determined():
    chain = signed_chain()
    chain.issue_trust("a", 2)
    data = chain.lineage("a").to_dict()
    data["attestations"] = []
    lineage = v.VrixTrustLineageChain.from_dict(data)
    assert lineage.verification_status == "not_determined"
    for call, prefix in ((lineage.verify_all, "aggregate verify_all failed: "),
                         (lineage.effective_constraints, "effective_constraints gated verify_all failed: ")):
        with pytest.raises(ValueError) as caught:
            call()
        assert str(caught.value).startswith(prefix + "signature verification failed: lineage verification is NOT "
                                                     "DETERMINED")


def test_lineage_arguments_are_strict():
    chain = signed_chain()
    chain.issue_trust("a", 2)
    with pytest.raises(TypeError):
        chain.lineage("a", None, None, 90, False)
    with pytest.raises(TypeError):
        chain.lineage("a", filter_foreign_records=1)
    with pytest.raises(TypeError):
        chain.lineage("a", delegations="abc")
    with pytest.raises(TypeError):
        chain.lineage("a", delegations=[object()])


def test_envelope_wire_form():
    chain = signed_chain()
    chain.issue_trust("a", 2)
    envelope = chain.lineage("a").envelope
    data = envelope.to_dict()
    assert list(data) == sorted(data) and data["alg_id"] == "vrix-v1"
    assert v.VrixConstraintEnvelope.from_dict(data).to_dict() == data
    assert repr(envelope).startswith(f"VrixConstraintEnvelope(envelope_id='{envelope.envelope_id}'")
    del data["alg_id"]
    with pytest.raises(ValueError) as caught:
        v.VrixConstraintEnvelope.from_dict(data)
    assert str(caught.value) == ("missing alg_id: every L2 envelope dict must carry a top-level alg_id "
                                 "(VRIX-08 v1.1 D2a strict)")


def test_the_lineage_base_envelope_is_bound_by_the_genesis_authority():
    chain = signed_chain()
    chain.issue_trust("a", 2)
    data = chain.lineage("a").to_dict()
    assert "signature" in data["envelope"]
    assert isinstance(v.VrixTrustLineageChain.from_dict(data).effective_constraints(), v.VrixConstraintEnvelope)
    # Whoever holds the lineage could otherwise strip the signature and write a wider base.
    stripped = copy.deepcopy(data)
    for key in ("signature", "signed_by", "signed_at"):
        stripped["envelope"].pop(key, None)
    # The lineage's own signature covers the envelope's, so reading it back already refuses.
    with pytest.raises(ValueError, match="lineage signature does not cover the children it holds"):
        v.VrixTrustLineageChain.from_dict(stripped).effective_constraints()
    edited = copy.deepcopy(data)
    edited["envelope"]["issuer"] = "someone-else"
    with pytest.raises(ValueError, match="signature"):
        v.VrixTrustLineageChain.from_dict(edited).effective_constraints()
