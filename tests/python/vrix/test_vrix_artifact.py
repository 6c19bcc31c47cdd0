"""Signed artifacts: the canonical bytes the signature covers (checked with the `cryptography`
package), the binding's own key checks and the native verifier's refusals."""

import datetime as dt
import json

import pytest
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey

from verided import _verided as v


@pytest.fixture
def kp():
    return v.VrixKeyPair.generate()


def sign(kp, payload=b"hi", key_id="k1"):
    return v.SignedArtifact.sign(payload, kp, v.AlgorithmId(), key_id)


def test_signature_covers_the_canonical_json(kp):
    art = sign(kp)
    assert art.version == 1 and art.payload == "6869" and art.key_id == "k1" and art.alg_id == v.AlgorithmId()
    assert art.timestamp.endswith("Z") and len(art.timestamp.split(".")[1]) == 10
    canonical = json.dumps({"alg_id": "vrix-v1", "key_id": "k1", "payload": "6869", "timestamp": art.timestamp,
                            "version": 1}, separators=(",", ":")).encode()
    Ed25519PublicKey.from_public_bytes(kp.public_key_bytes()).verify(bytes.fromhex(art.signature), canonical)
    assert art.verify(kp.public_key_hex()) is None
    assert art.verify(kp.public_key_hex().upper(), v.AlgorithmId()) is None
    assert repr(art) == 'SignedArtifact(version=1, alg_id="vrix-v1", key_id="k1")'


def test_empty_payload_and_distinct_times(kp):
    first, second = sign(kp, b""), sign(kp, b"")
    assert first.payload == "" and first.verify(kp.public_key_hex()) is None
    assert dt.datetime.fromisoformat(first.timestamp[:26]) <= dt.datetime.fromisoformat(second.timestamp[:26])


@pytest.mark.parametrize("key, message", [
    ("ab" * 33, "public key hex must be 64 chars, got 66"),
    ("zz" + "ab" * 31, "invalid hex: invalid digit found in string"),
    ("é" + "a" * 62, "invalid hex: invalid digit found in string"),
    ("02" + "00" * 31, "invalid public key: signature error: Cannot decompress Edwards point"),
    ("0" * 64, "signature verification failed: signature error: Verification equation was not satisfied"),
])
def test_verify_refusals(kp, key, message):
    with pytest.raises(ValueError) as caught:
        sign(kp).verify(key)
    assert str(caught.value) == message


def test_other_key_fails(kp):
    with pytest.raises(ValueError, match="^signature verification failed: "):
        sign(kp).verify(v.VrixKeyPair.generate().public_key_hex())


def test_algorithm_arguments_must_be_objects(kp):
    with pytest.raises(TypeError) as caught:
        v.SignedArtifact.sign(b"x", kp, "vrix-v1", "k")
    assert "alg_id" in str(caught.value.__notes__)
    with pytest.raises(TypeError) as caught:
        sign(kp).verify(kp.public_key_hex(), "vrix-v1")
    assert "expected_alg_id" in str(caught.value.__notes__)
    with pytest.raises(TypeError):
        v.SignedArtifact()


def test_digest_limits_apply_to_verification_only(kp):
    big = sign(kp, bytes(5_000_001))
    with pytest.raises(ValueError) as caught:
        big.verify(kp.public_key_hex())
    assert str(caught.value).startswith("resource-limit-exceeded: digest_string_bytes (limit: 10000000, used: ")
