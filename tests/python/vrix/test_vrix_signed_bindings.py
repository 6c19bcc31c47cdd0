"""What a trust lineage and a delegation revocation hold is signed: the lineage's signature
binds which children it holds, in order, and which delegations were revoked; a revocation is
a signed word beside the record, so editing the stored `revoked` flag undoes nothing. The
`cryptography` package verifies both signatures over bytes rebuilt here from the wire form."""

import copy
import hashlib
import json
import re

import pytest
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey

from verided import _verided as v

SEED = bytes(range(32))
DELEGATION_SIGNED = ("capabilities", "constraints", "created_at", "delegate", "delegation_id", "delegator",
                     "expires_at", "parent_delegation_id", "resource_limits", "scope", "signing_payload_version")
ATTESTATION_SIGNED = ("alg_id", "agent_id", "capabilities", "constraints", "issuer", "valid_from", "valid_until",
                      "signer_public_key")


def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=True).encode()


def signed_instant(text):
    """A wire instant in the signed form: "+00:00", and the fewest of 0, 3, 6 or 9 digits."""
    if text is None:
        return None
    whole, _, fraction = re.fullmatch(r"([^.Z]+)(\.(\d+))?Z", text).group(1, 2, 3)
    digits = (fraction or "").ljust(9, "0")
    for width in (0, 3, 6, 9):
        if digits[width:].strip("0") == "":
            return whole + ("." + digits[:width] if width else "") + "+00:00"
    raise AssertionError(text)


def digest(data):
    return "sha256:" + hashlib.sha256(data).hexdigest()


def delegation_preimage(data):
    pre = {k: data[k] for k in DELEGATION_SIGNED}
    pre["created_at"] = signed_instant(pre["created_at"])
    pre["expires_at"] = signed_instant(pre["expires_at"])
    pre["reasoning_trace_hash"] = None
    return canonical(pre)


def attestation_payload(data):
    pre = {k: data[k] for k in ATTESTATION_SIGNED}
    pre["valid_from"] = signed_instant(pre["valid_from"])
    pre["valid_until"] = signed_instant(pre["valid_until"])
    return canonical(pre)


def lineage_message(data):
    """The bytes a lineage's signature covers, rebuilt from its dict."""
    revoked = lambda d: d["revoked"] or "revoked_at" in d or "revocation_signature" in d  # noqa: E731
    message = {
        "agent_id": data["agent_id"],
        "alg_id": data["alg_id"],
        "attestations": [digest(attestation_payload(a)) for a in data["attestations"]],
        "audit_anchors": [],
        "delegations": [{"delegation_id": d["delegation_id"], "preimage": digest(delegation_preimage(d)),
                         "revoked": revoked(d), "signature": d["signature"]} for d in data["delegations"]],
        "envelope_signature": bytes(data["envelope"]["signature"]).hex(),
        "genesis_signature": data["genesis"]["signature"],
    }
    return b"VRIX-LINEAGE-v1:" + canonical(message)


def revocation_message(data):
    return b"VRIX-REVOCATION-v1:" + canonical({"delegation_id": data["delegation_id"],
                                               "revoked_at": signed_instant(data["revoked_at"]),
                                               "signature": data["signature"]})


def public_key(hex_text):
    return Ed25519PublicKey.from_public_bytes(bytes.fromhex(hex_text))


def scope():
    return v.VrixDelegationScope("finance", None, None)


@pytest.fixture
def world():
    kp = v.VrixKeyPair.from_seed(SEED)
    chain = v.VrixVessChain(kp)
    chain.set_genesis("acme")
    chain.sign_genesis()
    chain.issue_trust("b", 3)
    delegations = v.VrixDelegationChain(kp)
    narrow = delegations.delegate_record("a", "b", ["llm_call"], 1, scope())
    wide = delegations.delegate_record("a", "b", ["llm_call"], 2, scope())
    return chain, delegations, narrow, wide


def effective(data):
    return v.VrixTrustLineageChain.from_dict(data).effective_constraints().to_dict()["dimensions"]


def test_the_lineage_signature_covers_its_children_as_an_outside_verifier_rebuilds_them(world):
    chain, _, narrow, wide = world
    data = chain.lineage("b", [narrow, wide]).to_dict()
    assert list(data)[-1] == "signature"
    genesis_key = public_key(data["genesis"]["signer_public_key"])
    genesis_key.verify(bytes.fromhex(data["signature"]), lineage_message(data))
    dropped = dict(data, delegations=data["delegations"][1:])
    with pytest.raises(InvalidSignature):
        genesis_key.verify(bytes.fromhex(data["signature"]), lineage_message(dropped))


