"""The cross-SDK wire form of envelopes and attestations: the envelope's sorted members with
its default algorithm token, the strict alg_id gate, and signatures checked on the way in."""

import pytest

from verided import _verided as v


@pytest.fixture(scope="module")
def lineage():
    chain = v.VrixVessChain(v.VrixKeyPair.generate())
    chain.set_genesis("acme")
    chain.sign_genesis()
    chain.issue_trust("a", 2)
    return chain.lineage("a")


def sorted_everywhere(value):
    if isinstance(value, dict):
        return list(value) == sorted(value) and all(sorted_everywhere(v_) for v_ in value.values())
    if isinstance(value, list):
        return all(sorted_everywhere(v_) for v_ in value)
    return True


def test_envelope_wire_form_round_trips(lineage):
    envelope = lineage.envelope
    data = envelope.to_dict()
    assert data["alg_id"] == "vrix-v1" and sorted_everywhere(data)
    assert v.VrixConstraintEnvelope.from_dict(data).to_dict() == data
    assert len(envelope.envelope_id) == 36 and envelope.envelope_id == envelope.envelope_id.lower()
    assert repr(envelope) == (f"VrixConstraintEnvelope(envelope_id='{envelope.envelope_id}', "
                              f"version='{envelope.version}', issuer='{envelope.issuer}')")


@pytest.mark.parametrize("change, message", [
    (lambda d: d.pop("alg_id"),
     "missing alg_id: every L2 envelope dict must carry a top-level alg_id (VRIX-08 v1.1 D2a strict)"),
    (lambda d: d.update(alg_id=1), "alg_id must be a string"),
    (lambda d: d.update(alg_id="vrix-v2"),
     'unsupported-algorithm: "vrix-v2" is reserved-unregistered; active tokens are ["vrix-v1"] (VRIX-08 v1.1 §3.3)'),
    (lambda d: d.update(alg_id=""),
     'unsupported-algorithm: "" is unregistered; active tokens are ["vrix-v1"] (VRIX-08 v1.1 §3.3)'),
    (lambda d: d.update(extra=float("nan")), "invalid envelope dict: "),
])
def test_envelope_dict_refusals(lineage, change, message):
    data = lineage.envelope.to_dict()
    change(data)
    with pytest.raises(ValueError) as caught:
        v.VrixConstraintEnvelope.from_dict(data)
    assert str(caught.value).startswith(message)


def test_attestation_wire_form_and_signature(lineage):
    attestation = lineage.attestations[0]
    data = attestation.to_dict()
    assert list(data) == ["alg_id", "agent_id", "capabilities", "constraints", "issuer", "valid_from", "valid_until",
                          "signer_public_key", "signature"]
    assert len(attestation.signature) == 128 and attestation.valid_from.endswith("+00:00")
    assert attestation.constraints == attestation.constraints and attestation.constraints is not attestation.constraints
    assert v.VrixCapabilityAttestation.from_dict(data).to_dict() == data
    data["agent_id"] = "b"
    with pytest.raises(ValueError, match="^signature re-verification failed: "):
        v.VrixCapabilityAttestation.from_dict(data)


def test_lineage_getters_are_copies(lineage):
    first, second = lineage.attestations, lineage.attestations
    assert first is not second and first[0] is not second[0]
    first.append(None)
    assert len(lineage.attestations) == 1
    assert "attestations=1" in repr(lineage)
