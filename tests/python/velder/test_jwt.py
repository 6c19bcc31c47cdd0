"""JwtConfig and JwtClaims from Python: the constructor shapes and their errors, validate,
properties and reprs, create_jwt / decode_jwt, and tokens checked both ways against PyJWT."""

import base64
import json
import time

import jwt
import pytest
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa

import verided
from verided import JwtClaims, JwtConfig

SECRET = "s" * 32


def pem_pair(private_key):
    private = private_key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                        serialization.NoEncryption()).decode()
    public = private_key.public_key().public_bytes(serialization.Encoding.PEM,
                                                   serialization.PublicFormat.SubjectPublicKeyInfo).decode()
    return private, public


@pytest.fixture(scope="module")
def ec_keys():
    key = ec.generate_private_key(ec.SECP256R1())
    return key, *pem_pair(key)


@pytest.fixture(scope="module")
def rsa_keys():
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    return key, *pem_pair(key)


def payload_of(token):
    part = token.split(".")[1]
    return json.loads(base64.urlsafe_b64decode(part + "=" * (-len(part) % 4)))


def header_of(token):
    part = token.split(".")[0]
    return base64.urlsafe_b64decode(part + "=" * (-len(part) % 4))


# ---- construction

def test_listed_in_the_module():
    assert "JwtConfig" in verided.__all__ and "JwtClaims" in verided.__all__
    assert JwtConfig.__text_signature__ == (
        '(secret=None, secret_key=None, expiry_secs=3600, algorithm="HS256", issuer=None, max_age_secs=None, '
        'private_key=None, public_key=None, jwks=None)')
    assert JwtConfig.__doc__.startswith("JWT authentication configuration.\n\nTwo mutually-exclusive shapes")
    assert JwtClaims.__text_signature__ == "(sub, role=None, tenant_id=None)"
    assert JwtConfig.validate.__doc__.startswith("Validate the configuration (e.g. secret strength).")


@pytest.mark.parametrize("kwargs, message", [
    ({}, "either `secret` or `secret_key` is required"),
    ({"secret": SECRET, "algorithm": "hs256"},
     'unsupported JWT algorithm: "hs256", supported: HS256, HS384, HS512, RS256, ES256'),
    ({"secret": SECRET, "algorithm": "ES384"},
     'unsupported JWT algorithm: "ES384", supported: HS256, HS384, HS512, RS256, ES256'),
    ({"secret": SECRET, "secret_key": SECRET}, "provide either `secret` or `secret_key`, not both"),
    ({"secret": SECRET, "algorithm": "RS256", "jwks": "{}"},
     "`secret`/`secret_key` is not valid for asymmetric algorithm RS256; pass `public_key` (verify-only), "
     "`private_key`+`public_key` (sign), or `jwks` (verify-only)"),
    ({"secret": SECRET, "algorithm": "HS384", "jwks": "{}"},
     "`private_key`/`public_key`/`jwks` is not valid for HMAC algorithm HS384; pass `secret` instead"),
    ({"public_key": "x"},
     "`private_key`/`public_key`/`jwks` is not valid for HMAC algorithm HS256; pass `secret` instead"),
    ({"algorithm": "ES256", "jwks": "{}", "public_key": "x"},
     "provide either `jwks` or `private_key`/`public_key`, not both"),
    ({"algorithm": "ES256", "private_key": "x"},
     "asymmetric sign config requires both `private_key` and `public_key` (the public key verifies what the "
     "private key signs)"),
    ({"algorithm": "RS256"},
     "asymmetric algorithm requires `public_key` (verify-only) or `private_key`+`public_key` (sign)"),
    ({"algorithm": "RS256", "jwks": '{"keys":[]}'}, "JWKS error: JWKS contains no keys"),
    ({"algorithm": "RS256", "jwks": "nope"}, "JWKS error: failed to parse JWKS JSON"),
    ({"algorithm": "ES256", "public_key": "nope"}, "invalid key material: ES256 requires a P-256 key"),
    ({"algorithm": "RS256", "public_key": "nope"}, "invalid key material: PEM parse failed"),
])
def test_constructor_refusals(kwargs, message):
    with pytest.raises(ValueError) as err:
        JwtConfig(**kwargs)
    assert str(err.value) == message


