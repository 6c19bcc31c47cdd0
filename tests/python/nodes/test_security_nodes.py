"""The security nodes through the Python face: the default registry offers the family, and
Bytes outputs (ciphertexts, nonces, signatures) reach Python as `bytes` and round-trip."""

import verided

SECURITY_FAMILY = [
    "EncryptionNode", "HashingNode", "CertificateNode", "InputSanitizationNode", "OutputEncodingNode",
    "SecretRotationNode", "TokenGenerationNode", "SignatureVerificationNode", "DataMaskingNode",
    "ComplianceCheckNode", "ThreatDetectionNode", "BehaviorAnalysisNode",
]


def run_one(node_type, inputs, config=None):
    registry = verided.NodeRegistry()
    builder = verided.WorkflowBuilder()
    builder.add_node(node_type, "n", config or {})
    runtime = verided.Runtime(registry)
    return runtime.execute(builder.build(registry), inputs)["results"]["n"]


def test_default_registry_offers_the_security_family():
    registry = verided.NodeRegistry()
    for name in SECURITY_FAMILY:
        assert registry.has_type(name), name


def test_encryption_round_trips_bytes():
    key = bytes(range(32))
    sealed = run_one("EncryptionNode", {"operation": "encrypt", "data": b"\x00\xffpayload", "key": key})
    assert isinstance(sealed["result"], bytes) and isinstance(sealed["nonce"], bytes)
    assert len(sealed["result"]) == 9 + 16 and len(sealed["nonce"]) == 12
    opened = run_one("EncryptionNode", {"operation": "decrypt", "data": sealed["result"], "key": key,
                                        "nonce": sealed["nonce"]})
    assert opened["result"] == b"\x00\xffpayload"


def test_signature_is_bytes_and_verifies():
    seed = bytes.fromhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60")
    public = bytes.fromhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a")
    signed = run_one("SignatureVerificationNode", {"operation": "sign", "data": b"", "key": seed})
    assert isinstance(signed["signature"], bytes)
    assert signed["signature"].hex().startswith("e5564300c360ac72")
    checked = run_one("SignatureVerificationNode", {"operation": "verify", "data": b"", "key": public,
                                                    "signature": signed["signature"]})
    assert checked == {"valid": True, "algorithm_used": "ed25519"}


def test_data_masking_hides_a_bearer_token_in_every_spelling_of_the_scheme():
    token = "abcdefghijklmnop1234"
    for text in [f"Authorization: Bearer {token}", f"BEARER {token}", f"bearer {token}", f"x bEaReR  {token} y",
                 f'{{"authorization": "Bearer\t{token}"}}']:
        masked = run_one("DataMaskingNode", {"data": text, "masking_strategy": "full"})
        assert token not in masked["masked_data"], text
        assert (masked["fields_masked"], masked["mask_count"]) == (["api_key"], 1), text
