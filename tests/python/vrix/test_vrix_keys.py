"""Key pairs and signatures: the generic and protocol domains, the strict verification,
the key checks that raise rather than answer False, and the text forms. The `cryptography`
package's Ed25519 is the independent reference for what is signed."""

import threading

import pytest
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey

from verided import _verided as v

TAG = b"VRIX-GENERIC-SIG-v1\x00"
SEED = bytes(range(32))


def reference_public_key(seed):
    from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat
    return Ed25519PrivateKey.from_private_bytes(seed).public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)


def test_from_seed_is_the_rfc8032_key_and_signs_the_tagged_message():
    kp = v.VrixKeyPair.from_seed(SEED)
    assert kp.public_key_bytes() == reference_public_key(SEED)
    assert kp.public_key_hex() == reference_public_key(SEED).hex()
    sig = kp.sign(b"hello")
    reference = Ed25519PrivateKey.from_private_bytes(SEED).sign(TAG + b"hello")
    assert sig.as_bytes() == reference
    Ed25519PublicKey.from_public_bytes(kp.public_key_bytes()).verify(sig.as_bytes(), TAG + b"hello")


@pytest.mark.parametrize("seed", [SEED, bytearray(SEED), list(SEED)])
def test_seed_and_message_accept_bytes_like_values(seed):
    kp = v.VrixKeyPair.from_seed(seed)
    assert kp.public_key_hex() == reference_public_key(SEED).hex()
    assert kp.sign(bytearray(b"m")).as_bytes() == kp.sign([109]).as_bytes() == kp.sign(b"m").as_bytes()


@pytest.mark.parametrize("length", [0, 31, 33])
def test_seed_of_wrong_length_is_refused(length):
    with pytest.raises(ValueError) as caught:
        v.VrixKeyPair.from_seed(bytes(length))
    assert str(caught.value) == f"seed must be exactly 32 bytes, got {length}"


def test_seed_argument_refuses_str_and_bytes_outside_range():
    with pytest.raises(TypeError):
        v.VrixKeyPair.from_seed("0" * 32)
    with pytest.raises(OverflowError):
        v.VrixKeyPair.from_seed([256] * 32)


def test_same_seed_same_key_and_signatures_generate_differs():
    a, b = v.VrixKeyPair.from_seed(SEED), v.VrixKeyPair.from_seed(SEED)
    assert a.public_key_hex() == b.public_key_hex()
    assert a.sign(b"x").as_hex() == b.sign(b"x").as_hex()
    g1, g2 = v.VrixKeyPair.generate(), v.VrixKeyPair.generate()
    assert g1.public_key_hex() != g2.public_key_hex()
    assert len(g1.public_key_hex()) == 64 and g1.public_key_hex() == g1.public_key_hex().lower()


@pytest.mark.parametrize("message", [b"", b"hello", bytes(range(256)) * 4])
def test_generic_and_protocol_domains_are_separate(message):
    kp = v.VrixKeyPair.generate()
    sig = kp.sign(message)
    key = kp.public_key_hex()
    assert sig.verify(key, message) is True
    assert sig.verify_protocol_message(key, message) is False
    assert sig.verify_protocol_message(key, TAG + message) is True
    assert sig.verify(key, message + b"!") is False
    assert sig.verify(v.VrixKeyPair.generate().public_key_hex(), message) is False


def test_protocol_signature_from_another_signer_verifies_only_in_its_domain():
    private = Ed25519PrivateKey.from_private_bytes(SEED)
    preimage = b"VRIX-REASONING-v1:" + bytes(32)
    sig = v.VrixSignature.from_bytes(private.sign(preimage))
    key = reference_public_key(SEED).hex()
    assert sig.verify_protocol_message(key, preimage) is True
    assert sig.verify(key, preimage) is False


def test_upper_case_public_key_works():
    kp = v.VrixKeyPair.generate()
    assert kp.sign(b"m").verify(kp.public_key_hex().upper(), b"m") is True


ORDER = 2 ** 252 + 27742317777372353535851937790883648493
# A point of order 8 (from the small-order list of the curve) and y = 2, which is no curve point.
ORDER_EIGHT = "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"
NOT_A_POINT = "02" + "00" * 31