@pytest.mark.parametrize("kwargs, error, argument", [
    ({"secret": SECRET, "expiry_secs": None}, TypeError, "expiry_secs"),
    ({"secret": SECRET, "expiry_secs": -1}, OverflowError, "expiry_secs"),
    ({"secret": SECRET, "algorithm": None}, TypeError, "algorithm"),
    ({"secret": 5}, TypeError, "secret"),
])
def test_conversion_errors_name_the_argument(kwargs, error, argument):
    with pytest.raises(error) as err:
        JwtConfig(**kwargs)
    assert err.value.__notes__ == [f"while processing '{argument}'"]


def test_properties_validate_and_repr():
    c = JwtConfig("s" * 64, None, 0, "HS512", "me", 0)
    assert (c.expiry_secs, c.algorithm, c.issuer, c.max_age_secs) == (0, "HS512", "me", 0)
    assert repr(c) == 'JwtConfig(algorithm="HS512", expiry_secs=0)'
    assert c.validate() is None
    # A key at least as long as the hash output: 32 bytes are too few for HS512.
    with pytest.raises(ValueError) as err:
        JwtConfig(SECRET, algorithm="HS512").validate()
    assert str(err.value) == "JWT config validation failed: JWT secret too weak: must be at least 64 bytes for HS512"
    assert JwtConfig(secret_key=SECRET).max_age_secs is None
    for short in ("s" * 31, ""):
        weak = JwtConfig(secret=short)
        with pytest.raises(ValueError) as err:
            weak.validate()
        assert str(err.value) == ("JWT config validation failed: JWT secret too weak: must be at least 32 bytes "
                                  "for HS256")
        with pytest.raises(RuntimeError) as err:
            weak.create_jwt({"sub": "a"})
        assert str(err.value) == "JWT creation failed: JWT secret too weak: must be at least 32 bytes for HS256"


def test_repr_never_shows_key_material(ec_keys):
    _, private, public = ec_keys
    c = JwtConfig(algorithm="ES256", private_key=private, public_key=public, issuer="iss-x", max_age_secs=9)
    assert repr(c) == 'JwtConfig(algorithm="ES256", expiry_secs=3600)'
    assert repr(JwtConfig(secret=SECRET)).find(SECRET) == -1


# ---- claims objects

def test_claims_objects():
    c = JwtClaims("user-123")
    assert c.exp - c.iat == 3600 and c.role is None and c.tenant_id is None
    assert list(c.to_dict()) == ["sub", "exp", "iat"]
    assert repr(c) == 'JwtClaims(sub="user-123", role=None)'
    e = JwtClaims("a\"b", role="", tenant_id="t")
    assert e.to_dict()["role"] == "" and list(e.to_dict()) == ["sub", "exp", "iat", "role", "tenant_id"]
    assert repr(e) == 'JwtClaims(sub="a\\"b", role=Some(""))'
    f = JwtClaims.from_dict({"sub": "s", "role": None, "tenant_id": 5, "exp": 1})
    assert (f.sub, f.role, f.tenant_id, f.exp - f.iat) == ("s", None, None, 3600)
    assert JwtClaims.from_dict(d={"sub": "s", "role": "r"}).role == "r"
    with pytest.raises(ValueError, match="^dict must contain 'sub' key$"):
        JwtClaims.from_dict({})
    with pytest.raises(TypeError):
        JwtClaims.from_dict([("sub", "s")])


# ---- tokens

