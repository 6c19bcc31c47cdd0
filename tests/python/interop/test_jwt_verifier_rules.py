"""Every JWT verifier a Python user meets judges PyJWT's tokens by the same two rules: the
time claims exp, nbf and iat under the verifier's one leeway (a token not yet valid, or
issued in the future, is refused as an expired one is), and an HMAC key at least as long as
the hash output: 32, 48 and 64 bytes for HS256, HS384 and HS512.

The verifiers: `JwtConfig.decode_jwt`, `JWTAuthNode` in a workflow, `TokenManager.validate`,
`McpAuthenticator.authenticate` and the ID token of `SSOProvider.handle_callback` (OIDC, the
client secret as the HMAC key)."""

import json

import time
import warnings

import jwt
import pytest

import verided
from verided import JwtConfig, SSOProvider, TokenManager
from verided import _verided as native


def run_node(inputs):
    builder = verided.WorkflowBuilder()
    builder.add_node("JWTAuthNode", "n")
    registry = verided.NodeRegistry()
    return verided.Runtime(registry).execute(builder.build(registry), inputs)["results"]["n"]


def accepts_jwt_config(token, key, alg):
    try:
        JwtConfig(secret=key, algorithm=alg).decode_jwt(token)
        return True
    except RuntimeError:
        return False


def accepts_node(token, key, alg):
    try:
        return run_node({"token": token, "secret": key, "algorithm": alg})["valid"]
    except RuntimeError:
        return False


def accepts_token_manager(token, key, alg):
    try:
        return TokenManager({"secret": key}).validate(token)["status"] == "valid"
    except ValueError:
        return False


def accepts_mcp(token, key, alg):
    try:
        return native.McpAuthenticator(True, jwt_secret=key).authenticate("Bearer " + token)["method"] == "jwt"
    except ValueError:
        return False


ISSUER, CLIENT_ID = "https://idp.example", "client-1"


def oidc_provider(key):
    return SSOProvider({"protocol": "oidc", "provider_name": "okta", "client_id": CLIENT_ID, "client_secret": key,
                        "redirect_uri": "https://app.example/cb", "issuer": ISSUER,
                        "attribute_mapping": {"user_id": "sub", "email": "email"}})


def oidc_login(token, key):
    response = json.dumps({"access_token": "at-1", "token_type": "Bearer", "id_token": token, "expires_in": 3600})
    return oidc_provider(key).handle_callback(response)


def accepts_oidc(token, key, alg):
    try:
        return oidc_login(token, key)["user"]["user_id"] == "alice"
    except RuntimeError:
        return False


# name, accepts(token, key, alg), leeway in seconds, the HMAC algorithms it verifies, the
# claims its tokens carry besides the subject and the times
VERIFIERS = [
    ("JwtConfig", accepts_jwt_config, 60, ("HS256", "HS384", "HS512"), {}),
    ("JWTAuthNode", accepts_node, 60, ("HS256", "HS384", "HS512"), {}),
    ("TokenManager", accepts_token_manager, 0, ("HS256",), {}),
    ("McpAuthenticator", accepts_mcp, 60, ("HS256",), {}),
    ("OIDC ID token", accepts_oidc, 60, ("HS256", "HS384", "HS512"),
     {"iss": ISSUER, "aud": CLIENT_ID, "email": "alice@example.com"}),
]
IDS = [v[0] for v in VERIFIERS]

KEY = "k" * 64


def sign(claims, key=KEY, alg="HS256"):
    with warnings.catch_warnings():  # PyJWT warns about the short keys the refusals need
        warnings.simplefilter("ignore")
        return jwt.encode(claims, key, algorithm=alg)


