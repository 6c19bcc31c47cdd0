"""M-of-N Ed25519 approval: bundles, policies and validation, checked with a standard verifier."""

import hashlib

import pytest
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

from verided._verided import MultiSigBundle, MultiSigPolicy, MultiSigResult

PAYLOAD = b"delegate authority to agent-007"


def seed(n):
    return bytes([n]) * 32


def public_hex(n):
    key = Ed25519PrivateKey.from_private_bytes(seed(n)).public_key()
    return key.public_bytes(Encoding.Raw, PublicFormat.Raw).hex()


def signed_bundle(*signers, payload=PAYLOAD):
    bundle = MultiSigBundle(payload)
    for n in signers:
        bundle.add_signature(seed(n).hex(), payload)
    return bundle


def test_two_of_three():
    policy = MultiSigPolicy(2, [public_hex(1), public_hex(2), public_hex(3)])
    assert repr(policy) == "MultiSigPolicy(threshold=2, signers=3)" and policy.threshold == 2
    result = policy.validate(signed_bundle(1, 3, 9), PAYLOAD)
    assert (result.valid_signatures, result.threshold_met, result.missing_count) == (2, True, 1)
    assert result.missing_signers == [public_hex(2)]
    assert repr(result) == "MultiSigResult(valid=2, threshold_met=true, missing=1)"
    empty = policy.validate(MultiSigBundle(PAYLOAD), payload=PAYLOAD)
    assert (empty.valid_signatures, empty.threshold_met) == (0, False)
    assert empty.missing_signers == [public_hex(1), public_hex(2), public_hex(3)]
    with pytest.raises(TypeError):
        MultiSigResult()


def test_bundle_signatures_verify_with_a_standard_verifier():
    bundle = MultiSigBundle(PAYLOAD)
    assert repr(bundle) == f"MultiSigBundle(signatures=0, payload_hash={hashlib.sha256(PAYLOAD).hexdigest()})"
    assert repr(MultiSigBundle(b"")).endswith(hashlib.sha256(b"").hexdigest() + ")")
    bundle.add_signature(private_key_hex=seed(5).hex().upper(), payload=PAYLOAD)
    assert bundle.signature_count == 1
    with pytest.raises(ValueError) as info:
        bundle.add_signature(seed(5).hex(), PAYLOAD)
    assert str(info.value) == "multi-sig error: duplicate signature from same signer"
    with pytest.raises(ValueError) as info:
        bundle.add_signature(seed(6).hex(), PAYLOAD + b"!")
    assert str(info.value) == "multi-sig error: payload hash does not match expected value"
    assert bundle.signature_count == 1
    # The signature is standard Ed25519 over the tagged message: a one-signer policy counts it.
    assert MultiSigPolicy(1, [public_hex(5)]).validate(bundle, PAYLOAD).threshold_met
    with pytest.raises(ValueError) as info:
        MultiSigPolicy(1, [public_hex(5)]).validate(bundle, b"other")
    assert str(info.value) == "multi-sig error: payload hash does not match expected value"
    Ed25519PublicKey.from_public_bytes(bytes.fromhex(public_hex(5)))  # a usable point


@pytest.mark.parametrize("key, message", [
    ("ab" * 31, "expected 32-byte key, got 31 bytes"),
    ("a" * 63, "invalid hex: Odd number of digits"),
    ("zz" + "00" * 31, "invalid hex: Invalid character 'z' at position 0"),
    ("00" * 31 + "0g", "invalid hex: Invalid character 'g' at position 63"),
])
def test_signing_key_refusals(key, message):
    bundle = MultiSigBundle(PAYLOAD)
    with pytest.raises(ValueError) as info:
        bundle.add_signature(key, PAYLOAD)
    assert str(info.value) == message and bundle.signature_count == 0


@pytest.mark.parametrize("threshold, signers, message", [
    (0, [public_hex(1)], "multi-sig error: threshold must be at least 1"),
    (2, [public_hex(1)], "multi-sig error: threshold 2 exceeds number of signers 1"),
    (1, [], "multi-sig error: threshold 1 exceeds number of signers 0"),
    (40, [public_hex(n) for n in range(1, 34)], "multi-sig error: too many signers: 33 (max 32)"),
    (1, [public_hex(1).upper(), public_hex(1)], "multi-sig error: duplicate signer in policy"),
    (0, ["zz"], "invalid hex: Invalid character 'z' at position 0"),
    (1, ["ab" * 31], "expected 32-byte key (64 hex chars), got 31 bytes"),
    (1, ["a" * 63], "invalid hex: Odd number of digits"),
])
def test_policy_refusals(threshold, signers, message):
    with pytest.raises(ValueError) as info:
        MultiSigPolicy(threshold, signers)
    assert str(info.value) == message


def test_policy_limits_and_argument_types():
    keys = [public_hex(n) for n in range(1, 33)]
    assert MultiSigPolicy(32, keys).threshold == 32
    assert MultiSigPolicy(1, [public_hex(1).upper()]).authorized_signers == [public_hex(1)]
    with pytest.raises(OverflowError):
        MultiSigPolicy(-1, keys)
    with pytest.raises(OverflowError):
        MultiSigPolicy(2**32, keys)
    for call in (lambda: MultiSigPolicy(1, public_hex(1)), lambda: MultiSigBundle(bytearray(b"x")),
                 lambda: MultiSigBundle(memoryview(b"x")), lambda: MultiSigBundle("x"),
                 lambda: MultiSigBundle(b"x").add_signature(seed(1).hex(), bytearray(b"x")),
                 lambda: MultiSigPolicy(1, keys).validate(object(), b"x"),
                 lambda: MultiSigPolicy(1, keys).validate(MultiSigBundle(b"x"), memoryview(b"x"))):
        with pytest.raises(TypeError):
            call()
    assert MultiSigBundle.add_signature.__text_signature__ == "($self, private_key_hex, payload)"
    assert MultiSigPolicy.__text_signature__ == "(threshold, authorized_signers)"
