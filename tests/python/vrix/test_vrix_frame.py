"""The trust bindings' frame: every native error variant through the typed mapping (class,
reported name, and a fingerprint checked by a SipHash-1-3 computed here), the plain mapping,
the conversion of free-form values and the action texts. `_vrixtest` raises real native
errors through the same mapping sources as the module."""

import json
import math
import struct

import pytest

import _vrixtest as t

MASK = (1 << 64) - 1


def _rotl(x, b):
    return ((x << b) | (x >> (64 - b))) & MASK


def siphash13(data, k0=0, k1=0):
    """SipHash with one compression and three finalisation rounds, from its definition."""
    v0, v1, v2, v3 = k0 ^ 0x736F6D6570736575, k1 ^ 0x646F72616E646F6D, k0 ^ 0x6C7967656E657261, k1 ^ 0x7465646279746573

    def rnd():
        nonlocal v0, v1, v2, v3
        v0 = (v0 + v1) & MASK; v1 = _rotl(v1, 13); v1 ^= v0; v0 = _rotl(v0, 32)
        v2 = (v2 + v3) & MASK; v3 = _rotl(v3, 16); v3 ^= v2
        v0 = (v0 + v3) & MASK; v3 = _rotl(v3, 21); v3 ^= v0
        v2 = (v2 + v1) & MASK; v1 = _rotl(v1, 17); v1 ^= v2; v2 = _rotl(v2, 32)

    full = len(data) - len(data) % 8
    for i in range(0, full, 8):
        (m,) = struct.unpack("<Q", data[i:i + 8])
        v3 ^= m
        rnd()
        v0 ^= m
    tail = data[full:] + b"\0" * (7 - len(data) % 8) + bytes([len(data) & 0xFF])
    (m,) = struct.unpack("<Q", tail)
    v3 ^= m
    rnd()
    v0 ^= m
    v2 ^= 0xFF
    for _ in range(3):
        rnd()
    return v0 ^ v1 ^ v2 ^ v3


NAMES = ["Algorithm", "SignatureVerification", "SigningFailed", "ChainIntegrity", "EmptyChain",
         "BlockIndexOutOfRange", "DuplicateBlock", "InvalidGenesis", "InvalidEvidence",
         "PostureTransitionDenied", "CapabilityDenied", "LedgerError", "Serialization",
         "ResourceLimitExceeded", "NotFound", "DelegationConstraintViolation", "DisjointAllowList",
         "DelegationNotFound", "DelegationRevoked", "DelegationExpired", "HumanInterventionError",
         "InvalidConfiguration", "NonceReplay", None, "ChallengeExpired", "StoreError",
         "ChainResolution", "ConstraintViolation", "RevokedRecord", "ExpiredCredential",
         "InvalidReasoning", "MultiSig", None, None, None, None, None, None]
V, A, E, C, D, R = ("VrixValidationError", "VrixAuthorityError", "VrixEnvelopeError",
                    "VrixConstraintError", "VrixDelegationError", "VrixError")
CLASSES = [V, A, A, A, A, A, A, V, V, E, E, A, V, E, A, D, D, D, D, D, D, V, E, R, E, A, A, C, E, E, V, D,
           R, R, R, R, R, R]


def display_of(index, detail="x"):
    with pytest.raises(ValueError) as caught:
        t.raise_plain(index, detail)
    assert type(caught.value) is ValueError
    return str(caught.value)


def typed(index, detail="x"):
    with pytest.raises(Exception) as caught:
        t.raise_typed(index, detail)
    return caught.value


def test_the_table_covers_every_variant():
    assert t.variant_count() == len(NAMES) == len(CLASSES) == 38


@pytest.mark.parametrize("index", range(38))
def test_each_variant_raises_its_class_with_name_fingerprint_and_length(index):
    display = display_of(index, "détail — x")
    error = typed(index, "détail — x")
    assert type(error).__name__ == CLASSES[index]
    assert type(error).__module__ == "_verided"
    chain = [k.__name__ for k in type(error).__mro__]
    assert chain == ([] if CLASSES[index] == R else [CLASSES[index]]) + [R, "Exception", "BaseException", "object"]
    assert isinstance(error, t.VrixError)
    data = display.encode()
    name = NAMES[index] or "VrixError"
    fingerprint = siphash13(data + b"\xff") & 0xFFFF
    expected = f"{name}: vrix error (fingerprint={fingerprint:04x}, display_len={len(data)})"
    assert str(error) == expected
    assert error.args == (expected,)
    # Nothing of the detail reaches the typed message.
    assert "détail" not in str(error)


