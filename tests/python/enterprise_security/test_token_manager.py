"""The token manager from Python: configuration rules, claims and token dicts, the lifecycle
of the three token kinds, and JWTs checked against PyJWT with HS256, RS256 and ES256 keys."""

import base64
import datetime
import hashlib
import hmac
import json
import math

import jwt
import pytest
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa

from verided import TokenManager

SECRET = "a-shared-secret-of-thirty-two-bytes"


def pem_pair(kind):
    key = rsa.generate_private_key(65537, 2048) if kind == "RS256" else ec.generate_private_key(ec.SECP256R1())
    private = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                serialization.NoEncryption()).decode()
    public = key.public_key().public_bytes(serialization.Encoding.PEM,
                                           serialization.PublicFormat.SubjectPublicKeyInfo).decode()
    return private, public


@pytest.fixture(scope="module")
def rsa_keys():
    return pem_pair("RS256")


@pytest.fixture(scope="module")
def ec_keys():
    return pem_pair("ES256")


def test_secret_only_config_defaults():
    manager = TokenManager({"secret": SECRET})
    assert repr(manager) == "TokenManager(active_tokens=0)"
    token = manager.create_api_key({"subject": "svc"})
    assert token["value"].startswith("verided_")
    created = datetime.datetime.fromisoformat(token["created_at"])
    expires = datetime.datetime.fromisoformat(token["expires_at"])
    assert round((expires - created).total_seconds()) == 3600
    with pytest.raises(RuntimeError, match="cannot extend a JWT's TTL in place"):  # rotation "none"
        manager.refresh(manager.create_jwt({"subject": "a"})["value"])


@pytest.mark.parametrize("config, exc, message", [
    ({}, KeyError, "config dict missing required key 'secret'"),
    # An empty HMAC key would let anyone mint tokens the manager accepts.
    # A key shorter than the SHA-256 output can be searched for offline from one token.
    ({"secret": ""}, ValueError,
     "Token error: HS256 requires a secret of at least 32 bytes (the size of its SHA-256 output), got 0"),
    ({"secret": "x" * 31}, ValueError,
     "Token error: HS256 requires a secret of at least 32 bytes (the size of its SHA-256 output), got 31"),
    ({"secret": "é" * 16}, None, None),  # 32 bytes of UTF-8 in 16 characters
    ({"secret": SECRET, "algorithm": "hs256"}, ValueError,
     'unsupported TokenManager algorithm: "hs256", supported: HS256, RS256, ES256'),
    ({"secret": SECRET, "jwks": "{}"}, ValueError,
     "`private_key`/`public_key`/`jwks` is not valid for HMAC algorithm HS256; pass `secret` instead"),
    ({"algorithm": "RS256"}, ValueError,
     "asymmetric algorithm RS256 requires `jwks` or `public_key` (verify-only) or `private_key`+`public_key` (sign)"),
    ({"algorithm": "ES256", "secret": SECRET, "public_key": "x"}, ValueError,
     "`secret` is not valid for asymmetric algorithm ES256; pass `jwks` or `public_key` (verify-only) or "
     "`private_key`+`public_key` (sign)"),
    ({"algorithm": "RS256", "jwks": "{}", "public_key": "x"}, ValueError,
     "`jwks` is mutually exclusive with `private_key`/`public_key`; pass `jwks` alone for verify-only JWKS, "
     "or the PEM keys for a raw-key config"),
    ({"algorithm": "RS256", "private_key": "x"}, ValueError,
     "asymmetric sign config requires both `private_key` and `public_key` (the public key verifies what the "
     "private key signs)"),
    ({"algorithm": "RS256", "public_key": "not a pem"}, ValueError,
     "Token error: invalid key material: PEM parse failed"),
    ({"secret": SECRET, "rotation_policy": "On_Refresh"}, ValueError,
     "rotation_policy must be 'none' or 'on_refresh', got \"On_Refresh\""),
    ([], TypeError, "config must be a dict"),
    ({"secret": SECRET, "issuer": None}, TypeError, None),
    ({"secret": SECRET, "default_ttl_secs": "60"}, TypeError, None),
    ({"secret": SECRET, "default_ttl_secs": 2**64}, OverflowError, None),
    ({"secret": SECRET, "refresh_ttl_secs": 10**16}, ValueError, None),
])
def test_config_refusals(config, exc, message):
    if exc is None:
        TokenManager(config)
        return
    with pytest.raises(exc) as info:
        TokenManager(config)
    if message is not None:
        assert info.value.args[0] == message