def lineage_edits(chain, narrow, wide):
    """Edits of a stored lineage of [narrow, wide], each of which a holder could try."""
    other = chain.lineage("b", [wide]).to_dict()
    second_attestation = chain.capability_attestation("b").to_dict()
    return {
        "narrowing delegation dropped": lambda d: d["delegations"].pop(0),
        "last delegation dropped": lambda d: d["delegations"].pop(),
        "delegations reordered": lambda d: d["delegations"].reverse(),
        "delegation repeated": lambda d: d["delegations"].append(copy.deepcopy(d["delegations"][1])),
        "delegation marked revoked": lambda d: d["delegations"][0].update(revoked=True),
        "attestation dropped with a delegation left": lambda d: d["attestations"].clear(),
        "attestation added": lambda d: d["attestations"].append(second_attestation),
        "signature removed": lambda d: d.pop("signature"),
        "signature of another lineage": lambda d: d.update(signature=other["signature"]),
        "envelope of another lineage": lambda d: d.update(envelope=other["envelope"]),
        "other lineage's children under this signature": lambda d: d.update(delegations=other["delegations"]),
    }


EDITS = ("narrowing delegation dropped", "last delegation dropped", "delegations reordered", "delegation repeated",
         "delegation marked revoked", "attestation dropped with a delegation left", "attestation added",
         "signature removed", "signature of another lineage", "envelope of another lineage",
         "other lineage's children under this signature")


@pytest.mark.parametrize("edit", EDITS)
def test_every_edit_of_the_children_a_lineage_holds_fails_verification(world, edit):
    chain, _, narrow, wide = world
    data = chain.lineage("b", [narrow, wide]).to_dict()
    baseline = effective(data)
    edited = copy.deepcopy(data)
    lineage_edits(chain, narrow, wide)[edit](edited)
    with pytest.raises(ValueError, match="lineage (signature does not cover|carries no signature)"):
        effective(edited)
    assert effective(data) == baseline


def test_dropping_the_narrowing_delegation_would_have_widened_the_verdict(world):
    chain, _, narrow, wide = world
    both = effective(chain.lineage("b", [narrow, wide]).to_dict())
    wide_only = effective(chain.lineage("b", [wide]).to_dict())
    # What the bound lineage refuses is not a harmless edit: without the narrow grant, more is allowed.
    assert both != wide_only
    assert both["operational"]["resource_limits"]["llm_calls"] < wide_only["operational"]["resource_limits"]["llm_calls"]


def test_a_revocation_is_signed_and_the_stored_flag_cannot_undo_it(world):
    chain, delegations, _, last = world
    assert delegations.revoke(last.delegation_id) == 1
    revoked = delegations.last_delegation_record().to_dict()
    assert revoked["revoked"] is True and {"revoked_at", "revocation_signature"} <= set(revoked)
    # The chain owner's key signs the revocation, over the id, the instant and the record's signature.
    public_key(revoked["delegator_public_key"]).verify(bytes.fromhex(revoked["revocation_signature"]),
                                                       revocation_message(revoked))
    delegations.verify()

    edited = dict(revoked, revoked=False)
    read = v.VrixDelegationRecord.from_dict(edited)
    assert read.revoked is True and read.to_dict()["revoked"] is True
    # In a lineage the revoked record adds nothing, whatever its flag says.
    chain_lineage = chain.lineage("b", [read]).to_dict()
    assert chain_lineage["delegations"][0]["revoked"] is True
    base = effective(chain.lineage("b").to_dict())
    assert effective(chain_lineage) == base
    # Stripping the revocation from the stored lineage brings the grant back: refused.
    stripped = copy.deepcopy(chain_lineage)
    for key in ("revoked_at", "revocation_signature"):
        stripped["delegations"][0].pop(key)
    stripped["delegations"][0]["revoked"] = False
    with pytest.raises(ValueError, match="lineage signature does not cover the children it holds"):
        effective(stripped)


def test_a_revocation_rebuilt_outside_reads_as_the_system_writes_it(world):
    _, _, narrow, _ = world
    data = narrow.to_dict()
    data.update(revoked=False, revoked_at="2026-01-02T03:04:05.120Z")
    data["revocation_signature"] = Ed25519PrivateKey.from_private_bytes(SEED).sign(revocation_message(data)).hex()
    read = v.VrixDelegationRecord.from_dict(data)
    assert read.revoked is True
    assert read.to_dict()["revoked_at"] == data["revoked_at"]
    assert read.to_dict()["revocation_signature"] == data["revocation_signature"]


def test_delegation_records_written_before_revocations_were_signed_still_read(world):
    _, _, narrow, _ = world
    data = narrow.to_dict()
    assert "revoked_at" not in data and "revocation_signature" not in data
    for flag in (False, True):
        assert v.VrixDelegationRecord.from_dict(dict(data, revoked=flag)).revoked is flag