# name, the time claims as offsets from now given the leeway, accepted
CLAIM_CASES = [
    ("well formed", lambda w: {"iat": 0, "exp": 600}, True),
    ("exp past beyond the leeway", lambda w: {"iat": -w - 900, "exp": -w - 10}, False),
    ("exp past within the leeway", lambda w: {"iat": -w - 900, "exp": -w + 10}, True),
    ("nbf a day ahead", lambda w: {"iat": 0, "exp": 90000, "nbf": 86400}, False),
    ("nbf ahead beyond the leeway", lambda w: {"iat": 0, "exp": 600, "nbf": w + 10}, False),
    ("nbf ahead within the leeway", lambda w: {"iat": 0, "exp": 600, "nbf": w - 10}, True),
    ("nbf not a number", lambda w: {"iat": 0, "exp": 600, "nbf": "soon"}, False),
    ("iat in the future beyond the leeway", lambda w: {"iat": w + 10, "exp": 600}, False),
    ("iat in the future within the leeway", lambda w: {"iat": w - 10, "exp": 600}, True),
]


@pytest.mark.parametrize("case, offsets, accepted", CLAIM_CASES, ids=[c[0] for c in CLAIM_CASES])
@pytest.mark.parametrize("name, accepts, leeway, algs, extra", VERIFIERS, ids=IDS)
def test_time_claims(name, accepts, leeway, algs, extra, case, offsets, accepted):
    now = int(time.time())
    claims = {"sub": "alice", **extra,
              **{k: v if isinstance(v, str) else now + v for k, v in offsets(leeway).items()}}
    assert accepts(sign(claims), KEY, "HS256") is accepted


KEY_CASES = [("HS256", 32, True), ("HS256", 31, False), ("HS384", 32, False), ("HS384", 48, True),
             ("HS512", 48, False), ("HS512", 64, True)]


def refusal_of(name, key, alg):
    """The configuration error a verifier raises for a short key, or None when it only refuses
    the token."""
    if name == "JwtConfig":
        with pytest.raises(RuntimeError) as raised:
            JwtConfig(secret=key, algorithm=alg).decode_jwt(sign({"sub": "a"}, key, alg))
        return str(raised.value)
    if name == "JWTAuthNode":
        with pytest.raises(RuntimeError) as raised:
            run_node({"token": sign({"sub": "a"}, key, alg), "secret": key, "algorithm": alg})
        return str(raised.value)
    if name == "TokenManager":
        with pytest.raises(ValueError) as raised:
            TokenManager({"secret": key})
        return str(raised.value)
    if name == "OIDC ID token":
        with pytest.raises(RuntimeError) as raised:
            oidc_login(sign({"sub": "a"}, key, alg), key)
        return str(raised.value)
    return None


EXPECTED_REFUSAL = {
    "JwtConfig": "JWT secret too weak: must be at least {floor} bytes for {alg}",
    "JWTAuthNode": "expected at least {floor} characters for {alg}, got {size} characters",
    "TokenManager": "HS256 requires a secret of at least 32 bytes (the size of its SHA-256 output), got {size}",
    "OIDC ID token": "SSO configuration error: {alg} ID token cannot be verified with the configured client_secret: "
                     "an {alg} key must be at least {floor} bytes (the size of its hash output), got {size}",
}


@pytest.mark.parametrize("alg, size, ok", KEY_CASES, ids=[f"{a}-{n}" for a, n, _ in KEY_CASES])
@pytest.mark.parametrize("name, accepts, leeway, algs, extra", VERIFIERS, ids=IDS)
def test_hmac_key_sizes(name, accepts, leeway, algs, extra, alg, size, ok):
    if alg not in algs:
        pytest.skip(f"{name} verifies no {alg} token")
    key = "s" * size
    now = int(time.time())
    token = sign({"sub": "alice", **extra, "iat": now, "exp": now + 600}, key, alg)
    if ok:
        assert accepts(token, key, alg) is True
        return
    assert accepts(token, key, alg) is False
    text = refusal_of(name, key, alg)
    if name in EXPECTED_REFUSAL:
        floor = {"HS256": 32, "HS384": 48, "HS512": 64}[alg]
        assert EXPECTED_REFUSAL[name].format(floor=floor, alg=alg, size=size) in text