def test_config_options_are_applied():
    manager = TokenManager({"secret": SECRET, "issuer": "me", "api_key_prefix": "k_", "default_ttl_secs": 0,
                            "rotation_policy": "on_refresh"})
    key = manager.create_api_key({"subject": "a"})
    assert key["value"].startswith("k_") and key["created_at"] == key["expires_at"]
    decoded = jwt.decode(manager.create_jwt({"subject": "a", "ttl_secs": 60})["value"], SECRET,
                         algorithms=["HS256"])
    assert decoded["iss"] == "me"


def test_claims_dict_round_trip():
    manager = TokenManager({"secret": SECRET})
    token = manager.create_opaque({"subject": "alice", "scopes": ("read", "write"),
                                   "custom": {"b": b"x", "nan": math.nan, "nested": {"z": 1, "a": 2}}})
    assert list(token) == ["value", "token_type", "claims", "created_at", "expires_at"]
    claims = token["claims"]
    assert claims["custom"] == {"b": None, "nan": None, "nested": {"a": 2, "z": 1}}
    assert list(claims["custom"]["nested"]) == ["a", "z"]
    plain = manager.create_opaque({"subject": "bob"})["claims"]
    assert plain == {"subject": "bob", "scopes": []}
    assert manager.validate(token["value"]) == {"status": "valid", "claims": claims,
                                                "iat": manager.validate(token["value"])["iat"],
                                                "exp": manager.validate(token["value"])["exp"]}


@pytest.mark.parametrize("claims, exc, message", [
    ([], TypeError, "claims must be a dict"),
    ({}, KeyError, "claims dict missing required key 'subject'"),
    ({"subject": "a", "custom": []}, TypeError, "custom must be a dict"),
    ({"subject": "a", "scopes": "read"}, TypeError, None),
    ({"subject": "a", "ttl_secs": 1.5}, TypeError, None),
    ({"subject": "a", "custom": {1: "x"}}, TypeError, "dict keys must be strings"),
])
def test_claims_refusals(claims, exc, message):
    with pytest.raises(exc) as info:
        TokenManager({"secret": SECRET}).create_jwt(claims)
    if message is not None:
        assert info.value.args[0] == message


def test_exp_wins_over_ttl():
    token = TokenManager({"secret": SECRET}).create_jwt({"subject": "a", "ttl_secs": 60, "exp": 4102444800})
    assert token["expires_at"] == "2100-01-01T00:00:00+00:00"
    assert jwt.decode(token["value"], SECRET, algorithms=["HS256"])["exp"] == 4102444800


# "exp" seconds on both sides of where a 64-bit nanosecond clock ends, up to the last second
# of 9999 (a common "never").
FAR_EXP = [
    (9223372036, "2262-04-11T23:47:16+00:00"),
    (9223372037, "2262-04-11T23:47:17+00:00"),
    (32472144000, "2999-01-01T00:00:00+00:00"),
    (253402300799, "9999-12-31T23:59:59+00:00"),
]


@pytest.mark.parametrize("exp, written", FAR_EXP)
@pytest.mark.parametrize("kind", ["jwt", "opaque"])
def test_far_expiries_are_issued_and_validated(kind, exp, written):
    manager = TokenManager({"secret": SECRET})
    token = getattr(manager, f"create_{kind}")({"subject": "a", "exp": exp})
    assert token["expires_at"] == written
    assert datetime.datetime.fromisoformat(written).timestamp() == exp  # as Python reads it back
    result = manager.validate(token["value"])
    assert result["status"] == "valid" and result["exp"] == exp
    if kind == "jwt":
        assert jwt.decode(token["value"], SECRET, algorithms=["HS256"])["exp"] == exp


