"""The human origin and the pseudo-agent configuration: plain values, the key shared with
its key pair."""

import pytest

from verided import _verided as v


def test_human_origin_values():
    origin = v.VrixHumanOrigin("alice@example.com", "approver", attestation="badge-7")
    assert (origin.identity, origin.role, origin.attestation) == ("alice@example.com", "approver", "badge-7")
    assert repr(origin) == "VrixHumanOrigin(identity='alice@example.com', role='approver')"
    empty = v.VrixHumanOrigin("", "")
    assert (empty.identity, empty.role, empty.attestation) == ("", "", None)
    assert repr(empty) == "VrixHumanOrigin(identity='', role='')"
    quoted = v.VrixHumanOrigin("o'brien", "r")
    assert repr(quoted) == "VrixHumanOrigin(identity='o'brien', role='r')"
    assert origin != v.VrixHumanOrigin("alice@example.com", "approver", "badge-7")  # identity only
    with pytest.raises(AttributeError):
        origin.identity = "mallory"
    with pytest.raises(TypeError):
        v.VrixHumanOrigin("a")


def test_pseudo_agent_config_shares_the_key():
    keypair = v.VrixKeyPair.generate()
    config = v.VrixPseudoAgentConfig(v.VrixHumanOrigin("bob", "operator", None), keypair)
    assert config.verifying_key_hex() == keypair.public_key_hex()
    assert repr(config) == "VrixPseudoAgentConfig(identity='bob', role='operator')"
    first, second = config.origin, config.origin
    assert first is not second and type(first) is v.VrixHumanOrigin
    assert (first.identity, first.role, first.attestation) == ("bob", "operator", None)
    with pytest.raises(TypeError, match="origin"):
        v.VrixPseudoAgentConfig("bob", keypair)
    with pytest.raises(TypeError, match="keypair"):
        v.VrixPseudoAgentConfig(first, "not a key pair")
