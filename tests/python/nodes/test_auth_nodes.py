"""The authentication family through the Python face: the default registry offers its ten
types, and workflows sign and then validate a JWT and issue and check an API key."""

import time

import jwt

import verided

AUTH_FAMILY = [
    "JWTAuthNode", "OAuth2Node", "APIKeyAuthNode", "MFANode", "SSONode", "SessionManagerNode",
    "TokenGenerationNode", "CredentialValidatorNode", "AuthFlowNode", "DirectoryIntegrationNode",
]

SECRET = "a-test-secret-of-at-least-32-bytes!!"


def run_one(registry, type_name, inputs):
    builder = verided.WorkflowBuilder()
    builder.add_node(type_name, "n")
    workflow = builder.build(registry)
    return verided.Runtime(registry).execute(workflow, inputs)["results"]["n"]


def test_default_registry_offers_the_auth_family():
    registry = verided.NodeRegistry()
    for name in AUTH_FAMILY:
        assert registry.has_type(name), name


def test_jwt_signed_in_one_run_validates_in_the_next():
    registry = verided.NodeRegistry()
    signed = run_one(registry, "JWTAuthNode", {"mode": "sign", "secret": SECRET, "payload": {"sub": "py"}})
    token = signed["token"]
    assert token.count(".") == 2 and signed["valid"] is True
    checked = run_one(registry, "JWTAuthNode", {"token": token, "secret": SECRET})
    assert checked["valid"] is True and checked["subject"] == "py"
    assert checked["expires_at"] == signed["expires_at"]
    wrong = run_one(registry, "JWTAuthNode", {"token": token, "secret": SECRET + "x"})
    assert wrong["valid"] is False and wrong["claims"] == {}


def test_jwt_naming_a_critical_extension_is_invalid():
    registry = verided.NodeRegistry()
    claims = {"sub": "py", "exp": int(time.time()) + 600}
    plain = jwt.encode(claims, SECRET, algorithm="HS256", headers={"x-ext": 1})
    assert run_one(registry, "JWTAuthNode", {"token": plain, "secret": SECRET})["valid"] is True
    critical = jwt.encode(claims, SECRET, algorithm="HS256", headers={"crit": ["x-ext"], "x-ext": 1})
    checked = run_one(registry, "JWTAuthNode", {"token": critical, "secret": SECRET})
    assert checked["valid"] is False and checked["claims"] == {}


def test_generated_token_passes_the_api_key_check_by_its_hash():
    registry = verided.NodeRegistry()
    made = run_one(registry, "TokenGenerationNode", {"prefix": "sk_", "length": 16})
    assert made["token"].startswith("sk_") and len(made["hash"]) == 64
    ok = run_one(registry, "APIKeyAuthNode", {"api_key": made["token"], "expected_hash": made["hash"], "key_id": "k1"})
    assert ok == {"valid": True, "key_id": "k1"}