@pytest.mark.parametrize("exp, _", FAR_EXP)
def test_far_expiry_of_a_foreign_jwt(exp, _):
    foreign = jwt.encode({"jti": "j", "sub": "bob", "scopes": [], "custom": {}, "iat": 1, "exp": exp}, SECRET,
                         algorithm="HS256")
    result = TokenManager({"secret": SECRET}).validate(foreign)
    assert result["status"] == "valid" and result["exp"] == exp


@pytest.mark.parametrize("exp", [253402300800, -62167219201])
def test_exp_beyond_year_9999_is_refused(exp):
    with pytest.raises(RuntimeError, match=f"invalid exp timestamp: {exp}$"):
        TokenManager({"secret": SECRET}).create_jwt({"subject": "a", "exp": exp})


@pytest.mark.parametrize("kind", ["opaque", "api_key"])
def test_stored_token_lifecycle(kind):
    manager = TokenManager({"secret": SECRET, "refresh_ttl_secs": 100})
    token = getattr(manager, f"create_{kind}")({"subject": "a", "ttl_secs": 10})
    assert token["token_type"] == kind and repr(manager) == "TokenManager(active_tokens=1)"
    refreshed = manager.refresh(token["value"])
    assert refreshed["value"] == token["value"] and refreshed["expires_at"] > token["expires_at"]
    manager.revoke(token["value"])
    assert manager.validate(token["value"]) == {"status": "revoked"}
    assert manager.list_active() == []
    with pytest.raises(RuntimeError, match="^Token error: cannot refresh a revoked token$"):
        manager.refresh(token["value"])


def test_validation_outcomes():
    manager = TokenManager({"secret": SECRET})
    assert manager.validate("") == {"status": "invalid", "reason": "empty token"}
    assert manager.validate("nope") == {"status": "invalid", "reason": "token not found"}
    assert manager.validate("a.b") == {"status": "invalid", "reason": "malformed JWT: expected 3 parts"}
    past = manager.create_opaque({"subject": "a", "exp": 1000})
    assert manager.validate(past["value"]) == {"status": "expired"}
    assert manager.revoke("never-issued") is None and manager.is_revoked("never-issued") is True
    assert manager.validate("never-issued") == {"status": "revoked"}


def test_jwt_rotation_on_refresh():
    manager = TokenManager({"secret": SECRET, "rotation_policy": "on_refresh"})
    old = manager.create_jwt({"subject": "a"})
    new = manager.refresh(old["value"])
    assert new["value"] != old["value"] and new["token_type"] == "jwt"
    assert manager.validate(old["value"]) == {"status": "revoked"}
    assert manager.validate(new["value"])["status"] == "valid"


def test_hs256_tokens_agree_with_pyjwt():
    manager = TokenManager({"secret": SECRET})
    token = manager.create_jwt({"subject": "alice", "audience": "api", "scopes": ["r"]})
    decoded = jwt.decode(token["value"], SECRET, algorithms=["HS256"], audience="api")
    assert decoded["sub"] == "alice" and decoded["scopes"] == ["r"]
    foreign = jwt.encode({"jti": "j", "sub": "bob", "scopes": [], "custom": {},
                          "iat": 1, "exp": 4102444800}, SECRET, algorithm="HS256")
    result = manager.validate(foreign)
    assert result["status"] == "valid" and result["claims"]["subject"] == "bob" and result["jti"] == "j"
    forged = jwt.encode({"sub": "bob"}, "another-secret-of-thirty-two-bytes!!", algorithm="HS256")
    assert manager.validate(forged)["status"] == "invalid"


