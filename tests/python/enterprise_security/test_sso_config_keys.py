"""Every key of the sign-on and token config dicts is read or refused, and the OIDC issuer is
never left unchecked: a misspelt, mis-cased or space-padded key is refused naming it and the
key meant; an OIDC provider needs an issuer; the discovery document must name that issuer;
and an ID token signed by the configured key but issued by another issuer signs no one in
(tokens made with PyJWT, the code exchanged with a fake identity provider on 127.0.0.1)."""

import asyncio
import time

import jwt
import pytest

import sso_support as idp
from verided import SSOProvider, TokenManager

OTHER_ISSUER = "https://evil.example"


def misspellings(key):
    return [pytest.param(key[:-1], id=f"{key}-misspelt"), pytest.param(key.title(), id=f"{key}-mis-cased"),
            pytest.param(key + " ", id=f"{key}-trailing space")]


def refused_naming(call, owner, spelt, meant):
    with pytest.raises(ValueError) as refused:
        call()
    text = str(refused.value)
    assert text.startswith(f'unknown key(s) for {owner}: ["{spelt}"]'), text
    assert text.endswith(f'(did you mean "{meant}"?)'), text


# ---- SSOProvider config

OIDC_KEYS = list(idp.oidc_config())


@pytest.mark.parametrize("key, spelt", [(k, s.values[0]) for k in OIDC_KEYS for s in misspellings(k)])
def test_an_sso_key_spelt_otherwise_is_refused(key, spelt):
    config = idp.oidc_config()
    config[spelt] = config.pop(key)
    refused_naming(lambda: SSOProvider(config), "SSOProvider config", spelt, key)


@pytest.mark.parametrize("spelt", ["isuer", "issuer_url", "Issuer", "issuer "])
def test_a_misspelt_issuer_is_refused(spelt):
    config = idp.oidc_config()
    config[spelt] = config.pop("issuer")
    refused_naming(lambda: SSOProvider(config), "SSOProvider config", spelt, "issuer")


@pytest.mark.parametrize("key", ["user_id", "email", "name", "roles"])
@pytest.mark.parametrize("form", ["misspelt", "mis-cased", "trailing space"])
def test_an_attribute_mapping_key_spelt_otherwise_is_refused(key, form):
    spelt = {"misspelt": key[:-1], "mis-cased": key.title(), "trailing space": key + " "}[form]
    config = idp.oidc_config()
    mapping = config["attribute_mapping"]
    mapping[spelt] = mapping.pop(key)
    refused_naming(lambda: SSOProvider(config), "SSOProvider attribute_mapping", spelt, key)


def test_the_saml_keys_are_read_too():
    identity = idp.SamlIdentity()
    config = idp.saml_config(identity, saml_replay_per_subjet=5)
    refused_naming(lambda: SSOProvider(config), "SSOProvider config", "saml_replay_per_subjet",
                   "saml_replay_per_subject")
    assert SSOProvider(idp.saml_config(identity, saml_replay_per_subject=5)).protocol() == "saml2"


@pytest.mark.parametrize("issuer", [None, ""])
def test_an_oidc_provider_needs_an_issuer(issuer):
    config = idp.oidc_config()
    if issuer is None:
        del config["issuer"]
    else:
        config["issuer"] = issuer
    with pytest.raises(ValueError) as refused:
        SSOProvider(config)
    assert str(refused.value) == ("SSOProvider configuration error: SSO configuration error: "
                                  "issuer is required for OIDC protocol")


# ---- the issuer's checks

@pytest.fixture
def fake_idp():
    server = idp.FakeIdentityProvider()
    yield server
    server.close()


@pytest.fixture
def oidc(fake_idp):
    provider = SSOProvider(idp.oidc_config())
    provider.set_oidc_discovery(fake_idp.discovery())
    return provider


@pytest.fixture(scope="module")
def rsa_key():
    return idp.AsymmetricKey("RS256", "rsa-1")