def test_create_reads_four_keys_only():
    c = JwtConfig(secret=SECRET, expiry_secs=120)
    token = c.create_jwt({"sub": "alice"})
    assert header_of(token) == b'{"typ":"JWT","alg":"HS256"}'
    p = payload_of(token)
    assert list(p) == ["sub", "exp", "iat"] and p["exp"] - p["iat"] == 120
    token = c.create_jwt(claims={"sub": "a", "role": "r", "tenant_id": "t", "iss": "i", "aud": ["x"],
                                 "exp": 1, "permissions": ["p"], "custom": 1})
    d = c.decode_jwt(token)
    assert list(d) == ["sub", "exp", "iat", "role", "tenant_id", "iss"] and d["exp"] != 1
    # The largest lifetime saturates instead of wrapping into an expired token.
    forever = JwtConfig(secret=SECRET, expiry_secs=2**64 - 1)
    assert forever.decode_jwt(forever.create_jwt({"sub": "a"}))["exp"] == 2**64 - 1


@pytest.mark.parametrize("claims, error, message", [
    ({"role": "r"}, ValueError, "claims dict must contain 'sub' key"),
    ({"sub": "a", "role": None}, TypeError, None),
    ({"sub": 1}, TypeError, None),
    ({"sub": "a", "iss": 2}, TypeError, None),
])
def test_create_is_strict(claims, error, message):
    with pytest.raises(error) as err:
        JwtConfig(secret=SECRET).create_jwt(claims)
    if message:
        assert str(err.value) == message


def test_argument_types():
    c = JwtConfig(secret=SECRET)
    with pytest.raises(TypeError) as err:
        c.create_jwt([("sub", "a")])
    assert err.value.__notes__ == ["while processing 'claims'"]
    with pytest.raises(TypeError) as err:
        c.decode_jwt(b"token")
    assert err.value.__notes__ == ["while processing 'token'"]


def test_decode_dict_order_and_extra_types():
    now = int(time.time())
    token = jwt.encode({"zz": {"b": [1, {"c": None}], "a": 1.5}, "sub": "s", "permissions": ["p"], "aa": True,
                        "big": 2**64 - 1, "exp": now + 60, "iat": now, "aud": ["w", "v"], "nbf": now - 5},
                       SECRET, algorithm="HS256")
    d = JwtConfig(secret=SECRET).decode_jwt(token)
    assert list(d) == ["sub", "exp", "iat", "aud", "aa", "big", "nbf", "zz"]
    assert d["aud"] == ["w", "v"] and d["aa"] is True and d["big"] == 2**64 - 1 and type(d["big"]) is int
    assert d["zz"] == {"a": 1.5, "b": [1, {"c": None}]}


@pytest.mark.parametrize("make_token", [
    lambda: jwt.encode({"sub": "s", "exp": int(time.time()) + 60, "iat": 0, "aud": "api"}, SECRET, algorithm="HS256"),
    lambda: jwt.encode({"sub": "s", "exp": int(time.time()) - 61, "iat": 0}, SECRET, algorithm="HS256"),
    lambda: jwt.encode({"sub": "s", "exp": int(time.time()) + 60, "iat": 0, "nbf": int(time.time()) + 120},
                       SECRET, algorithm="HS256"),
    lambda: jwt.encode({"sub": "s", "exp": int(time.time()) + 60, "iat": 0}, "k" * 48, algorithm="HS384"),
    lambda: JwtConfig(secret=SECRET).create_jwt({"sub": "s"})[:-2] + "AA",
])
def test_decode_refusals(make_token):
    c = JwtConfig(secret=SECRET)
    with pytest.raises(RuntimeError, match="^JWT decode failed: JWT validation failed: "):
        c.decode_jwt(make_token())
    assert c.decode_jwt(c.create_jwt({"sub": "ok"}))["sub"] == "ok"


def test_max_age():
    c = JwtConfig(secret=SECRET, max_age_secs=300)
    old = jwt.encode({"sub": "s", "exp": int(time.time()) + 60, "iat": int(time.time()) - 400}, SECRET,
                     algorithm="HS256")
    with pytest.raises(RuntimeError, match=r"^JWT decode failed: token too old: age 40\ds exceeds max 300s$"):
        c.decode_jwt(old)