@pytest.mark.parametrize("alg", ["RS256", "ES256"])
def test_asymmetric_tokens_agree_with_pyjwt(alg, rsa_keys, ec_keys):
    private, public = rsa_keys if alg == "RS256" else ec_keys
    signer = TokenManager({"algorithm": alg, "private_key": private, "public_key": public})
    token = signer.create_jwt({"subject": "alice"})
    assert jwt.decode(token["value"], public, algorithms=[alg])["sub"] == "alice"
    verifier = TokenManager({"algorithm": alg, "public_key": public})
    assert verifier.validate(token["value"])["status"] == "valid"
    with pytest.raises(RuntimeError, match="cannot sign: asymmetric config is verify-only"):
        verifier.create_jwt({"subject": "a"})
    foreign = jwt.encode({"jti": "j", "sub": "carol", "scopes": [], "custom": {}, "iat": 1, "exp": 4102444800},
                         private, algorithm=alg)
    assert verifier.validate(foreign)["claims"]["subject"] == "carol"


def test_dotted_api_key_prefix_fails_at_creation():
    manager = TokenManager({"secret": SECRET, "api_key_prefix": "a.b"})
    with pytest.raises(RuntimeError, match=r"^Token error: invalid api_key_prefix: must not contain '\.'"):
        manager.create_api_key({"subject": "a"})


def test_custom_claim_numbers_read_back_from_a_foreign_token():
    manager = TokenManager({"secret": SECRET})
    custom = {"max": 9223372036854775807, "big": 9223372036854775808, "min": -9223372036854775808,
              "nested": {"b": [], "a": {}}}
    token = jwt.encode({"jti": "j", "sub": "s", "scopes": [], "custom": custom, "iat": 1, "exp": 4102444800},
                       SECRET, algorithm="HS256")
    got = manager.validate(token)["claims"]["custom"]
    assert got["max"] == 9223372036854775807 and type(got["max"]) is int
    assert got["big"] == 9.223372036854776e+18 and type(got["big"]) is float
    assert got["min"] == -9223372036854775808 and type(got["min"]) is int
    assert got["nested"] == {"a": {}, "b": []} and list(got["nested"]) == ["a", "b"]


P256_ORDER = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551


def b64url_decode(piece):
    return base64.urlsafe_b64decode(piece + "=" * (-len(piece) % 4))


def malleate(token):
    """The other valid ES256 signature of the same text: s replaced by n - s on the raw r||s."""
    header, payload, signature = token.split(".")
    raw = b64url_decode(signature)
    r, s = raw[:32], int.from_bytes(raw[32:], "big")
    twin = r + (P256_ORDER - s).to_bytes(32, "big")
    return f"{header}.{payload}." + base64.urlsafe_b64encode(twin).rstrip(b"=").decode()


def test_revocation_survives_a_rewritten_ecdsa_signature(ec_keys):
    private, public = ec_keys
    manager = TokenManager({"algorithm": "ES256", "private_key": private, "public_key": public,
                            "rotation_policy": "on_refresh"})
    token = manager.create_jwt({"subject": "alice"})["value"]
    twin = malleate(token)
    assert twin != token
    # Both forms verify, for PyJWT and for the manager: high-S signatures are legitimate.
    assert jwt.decode(twin, public, algorithms=["ES256"])["sub"] == "alice"
    assert manager.validate(twin)["status"] == "valid"
    manager.revoke(token)
    assert manager.validate(twin) == {"status": "revoked"} and manager.is_revoked(twin) is True
    with pytest.raises(RuntimeError, match="^Token error: cannot refresh a revoked token$"):
        manager.refresh(twin)

    # A token PyJWT signed is revoked through its twin just the same.
    foreign = jwt.encode({"jti": "idp-1", "sub": "bob", "iat": 1, "exp": 4102444800}, private, algorithm="ES256")
    manager.revoke(malleate(foreign))
    assert manager.validate(foreign) == {"status": "revoked"}

    # The token a rotation replaced stays ended in both forms.
    old = manager.create_jwt({"subject": "carol"})["value"]
    new = manager.refresh(old)["value"]
    assert manager.validate(malleate(old)) == {"status": "revoked"}
    assert manager.validate(new)["status"] == "valid"
    assert [t["value"] for t in manager.list_active()] == [new]


