"""Single sign-on with OpenID Connect: an identity provider's RS256 key published as a JWKS,
an ID token it signs accepted (its signature, issuer, audience, expiry and nonce checked),
and a forged token, signed by another key under the same key id, refused. The identity
provider is played by this script (PyJWT and `cryptography`); nothing leaves the machine.

    make build && PYTHONPATH=build/release/python python3 examples/single_sign_on.py
"""

import json
import secrets
import time

import jwt
from cryptography.hazmat.primitives.asymmetric import rsa

import verided

ISSUER = "https://idp.example"
CLIENT_ID = "tasks-app"


# ---- the identity provider's side

def signing_key(kid):
    """An RSA key (2048 bits at least: shorter ones are refused) and its public JWK."""
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    jwk = json.loads(jwt.algorithms.RSAAlgorithm.to_jwk(key.public_key()))
    return key, {**jwk, "kid": kid, "use": "sig", "alg": "RS256"}


def id_token(key, nonce):
    now = int(time.time())
    claims = {"iss": ISSUER, "sub": "user-7", "aud": CLIENT_ID, "iat": now, "exp": now + 300,
              "nonce": nonce, "email": "ada@example.com", "name": "Ada", "groups": ["admins"]}
    return jwt.encode(claims, key, algorithm="RS256", headers={"kid": "idp-key-1"})


def token_response(token, state):
    """What the token endpoint answers to the authorization code."""
    return json.dumps({"access_token": "at-1", "token_type": "Bearer", "expires_in": 300,
                       "id_token": token, "state": state})


# ---- the application's side

def make_provider(jwks):
    sso = verided.SSOProvider({
        "protocol": "oidc", "provider_name": "example-idp", "issuer": ISSUER,
        "client_id": CLIENT_ID,
        # Issued with the client id when the application is registered at the provider.
        "client_secret": secrets.token_urlsafe(32),
        "redirect_uri": "https://tasks.example/callback",
        "attribute_mapping": {"user_id": "sub", "email": "email", "name": "name", "roles": "groups"},
    })
    # Both are normally fetched from the provider; here they are handed over as they stand.
    sso.set_oidc_discovery({
        "issuer": ISSUER, "authorization_endpoint": ISSUER + "/authorize",
        "token_endpoint": ISSUER + "/token", "jwks_uri": ISSUER + "/jwks",
        "id_token_signing_alg_values_supported": ["RS256"],
    })
    sso.set_oidc_jwks(json.dumps({"keys": [jwks]}))
    return sso


def sign_in(sso, key):
    """One login: the URL the browser is sent to, then the callback with its ID token."""
    url, state, nonce = sso.login_url_with_generated_state_and_nonce()
    session = sso.handle_callback_with_state(token_response(id_token(key, nonce), state),
                                             state, nonce)
    return session["user"]


def main():
    key, jwk = signing_key("idp-key-1")
    sso = make_provider(jwk)
    user = sign_in(sso, key)
    print("signed in:", user["user_id"], user["email"], user["roles"])

    forger, _ = signing_key("idp-key-1")  # the same key id, another key
    try:
        sign_in(sso, forger)
    except RuntimeError as refused:
        print("forged:", refused)


if __name__ == "__main__":
    main()
