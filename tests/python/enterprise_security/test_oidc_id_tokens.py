"""ID tokens made by PyJWT (keys from `cryptography`) against the sign-on provider's
synchronous callback: an unknown critical header extension, the authorized party of a token
for several audiences, and RSA keys below 2048 bits in the installed key set."""

import json

import jwt
import pytest
from cryptography.hazmat.primitives.asymmetric import rsa

import sso_support as idp
from verided import SSOProvider

DISCOVERY = {"issuer": idp.ISSUER, "authorization_endpoint": "https://idp.example/authorize",
             "token_endpoint": "https://idp.example/token", "jwks_uri": "https://idp.example/jwks",
             "id_token_signing_alg_values_supported": ["HS256", "RS256"]}


@pytest.fixture
def provider():
    sso = SSOProvider(idp.oidc_config())
    sso.set_oidc_discovery(DISCOVERY)
    return sso


def login(provider, id_token):
    return provider.handle_callback(idp.token_response(id_token))


def refusal(provider, id_token):
    with pytest.raises(RuntimeError) as info:
        login(provider, id_token)
    return str(info.value)


def hs256(headers=None, **claims):
    return jwt.encode(idp.claims(**claims), idp.CLIENT_SECRET, algorithm="HS256", headers=headers)


VERIFY_FAILED = "SSO callback failed: SSO token error: ID token verification failed: "


@pytest.mark.parametrize("headers, claims, outcome", [
    (None, {}, None),
    ({"x-ext": 1}, {}, None),  # an unknown parameter that is not critical is ignored
    ({"crit": ["x-ext"], "x-ext": 1}, {}, "the crit header names an extension this verifier does not understand"),
    ({"crit": ["exp"], "exp": 1}, {}, "the crit header names an extension this verifier does not understand"),
    ({"crit": []}, {}, "the crit header is empty"),
    (None, {"azp": idp.CLIENT_ID}, None),
    (None, {"aud": [idp.CLIENT_ID]}, None),
    (None, {"aud": [idp.CLIENT_ID, "api"], "azp": idp.CLIENT_ID}, None),
    # A token another client obtained, listing this one among its audiences.
    (None, {"aud": [idp.CLIENT_ID, "api"]}, "the token has several audiences and no azp claim"),
    (None, {"aud": [idp.CLIENT_ID, "api"], "azp": "api"}, "the azp claim is not the client id"),
    (None, {"azp": "another-client"}, "the azp claim is not the client id"),
])
def test_critical_headers_and_the_authorized_party(provider, headers, claims, outcome):
    token = hs256(headers, **claims)
    if outcome is None:
        assert login(provider, token)["user"]["user_id"] == "user-1"
    else:
        assert refusal(provider, token) == VERIFY_FAILED + outcome


@pytest.mark.filterwarnings("ignore::jwt.warnings.InsecureKeyLengthWarning")
def test_rsa_keys_below_2048_bits_are_not_used(provider):
    small = rsa.generate_private_key(65537, 1024)
    good = rsa.generate_private_key(65537, 2048)

    def jwk(key, kid):
        return {**json.loads(jwt.algorithms.RSAAlgorithm.to_jwk(key.public_key())), "kid": kid, "use": "sig"}

    provider.set_oidc_jwks(json.dumps({"keys": [jwk(small, "small"), jwk(good, "good")]}))
    weak = jwt.encode(idp.claims(), small, algorithm="RS256", headers={"kid": "small"})
    assert refusal(provider, weak) == ("SSO callback failed: SSO token error: "
                                       "JWKS RSA key of 1024 bits is below the 2048-bit floor")
    strong = jwt.encode(idp.claims(), good, algorithm="RS256", headers={"kid": "good"})
    assert login(provider, strong)["user"]["user_id"] == "user-1"
    critical = jwt.encode(idp.claims(), good, algorithm="RS256", headers={"kid": "good", "crit": ["x"], "x": 1})
    assert refusal(provider, critical) == (
        "SSO callback failed: SSO token error: ID token signature/claim verification failed: "
        "the crit header names an extension this verifier does not understand")