@pytest.mark.parametrize("alg", ["HS256", "ES256"])
def test_a_jwt_without_exp_is_invalid(alg, ec_keys):
    private, public = ec_keys
    config = {"secret": SECRET} if alg == "HS256" else {"algorithm": alg, "private_key": private,
                                                         "public_key": public}
    key = SECRET if alg == "HS256" else private
    manager = TokenManager(config)
    issued = manager.create_jwt({"subject": "a"})["value"]
    assert jwt.decode(issued, SECRET if alg == "HS256" else public, algorithms=[alg],
                      options={"require": ["exp", "iat", "jti"]})["sub"] == "a"
    endless = jwt.encode({"jti": "j", "sub": "a", "iat": 1}, key, algorithm=alg)
    result = manager.validate(endless)
    assert result["status"] == "invalid"
    assert result["reason"] == ("token has no exp claim" if alg == "HS256" else "asymmetric JWT verification failed")


@pytest.mark.parametrize("alg", ["HS256", "ES256"])
def test_critical_header_extensions_are_refused(alg, ec_keys):
    private, public = ec_keys
    config = {"secret": SECRET} if alg == "HS256" else {"algorithm": alg, "public_key": public}
    key = SECRET if alg == "HS256" else private
    manager = TokenManager(config)
    claims = {"jti": "j", "sub": "a", "iat": 1, "exp": 4102444800}
    assert manager.validate(jwt.encode(claims, key, algorithm=alg, headers={"x-ext": 1}))["status"] == "valid"
    critical = jwt.encode(claims, key, algorithm=alg, headers={"crit": ["x-ext"], "x-ext": 1})
    assert manager.validate(critical) == {
        "status": "invalid",
        "reason": "invalid header: the crit header names an extension this verifier does not understand"}


def remac(token, secret=SECRET):
    """The token's header and payload under a fresh HS256 MAC with the manager's secret: the
    MAC verifies, the header says what the signer chose."""
    signing_input = token.rsplit(".", 1)[0]
    mac = hmac.new(secret.encode(), signing_input.encode(), hashlib.sha256).digest()
    return signing_input + "." + base64.urlsafe_b64encode(mac).rstrip(b"=").decode()


def hand_made(header):
    def part(obj):
        return base64.urlsafe_b64encode(json.dumps(obj).encode()).rstrip(b"=").decode()
    return remac(part(header) + "." + part(FORGED_CLAIMS) + ".")


FORGED_CLAIMS = {"jti": "j", "sub": "mallory", "iat": 1, "exp": 4102444800}


@pytest.mark.filterwarnings("ignore:The HMAC key is")
def test_the_header_alg_must_be_the_configured_one(rsa_keys):
    private, _ = rsa_keys
    manager = TokenManager({"secret": SECRET})
    assert manager.validate(jwt.encode(FORGED_CLAIMS, SECRET, algorithm="HS256"))["status"] == "valid"
    forged = {
        "none": remac(jwt.encode(FORGED_CLAIMS, None, algorithm="none")),
        "RS256": remac(jwt.encode(FORGED_CLAIMS, private, algorithm="RS256")),
        "HS512": remac(jwt.encode(FORGED_CLAIMS, SECRET, algorithm="HS512")),
        "no alg": hand_made({"typ": "JWT"}),
        "lower case": hand_made({"alg": "hs256", "typ": "JWT"}),
        "alg not a text": hand_made({"alg": ["HS256"]}),
        "alg null": hand_made({"alg": None}),
    }
    for name, token in forged.items():
        # PyJWT, told to expect HS256, refuses every one of them too.
        with pytest.raises(jwt.exceptions.InvalidTokenError):
            jwt.decode(token, SECRET, algorithms=["HS256"])
        assert manager.validate(token) == {"status": "invalid",
                                           "reason": "invalid header: alg is not the configured HS256"}, name
        with pytest.raises(RuntimeError):
            manager.refresh(token)