# ---- PyJWT both ways

@pytest.mark.parametrize("alg", ["HS256", "HS384", "HS512"])
def test_hmac_tokens_interoperate_with_pyjwt(alg):
    secret = "k" * 64  # PyJWT warns below the hash's size
    c = JwtConfig(secret=secret, algorithm=alg, issuer="me")
    ours = c.create_jwt({"sub": "alice", "role": "admin", "iss": "me"})
    assert jwt.decode(ours, secret, algorithms=[alg], issuer="me")["role"] == "admin"
    now = int(time.time())
    theirs = jwt.encode({"sub": "bob", "exp": now + 60, "iat": now, "iss": "me"}, secret, algorithm=alg)
    assert c.decode_jwt(theirs)["sub"] == "bob"


def test_asymmetric_tokens_interoperate_with_pyjwt(ec_keys, rsa_keys):
    now = int(time.time())
    for alg, (key, private, public) in (("ES256", ec_keys), ("RS256", rsa_keys)):
        signer = JwtConfig(algorithm=alg, private_key=private, public_key=public)
        ours = signer.create_jwt({"sub": "alice"})
        assert jwt.decode(ours, key.public_key(), algorithms=[alg])["sub"] == "alice"
        theirs = jwt.encode({"sub": "bob", "exp": now + 60, "iat": now}, key, algorithm=alg)
        verifier = JwtConfig(algorithm=alg, public_key=public)
        assert verifier.decode_jwt(theirs)["sub"] == "bob"
        assert verifier.validate() is None
        with pytest.raises(RuntimeError) as err:
            verifier.create_jwt({"sub": "x"})
        assert str(err.value) == "JWT creation failed: no signing key configured for the selected algorithm"


def test_jwks_selects_by_kid(ec_keys):
    key, _, _ = ec_keys
    other = ec.generate_private_key(ec.SECP256R1())
    jwks = {"keys": [dict(json.loads(jwt.algorithms.ECAlgorithm.to_jwk(k.public_key())), kid=kid, use="sig")
                     for kid, k in (("old", other), ("new", key))]}
    c = JwtConfig(algorithm="ES256", jwks=json.dumps(jwks))
    assert c.validate() is None
    now = int(time.time())
    token = jwt.encode({"sub": "idp-user", "exp": now + 60, "iat": now}, key, algorithm="ES256",
                       headers={"kid": "new"})
    assert c.decode_jwt(token)["sub"] == "idp-user"
    wrong = jwt.encode({"sub": "x", "exp": now + 60, "iat": now}, key, algorithm="ES256", headers={"kid": "old"})
    with pytest.raises(RuntimeError, match="^JWT decode failed: JWT validation failed: "):
        c.decode_jwt(wrong)
    with pytest.raises(RuntimeError, match="^JWT decode failed: JWKS error: no JWKS key matches kid 'gone'"):
        c.decode_jwt(jwt.encode({"sub": "x", "exp": now + 60, "iat": now}, key, algorithm="ES256",
                                headers={"kid": "gone"}))
    with pytest.raises(RuntimeError, match="^JWT creation failed: no signing key"):
        c.create_jwt({"sub": "x"})


def test_rs256_jwks_from_pyjwt_keys(rsa_keys):
    key, _, _ = rsa_keys
    jwks = {"keys": [dict(json.loads(jwt.algorithms.RSAAlgorithm.to_jwk(key.public_key())), kid="rsa-1")]}
    c = JwtConfig(algorithm="RS256", jwks=json.dumps(jwks))
    now = int(time.time())
    token = jwt.encode({"sub": "r", "exp": now + 60, "iat": now}, key, algorithm="RS256", headers={"kid": "rsa-1"})
    assert c.decode_jwt(token)["sub"] == "r"
    with pytest.raises(ValueError, match="^JWKS error: JWKS carries 65 keys, exceeding the 64-key cap$"):
        JwtConfig(algorithm="RS256", jwks=json.dumps({"keys": jwks["keys"] * 65}))
