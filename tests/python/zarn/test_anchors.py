"""The engine's audit-anchor chain as far as an engine without recorded anchors shows it:
an empty chain is not determined, never verified."""

import warnings

import pytest

from zarn_support import engine


def test_an_empty_chain_is_not_determined():
    e = engine()
    assert e.audit_anchor_count() == 0 and e.last_audit_anchor_hash() is None
    result = e.verify_audit_chain()
    assert (result.status, result.is_verified, result.is_not_determined) == ("not_determined", False, True)
    assert (result.verified_count, result.broken_at_seq, result.first_break_reason) == (None, None, None)
    assert result.verified_at.endswith("+00:00")
    assert bool(result) is False
    assert repr(result) == "ZarnChainVerificationResult(status=not_determined)"


def test_valid_is_a_deprecated_alias_that_says_nothing_was_walked():
    result = engine().verify_audit_chain()
    with pytest.warns(DeprecationWarning) as caught:
        assert result.valid is False
    message = str(caught[0].message)
    assert message.startswith("ZarnChainVerificationResult.valid is deprecated")
    assert "NOTHING WAS WALKED" in message
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        with pytest.raises(DeprecationWarning):
            result.valid
