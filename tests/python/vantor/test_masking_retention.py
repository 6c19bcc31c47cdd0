"""MaskingStrategy, RetentionPolicy and RetentionAction: constructors, apply, text forms,
equality and hashing."""

import hashlib
import hmac

import pytest

from verided import _verided as v

M, P, A = v.MaskingStrategy, v.RetentionPolicy, v.RetentionAction


@pytest.mark.parametrize("make, rep, text", [
    (M.none_, "MaskingStrategy.none_", "None"), (M.hash, "MaskingStrategy.hash", "Hash"),
    (M.redact, "MaskingStrategy.redact", "Redact"), (M.last_four, "MaskingStrategy.last_four", "LastFour"),
    (M.encrypt, "MaskingStrategy.encrypt", "Encrypt"),
])
def test_strategy_text_forms(make, rep, text):
    assert (repr(make()), str(make())) == (rep, text)


def test_apply():
    assert M.last_four().apply("4111111111111111") == "*" * 12 + "1111"
    assert M.last_four().apply("1234") == "1234"
    assert M.last_four().apply("ab\u00e9cd") == "*b\u00e9cd"
    assert M.hash().apply("") == hashlib.sha256(b"").hexdigest()
    salted = M.hash().apply("alice", salt="s1")
    assert salted == hmac.new(b"s1", b"alice", hashlib.sha256).hexdigest()
    assert salted != M.hash().apply("alice") and salted != M.hash().apply("alice", "s2")
    assert M.hash().apply("alice", salt="") == hmac.new(b"", b"alice", hashlib.sha256).hexdigest()
    assert M.redact().apply("x", salt="s") == M.redact().apply("y") == "[REDACTED]"
    assert M.encrypt().apply("x") == "[ENCRYPTED]" and M.none_().apply("x", "s") == "x"
    assert M.apply.__text_signature__ == "($self, value, salt=None)"
    with pytest.raises(TypeError) as caught:
        M.redact().apply(5)
    assert caught.value.__notes__ == ["while processing 'value'"]
    with pytest.raises(TypeError) as caught:
        M.redact().apply("x", salt=b"s")
    assert caught.value.__notes__ == ["while processing 'salt'"]


def test_strategy_equality_and_hash():
    assert M.redact() == M.redact() and M.redact() is not M.redact()
    assert M.redact() != M.hash() and M.redact() != "redact"
    with pytest.raises(TypeError):
        M.redact() < M.hash()
    assert {M.redact(): 1}[M.redact()] == 1 and len({M.hash(), M.hash(), M.none_()}) == 2
    # SipHash-1-3 with a zero key over the strategy number as eight little-endian bytes.
    assert hash(M.none_()) == -4800647303603446203


def test_policies():
    assert P.years(7).max_days == 2555 and P.days(30).max_days == 30
    assert P.indefinite().max_days is None and P.until_consent_revoked().max_days is None
    assert P.years(4294967295).max_days == 4294967295 and P.years(11767033).max_days == 11767033 * 365
    assert str(P.days(1)) == "1 days" and str(P.years(7)) == "7 years"
    assert (str(P.indefinite()), str(P.until_consent_revoked())) == ("Indefinite", "UntilConsentRevoked")
    assert [repr(p) for p in (P.indefinite(), P.days(3), P.years(2), P.until_consent_revoked())] == [
        "RetentionPolicy.indefinite()", "RetentionPolicy.days(3)", "RetentionPolicy.years(2)",
        "RetentionPolicy.until_consent_revoked()"]
    assert P.days(365) != P.years(1) and P.days(5) == P.days(5) and P.indefinite() == P.indefinite()
    assert P.days(5) != P.days(6)


@pytest.mark.parametrize("n, exc", [(-1, OverflowError), (2**32, OverflowError), (1.5, TypeError), ("3", TypeError)])
def test_policy_counts_out_of_range(n, exc):
    for make in (P.days, P.years):
        with pytest.raises(exc) as caught:
            make(n)
        assert caught.value.__notes__ == ["while processing 'n'"]
    with pytest.raises(OverflowError, match="^out of range integral type conversion attempted"):
        P.days(2**32)


def test_actions():
    assert [repr(a()) for a in (A.retain, A.archive, A.delete, A.requires_consent)] == [
        "RetentionAction.Retain", "RetentionAction.Archive", "RetentionAction.Delete",
        "RetentionAction.RequiresConsent"]
    assert str(A.requires_consent()) == "RequiresConsent"
    assert A.delete() == A.delete() and A.delete() != A.archive()


@pytest.mark.parametrize("cls", [P, A])
def test_policies_and_actions_are_unhashable(cls):
    with pytest.raises(TypeError):
        hash(cls.retain() if cls is A else cls.days(1))


@pytest.mark.parametrize("cls", [M, P, A])
def test_no_constructor(cls):
    with pytest.raises(TypeError):
        cls()