@pytest.mark.parametrize("key, message", [
    ("0" * 63, "invalid public key hex: Odd number of digits"),
    ("zz" + "0" * 62, "invalid public key hex: Invalid character 'z' at position 0"),
    ("ab" * 31, "public key must be 32 bytes, got 31"),
    ("ab" * 33, "public key must be 32 bytes, got 33"),
    (NOT_A_POINT, "invalid Ed25519 key: signature error: Cannot decompress Edwards point"),
    ("0" * 64, "could not verify: the public key is a small-order (weak) Ed25519 point, so no signature can "
               "be verified against it"),
    ("01" + "00" * 31, "could not verify: the public key is a small-order (weak) Ed25519 point, so no signature "
                       "can be verified against it"),
    (ORDER_EIGHT, "could not verify: the public key is a small-order (weak) Ed25519 point, so no signature can "
                  "be verified against it"),
])
@pytest.mark.parametrize("method", ["verify", "verify_protocol_message"])
def test_unusable_keys_raise_instead_of_answering(key, message, method):
    sig = v.VrixKeyPair.generate().sign(b"m")
    with pytest.raises(ValueError) as caught:
        getattr(sig, method)(key, b"m")
    assert type(caught.value) is ValueError
    assert str(caught.value) == message


def test_non_canonical_scalar_is_a_determined_false():
    kp = v.VrixKeyPair.generate()
    raw = kp.sign(b"m").as_bytes()
    s = int.from_bytes(raw[32:], "little") + ORDER
    forged = v.VrixSignature.from_bytes(raw[:32] + s.to_bytes(32, "little"))
    assert forged.verify(kp.public_key_hex(), b"m") is False


@pytest.mark.parametrize("text, message", [
    ("a" * 127, "expected 128 hex chars, got 127"),
    ("a" * 129, "expected 128 hex chars, got 129"),
    ("zz" + "a" * 126, "invalid hex at position 0: invalid digit found in string"),
    ("a" * 10 + "g" + "a" * 117, "invalid hex at position 10: invalid digit found in string"),
    ("a" * 12 + "é" + "a" * 114, "invalid hex at position 12: invalid digit found in string"),
])
def test_from_hex_refusals(text, message):
    with pytest.raises(ValueError) as caught:
        v.VrixSignature.from_hex(text)
    assert str(caught.value) == message


@pytest.mark.parametrize("length", [0, 63, 65])
def test_from_bytes_refuses_other_lengths(length):
    with pytest.raises(ValueError) as caught:
        v.VrixSignature.from_bytes(bytes(length))
    assert str(caught.value) == f"signature must be exactly 64 bytes, got {length}"


def test_round_trips_and_lower_case_hex():
    sig = v.VrixKeyPair.generate().sign(b"m")
    assert v.VrixSignature.from_hex(sig.as_hex()).as_bytes() == sig.as_bytes()
    assert v.VrixSignature.from_bytes(sig.as_bytes()).as_hex() == sig.as_hex()
    upper = v.VrixSignature.from_hex(sig.as_hex().upper())
    assert upper.as_hex() == sig.as_hex() == sig.as_hex().lower() and len(sig.as_hex()) == 128


def test_reprs_show_abbreviations_only():
    kp = v.VrixKeyPair.from_seed(SEED)
    key = kp.public_key_hex()
    assert repr(kp) == f"VrixKeyPair(public_key={key[:8]}...{key[-8:]})"
    assert SEED.hex()[:8] not in repr(kp)
    sig = kp.sign(b"m")
    assert repr(sig) == f"VrixSignature({sig.as_hex()[:8]}...{sig.as_hex()[-8:]})"


def test_classes_have_no_constructor_and_the_documented_faces():
    for cls in (v.VrixKeyPair, v.VrixSignature):
        with pytest.raises(TypeError):
            cls()
        assert cls.__base__ is object
    assert v.VrixKeyPair.generate.__text_signature__ == "()"
    assert v.VrixKeyPair.from_seed.__text_signature__ == "(seed)"
    assert v.VrixKeyPair.sign.__text_signature__ == "($self, message)"
    assert v.VrixSignature.verify.__text_signature__ == "($self, public_key_hex, message)"
    assert v.VrixKeyPair.sign.__doc__.startswith("Signs an application message, returning an `VrixSignature`.")
    assert v.VrixSignature.__doc__.startswith("A 64-byte Ed25519 signature.")
    assert v.VrixKeyPair.public_key_hex.__doc__ == "Returns the hex-encoded public key (64 hex chars = 32 bytes)."
    assert not hasattr(v.VrixKeyPair.generate(), "seed")


def test_shared_use_from_threads():
    kp = v.VrixKeyPair.generate()
    key = kp.public_key_hex()
    failures = []

    def work():
        for i in range(200):
            message = str(i).encode()
            if not kp.sign(message).verify(key, message):
                failures.append(i)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []
