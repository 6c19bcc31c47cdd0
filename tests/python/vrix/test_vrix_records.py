"""The strict wire-dict reading shared by the lineage records, on genesis records and
attestations minted by a real chain: the alg_id rule, the reader's refusals, re-verification
with the embedded key, and the dict and JSON productions."""

import json
import math

import pytest

from verided import _verided as v


@pytest.fixture
def chain():
    chain = v.VrixVessChain(v.VrixKeyPair.generate())
    chain.set_genesis("acme")
    chain.sign_genesis()
    chain.issue_trust("a", 2)
    return chain


@pytest.fixture
def genesis(chain):
    return chain.genesis_record().to_dict()


UNSUPPORTED = "unsupported-algorithm: {} is {}; active tokens are [\"vrix-v1\"] (VRIX-08 v1.1 §3.3)"


@pytest.mark.parametrize("alg, message", [
    (None, "alg_id must be a string"),
    (1, "alg_id must be a string"),
    ("", UNSUPPORTED.format('""', "unregistered")),
    ("vrix-v2", UNSUPPORTED.format('"vrix-v2"', "reserved-unregistered")),
    ("vrix-v1.1", UNSUPPORTED.format('"vrix-v1.1"', "reserved")),
    ("x\"y", UNSUPPORTED.format('"x\\"y"', "unregistered")),
])
def test_top_level_alg_id_must_be_an_active_string(genesis, alg, message):
    with pytest.raises(ValueError) as caught:
        v.VrixGenesisRecord.from_dict(dict(genesis, alg_id=alg))
    assert str(caught.value) == message


@pytest.mark.parametrize("cls, what", [
    (v.VrixGenesisRecord, "record"), (v.VrixDelegationRecord, "record"), (v.VrixAuditAnchor, "anchor"),
    (v.VrixCapabilityAttestation, "attestation"), (v.VrixConstraintEnvelope, "envelope"),
    (v.VrixTrustLineageChain, "lineage"),
])
def test_missing_alg_id_names_the_record_kind(cls, what):
    with pytest.raises(ValueError) as caught:
        cls.from_dict({"x": 1})
    assert str(caught.value) == (f"missing alg_id: every L2 {what} dict must carry a top-level alg_id "
                                 "(VRIX-08 v1.1 D2a strict)")


def test_reader_and_json_refusals(genesis):
    with pytest.raises(ValueError, match="^invalid record dict: "):
        v.VrixGenesisRecord.from_dict(dict(genesis, note=math.nan))
    with pytest.raises(TypeError):
        v.VrixGenesisRecord.from_dict(dict(genesis, note={1, 2}))
    with pytest.raises(TypeError):
        v.VrixGenesisRecord.from_dict([genesis])
    broken = dict(genesis)
    del broken["org_id"]
    with pytest.raises(ValueError, match="^cannot deserialize genesis record: "):
        v.VrixGenesisRecord.from_dict(broken)


def test_genesis_must_be_self_signed(genesis):
    other = v.VrixKeyPair.generate().public_key_hex()
    with pytest.raises(ValueError) as caught:
        v.VrixGenesisRecord.from_dict(dict(genesis, signer_public_key=other))
    assert str(caught.value) == (
        "signature re-verification failed: signature verification failed: genesis signer public key does not "
        "match chain-owner public key (genesis must be self-signed by the chain owner)")
    with pytest.raises(ValueError, match="^signature re-verification failed: "):
        v.VrixGenesisRecord.from_dict(dict(genesis, org_id="forged"))


def test_to_json_is_json_dumps_of_to_dict(chain):
    for record in (chain.genesis_record(), chain.capability_attestation("a"), chain.lineage("a"),
                   chain.lineage("a").envelope):
        assert record.to_json() == json.dumps(record.to_dict())


def test_records_have_no_constructor_and_identity_equality(chain):
    for cls in (v.VrixGenesisRecord, v.VrixDelegationRecord, v.VrixAuditAnchor, v.VrixCapabilityAttestation,
                v.VrixConstraintEnvelope, v.VrixTrustLineageChain):
        with pytest.raises(TypeError):
            cls()
        assert cls.from_dict.__text_signature__ == "(data)"
        assert cls.to_dict.__text_signature__ == "($self)"
    a, b = chain.genesis_record(), chain.genesis_record()
    assert a != b and a == a
    lineage = chain.lineage("a")
    assert lineage.envelope is not lineage.envelope