def test_empty_chain_message_is_pinned():
    error = typed(4)
    assert isinstance(error, t.VrixAuthorityError) and isinstance(error, t.VrixError)
    assert str(error) == "EmptyChain: vrix error (fingerprint=c35b, display_len=14)"
    assert display_of(4) == "chain is empty"


def test_fingerprint_follows_the_text_and_is_stable():
    first, again, other = typed(3, "one"), typed(3, "one"), typed(3, "another detail")
    assert str(first) == str(again)
    assert str(first).startswith("ChainIntegrity: ") and str(other).startswith("ChainIntegrity: ")
    assert type(first) is type(other)
    assert str(other).endswith(f"display_len={len('chain integrity violation: another detail')})")


def test_length_counts_bytes_of_non_ascii_text():
    display = display_of(34, "acme")
    assert "—" in display
    assert str(typed(34, "acme")).endswith(f"display_len={len(display.encode())})")
    assert len(display.encode()) == len(display) + 2


@pytest.mark.parametrize("index, text", [
    (3, "chain integrity violation: x"),
    (4, "chain is empty"),
    (5, "block index 7 out of range (chain length: 3)"),
    (13, "resource limit exceeded: x (limit: 10, used: 11)"),
    (22, "nonce replay detected"),
    (24, "challenge expired: age 400s exceeds max 300s"),
    (33, "authority for org_id 'x' already registered; use replace(force_replace=true) to intentionally rotate"),
    (37, "internal error: x"),
])
def test_plain_mapping_carries_the_display_text(index, text):
    assert display_of(index) == text


@pytest.mark.parametrize("value, text", [
    (None, "null"),
    (True, "true"),
    (False, "false"),
    (0, "0"),
    (-5, "-5"),
    (2 ** 63 - 1, str(2 ** 63 - 1)),
    (2 ** 70, str(2 ** 70)),
    (10 ** 400, "1" + "0" * 400),
    (1.5, "1.5"),
    ("text", '"text"'),
    ([1, 2], "[1,2]"),
    ({"a": 1}, '{"a":1}'),
])
def test_conversion_of_free_form_values(value, text):
    assert t.to_json(value) == text


def test_large_integers_stay_exact():
    assert json.loads(t.to_json(2 ** 70)) == 2 ** 70


def test_conversion_takes_what_the_value_converter_takes_and_refuses_the_rest():
    class Indexed:
        def __index__(self):
            return 7

    class Floating:
        def __float__(self):
            return 0.25

    class Shown:
        def __str__(self):
            return "shown"

    assert t.to_json(Indexed()) == "7"
    for value, error, text in [(Floating(), TypeError, "the value is of Python type 'Floating'"),
                               (Shown(), TypeError, "the value is of Python type 'Shown'"),
                               (b"ab", TypeError, "the value is of Python type 'bytes'"),
                               (math.nan, ValueError, "the value is NaN or an infinity"),
                               (math.inf, ValueError, "the value is NaN or an infinity")]:
        with pytest.raises(error, match=text):
            t.to_json(value)


def test_conversion_accepts_numpy_booleans():
    numpy = pytest.importorskip("numpy")
    assert t.to_json(numpy.bool_(True)) == "true"


@pytest.mark.parametrize("kind, text", enumerate(
    ["llm_call", "tool_call", "data_access", "sub_agent_spawn", "user_interaction", "policy_decision"]))
def test_action_texts(kind, text):
    assert t.action_text(kind) == text


def test_outcome_texts():
    assert t.outcome_text(0, "") == "success"
    assert t.outcome_text(1, "timeout") == "failure: timeout"
    assert t.outcome_text(2, "") == "partial: "