@pytest.mark.parametrize("named", [OTHER_ISSUER, idp.ISSUER + "/", idp.ISSUER.upper(), ""])
def test_a_discovery_document_of_another_issuer_is_refused(fake_idp, named):
    provider = SSOProvider(idp.oidc_config())
    with pytest.raises(ValueError) as refused:
        provider.set_oidc_discovery(fake_idp.discovery(issuer=named))
    assert str(refused.value) == (f"SSOProvider discovery refused: SSO configuration error: the discovery "
                                  f"document's issuer '{named}' is not the configured issuer '{idp.ISSUER}'")
    with pytest.raises(RuntimeError, match="discovery document not loaded"):
        provider.login_url()


def claims(issuer=idp.ISSUER, **extra):
    now = int(time.time())
    body = {"iss": issuer, "sub": "user-1", "aud": idp.CLIENT_ID, "exp": now + 600, "iat": now,
            "email": "alice@example.com", **extra}
    return {k: v for k, v in body.items() if v is not None}


def hs256(body):
    return jwt.encode(body, idp.CLIENT_SECRET, algorithm="HS256")


def rs256(key, body):
    return jwt.encode(body, key.key, algorithm="RS256", headers={"kid": key.kid})


@pytest.mark.parametrize("issuer", [OTHER_ISSUER, idp.ISSUER + "/", None], ids=["another", "trailing slash", "none"])
@pytest.mark.parametrize("alg", ["HS256", "RS256"])
def test_a_token_signed_by_the_configured_key_from_another_issuer_is_refused(oidc, rsa_key, alg, issuer):
    oidc.set_oidc_jwks(idp.jwks_text(rsa_key))
    mint = hs256 if alg == "HS256" else lambda body: rs256(rsa_key, body)
    assert oidc.handle_callback(idp.token_response(mint(claims())))["user"]["user_id"] == "user-1"
    with pytest.raises(RuntimeError) as refused:
        oidc.handle_callback(idp.token_response(mint(claims(issuer))))
    assert "issuer" in str(refused.value) or "`iss`" in str(refused.value), refused.value


async def _await(awaitable):
    return await awaitable


def test_the_code_exchange_refuses_a_token_from_another_issuer(oidc, fake_idp, rsa_key):
    oidc.set_oidc_jwks(idp.jwks_text(rsa_key))
    fake_idp.replies.append((200, idp.token_response(rs256(rsa_key, claims(OTHER_ISSUER)))))
    with pytest.raises(RuntimeError, match="issuer does not match"):
        asyncio.run(_await(oidc.handle_callback_async('{"code": "abc", "state": "st"}', "st")))
    assert fake_idp.forms[-1]["code"] == "abc"


# ---- TokenManager config and claims

SECRET = "token-secret-of-at-least-thirty-two-bytes"
TOKEN_KEYS = {"secret": SECRET, "issuer": "me", "api_key_prefix": "k_", "default_ttl_secs": 60,
              "refresh_ttl_secs": 120, "rotation_policy": "on_refresh", "algorithm": "HS256"}


@pytest.mark.parametrize("key, spelt", [(k, s.values[0]) for k in TOKEN_KEYS for s in misspellings(k)])
def test_a_token_manager_key_spelt_otherwise_is_refused(key, spelt):
    config = dict(TOKEN_KEYS)
    config[spelt] = config.pop(key)
    refused_naming(lambda: TokenManager(config), "TokenManager config", spelt, key)


@pytest.mark.parametrize("key, value", [("issuer", "them"), ("audience", "api"), ("subject", "a")])
@pytest.mark.parametrize("form", ["misspelt", "mis-cased", "trailing space"])
def test_a_claims_key_spelt_otherwise_is_refused(key, value, form):
    spelt = {"misspelt": key[:-1], "mis-cased": key.title(), "trailing space": key + " "}[form]
    manager = TokenManager(dict(TOKEN_KEYS))
    claims_dict = {"subject": "a", spelt: value} if key != "subject" else {spelt: value}
    refused_naming(lambda: manager.create_jwt(claims_dict), "TokenManager claims", spelt, key)
    taken = jwt.decode(manager.create_jwt({"subject": "a", "audience": "api", "issuer": "them"})["value"], SECRET,
                       algorithms=["HS256"], audience="api")
    assert (taken["iss"], taken["aud"]) == ("them", "api")
