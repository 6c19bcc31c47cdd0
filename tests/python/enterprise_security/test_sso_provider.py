"""The sign-on provider from Python: configuration rules, login URLs, callbacks with
pre-fetched tokens (HS256, RS256, ES256) and signed SAML responses, the session dict both
ways, the awaitable code exchange against a fake identity provider on 127.0.0.1, and the
mutation guard while an awaitable is alive."""

import asyncio
import base64
import gc
import json
import urllib.parse

import pytest

import sso_support as idp
from verided import SSOProvider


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
def saml_identity():
    return idp.SamlIdentity()


# ---- configuration

@pytest.mark.parametrize("protocol, text", [("OIDC", "oidc"), ("OpenID_Connect", "oidc"), ("openidconnect", "oidc")])
def test_protocol_in_any_case(protocol, text):
    provider = SSOProvider(idp.oidc_config(protocol=protocol))
    assert provider.protocol() == text
    assert repr(provider) == "SSOProvider(protocol=oidc, provider=okta)"


def test_saml_protocol_name(saml_identity):
    assert SSOProvider(idp.saml_config(saml_identity)).protocol() == "saml2"


@pytest.mark.parametrize("change, exc, message", [
    ({"protocol": "OpenID-Connect"}, ValueError,
     "SSO configuration error: unknown SSO protocol: openid-connect (expected 'saml2', 'saml', 'oidc', or "
     "'openid_connect')"),
    ({"client_secret": None}, TypeError, None),
    ({"scopes": "openid"}, TypeError, None),
    ({"attribute_mapping": []}, TypeError, "attribute_mapping must be a dict"),
    ({"attribute_mapping": {"email": "email"}}, KeyError, "attribute_mapping missing 'user_id'"),
    ({"attribute_mapping": {"user_id": "sub"}}, KeyError, "attribute_mapping missing 'email'"),
    ({"attribute_mapping": {"user_id": "sub", "email": "e", "custom": []}}, TypeError,
     "attribute_mapping.custom must be a dict"),
    ({"redirect_uri": "http://app.example/cb"}, ValueError, None),
])
def test_config_refusals(change, exc, message):
    with pytest.raises(exc) as info:
        SSOProvider(idp.oidc_config(**change))
    if message is not None:
        assert info.value.args[0] == message


@pytest.mark.parametrize("missing", ["protocol", "provider_name", "client_id", "redirect_uri", "attribute_mapping"])
def test_required_config_keys(missing):
    config = idp.oidc_config()
    del config[missing]
    with pytest.raises(KeyError) as info:
        SSOProvider(config)
    assert info.value.args[0] == f"config dict missing '{missing}'"


def test_oidc_needs_a_client_secret():
    config = idp.oidc_config()
    del config["client_secret"]
    with pytest.raises(ValueError) as info:
        SSOProvider(config)
    assert str(info.value) == ("SSOProvider configuration error: SSO configuration error: "
                               "client_secret is required for OIDC protocol")
    with pytest.raises(TypeError):
        SSOProvider([])


def test_config_dict_hides_secrets():
    provider = SSOProvider({**idp.oidc_config(), "scopes": []})
    assert provider.config() == {"protocol": "oidc", "provider_name": "okta", "client_id": idp.CLIENT_ID,
                                 "redirect_uri": "https://app.example/cb", "metadata_url": None,
                                 "issuer": idp.ISSUER, "scopes": [], "has_client_secret": True,
                                 "allow_idp_initiated_login": False}
    assert SSOProvider(idp.oidc_config()).config()["scopes"] == ["openid", "profile", "email"]
    assert provider.provider_name() == "okta"


# ---- login URLs

def query(url):
    return dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(url).query))


def test_login_urls(oidc, fake_idp):
    url = oidc.login_url_with_state("st-1")
    assert url.startswith(fake_idp.base + "/authorize?") and query(url)["state"] == "st-1"
    url, state = oidc.login_url_with_generated_state()
    assert query(url)["state"] == state and len(state) == 43
    url, state, verifier = oidc.login_url_with_pkce()
    assert query(url)["code_challenge_method"] == "S256" and len(verifier) == 43
    url, state, nonce = oidc.login_url_with_generated_state_and_nonce()
    assert query(url)["nonce"] == nonce
    url, state, verifier, nonce = oidc.login_url_with_pkce_and_nonce()
    assert query(url)["state"] == state and query(url)["nonce"] == nonce
    assert query(oidc.login_url_with_state_and_nonce("s", "n"))["nonce"] == "n"
    assert "state" in query(oidc.login_url())


def test_login_url_refusals(oidc, saml_identity):
    with pytest.raises(RuntimeError) as info:
        oidc.login_url_with_state("")
    assert str(info.value) == ("failed to generate login URL: SSO configuration error: "
                               "login_url_with_state requires a non-empty state")
    saml = SSOProvider(idp.saml_config(saml_identity))
    with pytest.raises(RuntimeError, match="^failed to generate PKCE login URL: "):
        saml.login_url_with_pkce()
    with pytest.raises(RuntimeError, match="^failed to generate login URL: .*OIDC-only"):
        saml.login_url_with_state_and_nonce("s", "n")
    provider = SSOProvider(idp.oidc_config())
    with pytest.raises(RuntimeError, match="OIDC discovery document not loaded"):
        provider.login_url()


# ---- callbacks

@pytest.fixture(scope="module")
def rsa_key():
    return idp.AsymmetricKey("RS256", "rsa-1")


@pytest.fixture(scope="module")
def ec_key():
    return idp.AsymmetricKey("ES256", "ec-1")


def minted(alg, rsa_key, ec_key, **claims):
    body = idp.claims(**claims)
    if alg == "HS256":
        return idp.hs256_token(body)
    return (rsa_key if alg == "RS256" else ec_key).token(body)


@pytest.mark.parametrize("alg", ["HS256", "RS256", "ES256"])
def test_prefetched_callback_for_each_algorithm(oidc, alg, rsa_key, ec_key):
    oidc.set_oidc_jwks(idp.jwks_text(rsa_key, ec_key))
    session = oidc.handle_callback_with_state(
        idp.token_response(minted(alg, rsa_key, ec_key, nonce="n-1"), state="st", refresh_token="rt-1"), "st", "n-1")
    assert list(session) == ["user", "token", "expires_at", "idp_session_id", "refresh_token", "tokens"]
    assert list(session["user"]) == ["user_id", "email", "name", "roles", "provider", "attributes"]
    assert session["user"]["user_id"] == "user-1" and session["user"]["roles"] == ["admins", "ops"]
    assert session["token"] == "at-1" == session["tokens"]["access_token"]
    assert session["refresh_token"] == "rt-1" and session["expires_at"].endswith("+00:00")
    assert oidc.validate_session(session) is True


def test_asymmetric_token_without_key_set_fails_closed(oidc, rsa_key, ec_key):
    with pytest.raises(RuntimeError, match="^SSO callback failed: "):
        oidc.handle_callback(idp.token_response(minted("RS256", rsa_key, ec_key)))


@pytest.mark.parametrize("callback, expected_state, nonce, message", [
    ('{"state": "st"}', "", None, "SSO callback failed: SSO authentication failed: "
                                  "expected state is empty; cannot validate CSRF state"),
    ('{"state": "other"}', "st", None, "SSO callback failed: SSO authentication failed: OIDC state mismatch: "
                                       "returned state does not match expected (possible CSRF); rejecting callback"),
    ('{"code": "c"}', "st", None, "SSO callback failed: SSO authentication failed: callback is missing 'state'; "
                                  "CSRF validation cannot proceed"),
])
def test_state_check_comes_first(oidc, callback, expected_state, nonce, message):
    with pytest.raises(RuntimeError) as info:
        oidc.handle_callback_with_state(callback, expected_state, nonce)
    assert str(info.value) == message


def test_a_state_given_to_handle_callback_is_checked(oidc):
    with pytest.raises(RuntimeError, match="^SSO callback failed: SSO authentication failed: OIDC state mismatch"):
        oidc.handle_callback('{"state": "other"}', expected_state="st")


def test_nonce_and_code_on_the_synchronous_path(oidc, rsa_key, ec_key):
    token = minted("HS256", rsa_key, ec_key, nonce="n-1")
    with pytest.raises(RuntimeError, match="^SSO callback failed: .*nonce"):
        oidc.handle_callback_with_state(idp.token_response(token, state="st"), "st", "other")
    with pytest.raises(RuntimeError, match="handle_callback_async"):
        oidc.handle_callback('{"code": "c", "state": "st"}')
    forged = idp.hs256_token(idp.claims(), secret="another-secret-of-thirty-two-bytes")
    with pytest.raises(RuntimeError, match="^SSO callback failed: "):
        oidc.handle_callback(idp.token_response(forged))


# ---- sessions

@pytest.fixture
def session(oidc, rsa_key, ec_key):
    return oidc.handle_callback(idp.token_response(minted("HS256", rsa_key, ec_key), refresh_token="rt-1"))


def test_session_dict_round_trip(oidc, session, fake_idp):
    again = dict(session, tokens=dict(session["tokens"], access_token="ignored"))
    assert oidc.validate_session(again)
    url = oidc.logout_url(session)
    assert url.startswith(fake_idp.base + "/logout?")
    assert query(url)["id_token_hint"] == session["tokens"]["id_token"]
    assert oidc.logout_url({**session, "tokens": {}}) is None  # no ID token, no URL
    with pytest.raises(RuntimeError, match="^session refresh failed: SSO session error: .*refresh_session_async"):
        oidc.refresh_session(session)


@pytest.mark.parametrize("change, valid", [
    ({"expires_at": "2000-01-01T02:00:00+02:00"}, False),
    ({"expires_at": "2262-04-11T23:47:16.854775808Z"}, True),
    ({"expires_at": "2999-01-01T00:00:00+00:00"}, True),
    ({"expires_at": "9999-12-31T23:59:59.999999999Z"}, True),
    ({"token": ""}, False),
    ({"idp_session_id": None, "tokens": [1]}, True),
    ({"user": {"user_id": "u", "email": "e", "provider": "p", "attributes": None}}, True),
])
def test_session_reader_accepts(oidc, session, change, valid):
    assert oidc.validate_session({**session, **change}) is valid


@pytest.mark.parametrize("change, exc, message", [
    ({"expires_at": "yesterday"}, ValueError, "invalid expires_at datetime: "),
    ({"expires_at": "9999-12-31T23:59:59-00:01"}, ValueError,
     "invalid expires_at datetime: instant is outside the supported range 0000-01-01T00:00:00Z to "
     "9999-12-31T23:59:59.999999999Z"),
    ({"user": None}, TypeError, "session.user must be a dict"),
    ({"user": {"user_id": "u", "email": "e", "provider": "p", "roles": None}}, TypeError, None),
    ({"user": {"email": "e", "provider": "p"}}, KeyError, "user missing 'user_id'"),
    ({"user": {"user_id": "u", "email": "e"}}, KeyError, "user missing 'provider'"),
])
def test_session_reader_refuses(oidc, session, change, exc, message):
    with pytest.raises(exc) as info:
        oidc.validate_session({**session, **change})
    if message is not None:
        assert str(info.value.args[0]).startswith(message)


def test_session_reader_required_keys(oidc, session):
    for key in ("token", "expires_at", "user"):
        broken = dict(session)
        del broken[key]
        with pytest.raises(KeyError) as info:
            oidc.validate_session(broken)
        assert info.value.args[0] == f"session missing '{key}'"
    with pytest.raises(TypeError, match="^session must be a dict$"):
        oidc.validate_session([])


def test_expires_at_is_written_back_in_utc(oidc, session):
    refreshed = {**session, "expires_at": "2030-05-06T02:00:00.5+02:00"}
    assert oidc.validate_session(refreshed)
    # The writer's form shows in a callback's own session: "+00:00", fraction only when set.
    assert session["expires_at"].endswith("+00:00") and "Z" not in session["expires_at"]


# ---- discovery and key sets

def test_discovery_refusals(fake_idp):
    provider = SSOProvider(idp.oidc_config())
    discovery = fake_idp.discovery()
    del discovery["jwks_uri"]
    with pytest.raises(KeyError) as info:
        provider.set_oidc_discovery(discovery)
    assert info.value.args[0] == "discovery missing 'jwks_uri'"
    with pytest.raises(RuntimeError, match="discovery document not loaded"):
        provider.login_url()  # nothing was installed
    with pytest.raises(TypeError, match="^discovery must be a dict$"):
        provider.set_oidc_discovery([])
    with pytest.raises(TypeError):
        provider.set_oidc_discovery({**fake_idp.discovery(), "end_session_endpoint": None})


def test_key_set_refusals(oidc):
    with pytest.raises(ValueError, match="^failed to parse JWKS: JWKS error: "):
        oidc.set_oidc_jwks("not json")


# ---- SAML

def test_saml_callback_with_a_signed_response(saml_identity):
    provider = SSOProvider(idp.saml_config(saml_identity))
    _, request_id = provider.login_url_with_generated_state()
    signed = idp.xmlsec_sign(idp.saml_response_template(in_response_to=request_id), saml_identity)
    session = provider.handle_callback_with_state(signed, request_id)
    assert session["user"]["user_id"] == "alice@example.com" and session["user"]["roles"] == ["admins", "ops"]
    assert session["idp_session_id"] == "_session-7"
    fresh = SSOProvider(idp.saml_config(saml_identity))
    _, request_id = fresh.login_url_with_generated_state()
    encoded = base64.b64encode(idp.xmlsec_sign(idp.saml_response_template(response_id="_resp-2",
                                                                          in_response_to=request_id),
                                               saml_identity).encode()).decode()
    assert fresh.handle_callback_with_state(encoded, request_id)["user"]["email"] == "alice@example.com"
    with pytest.raises(RuntimeError, match="^session refresh failed: SSO session error: SAML 2.0 does not support "
                                           r"session refresh; re-authenticate via login_url\(\)$"):
        provider.refresh_session(session)
    assert "entityID=\"https://sp.example/\"" in provider.saml_metadata()
    assert provider.set_oidc_discovery({"issuer": "i", "authorization_endpoint": "a", "token_endpoint": "t",
                                        "jwks_uri": "j"}) is None


def test_saml_response_signed_by_another_key_is_refused(saml_identity):
    provider = SSOProvider(idp.saml_config(saml_identity))
    forged = idp.xmlsec_sign(idp.saml_response_template(), idp.SamlIdentity())
    with pytest.raises(RuntimeError, match="^SSO callback failed: "):
        provider.handle_callback(forged)


def saml_login(provider, identity, request_id=None, **template):
    """The IdP's answer to the login the provider starts; `request_id` overrides the id the
    response names (False: an unsolicited response)."""
    url, issued = provider.login_url_with_generated_state()
    assert query(url)["RelayState"] == issued
    answers = issued if request_id is None else (request_id or None)
    signed = idp.signxml_sign(idp.saml_response_template(in_response_to=answers, **template), identity)
    return issued, signed


def test_saml_login_answers_its_request_once(saml_identity):
    provider = SSOProvider(idp.saml_config(saml_identity))
    request_id, signed = saml_login(provider, saml_identity)
    session = provider.handle_callback_with_state(signed, request_id)
    assert session["user"]["user_id"] == "alice@example.com" and session["token"] == "_assert-1"
    with pytest.raises(RuntimeError, match="SAML assertion '_assert-1' was already used; a replayed response is refused"):
        provider.handle_callback_with_state(signed, request_id)
    # Another assertion answering the same request is a second answer, refused alike.
    second = idp.signxml_sign(idp.saml_response_template(in_response_to=request_id, assertion_id="_assert-2"),
                              saml_identity)
    with pytest.raises(RuntimeError, match=f"SAML request '{request_id}' was already answered; a second response to "
                                           "it is refused"):
        provider.handle_callback_with_state(second, request_id)


AUTHN = "^SSO callback failed: SSO authentication failed: "
OTHER_AUDIENCE = "<saml:AudienceRestriction><saml:Audience>https://other.example/</saml:Audience></saml:AudienceRestriction>"


@pytest.mark.parametrize("change, reason", [
    ({"status": "urn:oasis:names:tc:SAML:2.0:status:Responder"},
     "SAML response status is 'urn:oasis:names:tc:SAML:2.0:status:Responder', not "
     "'urn:oasis:names:tc:SAML:2.0:status:Success'; the identity provider did not sign the user in"),
    ({"conditions": None}, "SAML assertion has no Conditions; an AudienceRestriction naming the SP entity ID "
                           "'https://sp.example/' is required"),
    ({"conditions": ""}, "SAML assertion has no AudienceRestriction; one naming the SP entity ID 'https://sp.example/' "
                         "is required"),
    ({"conditions": OTHER_AUDIENCE},
     "SAML assertion audience restriction does not include SP entity ID 'https://sp.example/'"),
    ({"conditions": idp.AUDIENCE_RESTRICTION + OTHER_AUDIENCE},
     "SAML assertion audience restriction does not include SP entity ID 'https://sp.example/'"),
    ({"request_id": "_req-forged"}, "SAML InResponseTo '_req-forged' does not answer the request of this browser's "
                                    r"login \(possible login CSRF\); rejecting the response"),
    ({"request_id": False}, r"SAML response is unsolicited \(no InResponseTo\), but this browser started a login; "
                            "only the answer to its request signs it in"),
], ids=["responder-status", "no-conditions", "no-audience-restriction", "other-audience", "second-restriction",
        "unknown-request", "unsolicited"])
def test_saml_responses_that_sign_no_one_in(saml_identity, change, reason):
    provider = SSOProvider(idp.saml_config(saml_identity))
    request_id, signed = saml_login(provider, saml_identity, **change)
    with pytest.raises(RuntimeError, match=AUTHN + reason + "$"):
        provider.handle_callback_with_state(signed, request_id)
    # The refused response left the request open for the identity provider's real answer.
    good = idp.signxml_sign(idp.saml_response_template(in_response_to=request_id, assertion_id="_assert-2"),
                            saml_identity)
    assert provider.handle_callback_with_state(good, request_id)["user"]["user_id"] == "alice@example.com"


def test_idp_initiated_login_is_a_setting(saml_identity):
    unsolicited = idp.signxml_sign(idp.saml_response_template(), saml_identity)
    provider = SSOProvider(idp.saml_config(saml_identity, allow_idp_initiated_login=True))
    assert provider.config()["allow_idp_initiated_login"] is True
    assert provider.handle_callback(unsolicited)["user"]["user_id"] == "alice@example.com"
    with pytest.raises(RuntimeError, match="already used"):
        provider.handle_callback(unsolicited)
    # A response that names a request is taken only with the state of that request.
    _, forged = saml_login(provider, saml_identity, request_id="_req-forged", assertion_id="_assert-2")
    with pytest.raises(RuntimeError, match="SAML response answers request '_req-forged', but no login state was "
                                           "handed back"):
        provider.handle_callback(forged)
    assert SSOProvider(idp.saml_config(saml_identity)).config()["allow_idp_initiated_login"] is False
    with pytest.raises(TypeError):
        SSOProvider(idp.saml_config(saml_identity, allow_idp_initiated_login="false"))


@pytest.mark.parametrize("user_id_path", ["nameId", "NameID", "email"])
def test_saml_user_id_is_always_the_name_id(saml_identity, user_id_path):
    mapping = {"user_id": user_id_path, "email": "email", "custom": {"claimed": "NameID"}}
    provider = SSOProvider(idp.saml_config(saml_identity, attribute_mapping=mapping))
    attributes = {"email": ["mallory@example.com"], "nameId": ["victim@example.com"], "NameID": ["victim@example.com"]}
    state, signed = saml_login(provider, saml_identity, name_id="mallory@example.com", attributes=attributes)
    user = provider.handle_callback_with_state(signed, state)["user"]
    assert user["user_id"] == "mallory@example.com"
    assert user["attributes"] == {"claimed": "victim@example.com"}  # still there, as an attribute


def test_saml_metadata_is_saml_only(oidc):
    with pytest.raises(RuntimeError, match="^failed to build SP metadata: SSO configuration error: SP metadata is a "
                                           "SAML 2.0 concept"):
        oidc.saml_metadata()


# ---- awaitables

def test_code_exchange_against_the_fake_provider(oidc, fake_idp, rsa_key, ec_key):
    oidc.set_oidc_jwks(idp.jwks_text(rsa_key))
    fake_idp.replies.append((200, idp.token_response(minted("RS256", rsa_key, ec_key, nonce="n-1"),
                                                     refresh_token="rt-1")))
    assert not asyncio.iscoroutinefunction(SSOProvider.handle_callback_async)
    pending = oidc.handle_callback_async('{"code": "abc", "state": "st"}', "st", "n-1", "verifier-1")
    session = asyncio.run(_await(pending))
    del pending
    assert session["user"]["user_id"] == "user-1" and session["refresh_token"] == "rt-1"
    form = fake_idp.forms[-1]
    assert form["grant_type"] == "authorization_code" and form["code"] == "abc"
    assert form["code_verifier"] == "verifier-1" and form["client_id"] == idp.CLIENT_ID

    fake_idp.replies.append((200, idp.token_response(minted("HS256", rsa_key, ec_key), refresh_token=None)))
    refreshed = asyncio.run(_await(oidc.refresh_session_async(session)))
    assert fake_idp.forms[-1]["grant_type"] == "refresh_token" and fake_idp.forms[-1]["refresh_token"] == "rt-1"
    assert refreshed["refresh_token"] == "rt-1"  # kept when the reply has none


async def _await(awaitable):
    return await awaitable


def test_state_mismatch_fails_at_await_without_a_request(oidc, fake_idp):
    pending = oidc.handle_callback_async('{"code": "abc", "state": "forged"}', "st")
    with pytest.raises(RuntimeError) as info:
        asyncio.run(_await(pending))
    assert str(info.value) == ("SSO async callback failed: SSO authentication failed: OIDC state mismatch: "
                               "returned state does not match expected (possible CSRF); rejecting callback")
    assert fake_idp.forms == []


def test_prefetched_response_awaits_like_the_synchronous_path(oidc, rsa_key, ec_key):
    callback = idp.token_response(minted("HS256", rsa_key, ec_key), state="st")
    sync = oidc.handle_callback_with_state(callback, "st")
    awaited = asyncio.run(_await(oidc.handle_callback_async(callback, "st")))
    assert awaited.keys() == sync.keys() and awaited["user"] == sync["user"]


def test_refresh_async_reads_the_session_at_call_time(oidc, session, saml_identity):
    broken = dict(session)
    del broken["user"]
    with pytest.raises(KeyError, match="session missing 'user'"):
        oidc.refresh_session_async(broken)
    saml = SSOProvider(idp.saml_config(saml_identity))
    with pytest.raises(RuntimeError) as info:
        asyncio.run(_await(saml.refresh_session_async(session)))
    assert str(info.value) == ("SSO async session refresh failed: SSO session error: SAML 2.0 does not support "
                               "session refresh; re-authenticate via login_url()")


def test_mutation_guard_while_an_awaitable_lives(oidc, rsa_key, fake_idp):
    pending = oidc.handle_callback_async('{"state": "st"}', "st")
    with pytest.raises(RuntimeError, match="^cannot mutate SSOProvider configuration while an async callback is in "
                                           "flight"):
        oidc.set_oidc_jwks(idp.jwks_text(rsa_key))
    with pytest.raises(RuntimeError, match="^cannot mutate SSOProvider"):
        oidc.set_oidc_discovery(fake_idp.discovery())
    pending.close()  # never awaited: discarding it releases the handle
    del pending
    gc.collect()
    assert oidc.set_oidc_jwks(idp.jwks_text(rsa_key)) is None


def test_gathered_awaitables_and_a_provider_dropped_meanwhile(rsa_key, ec_key, fake_idp):
    provider = SSOProvider(idp.oidc_config())
    provider.set_oidc_discovery(fake_idp.discovery())
    callback = idp.token_response(minted("HS256", rsa_key, ec_key), state="st")

    async def both():
        first = provider.handle_callback_async(callback, "st")
        second = provider.handle_callback_async(callback, "st")
        return await asyncio.gather(first, second)

    sessions = asyncio.run(both())
    assert [s["user"]["user_id"] for s in sessions] == ["user-1", "user-1"]

    async def dropped():
        nonlocal provider
        pending = provider.handle_callback_async(callback, "st")
        provider = None
        gc.collect()
        return await pending

    assert asyncio.run(dropped())["token"] == "at-1"


@pytest.mark.parametrize("jwks_uri, reason", [
    (None, "jwks_uri scheme 'http' is not allowed (HTTPS required)"),
    ("https://127.0.0.1:1/jwks", "non-public IP address"),
    ("https://localhost/jwks", "loopback name"),
])
def test_key_set_download_refusals(oidc, fake_idp, rsa_key, ec_key, jwks_uri, reason):
    # No key set installed: the RS256 token sends the provider to the discovery's jwks_uri,
    # which the download guard refuses before any request is made.
    if jwks_uri is not None:
        oidc.set_oidc_discovery(fake_idp.discovery(jwks_uri=jwks_uri))
    callback = idp.token_response(minted("RS256", rsa_key, ec_key), state="st")
    with pytest.raises(RuntimeError) as info:
        asyncio.run(_await(oidc.handle_callback_async(callback, "st")))
    assert str(info.value).startswith("SSO async callback failed: SSO configuration error: refusing JWKS auto-fetch")
    assert reason in str(info.value)
    assert fake_idp.forms == []


def test_the_code_exchange_is_bounded_by_the_configured_time_out(fake_idp):
    from support.silent_server import silent_server
    provider = SSOProvider(idp.oidc_config(exchange_timeout_secs=0.3))
    with silent_server() as port:
        provider.set_oidc_discovery(fake_idp.discovery(token_endpoint=f"http://127.0.0.1:{port}/token"))
        pending = provider.handle_callback_async('{"code": "abc", "state": "st"}', "st")
        with pytest.raises(RuntimeError) as info:
            asyncio.run(asyncio.wait_for(_await(pending), 60))  # the outer limit only catches a hang
    assert "timed out" in str(info.value).lower(), str(info.value)


@pytest.mark.parametrize("timeout, message", [
    (0, "exchange_timeout_secs must be a positive, finite number of seconds (got 0)"),
    (-1, "exchange_timeout_secs must be a positive, finite number of seconds (got -1)"),
    (float("nan"), "exchange_timeout_secs must be a positive, finite number of seconds (got NaN)"),
    (float("inf"), "exchange_timeout_secs must be a positive, finite number of seconds (got inf)"),
    (True, "exchange_timeout_secs must be a number of seconds, not a bool"),
])
def test_an_exchange_time_out_that_bounds_nothing_is_refused(timeout, message):
    with pytest.raises(ValueError) as info:
        SSOProvider(idp.oidc_config(exchange_timeout_secs=timeout))
    assert str(info.value) == message


@pytest.mark.parametrize("key", ["saml_replay_capacity", "saml_replay_per_subject", "saml_replay_per_issuer",
                                 "saml_replay_memory_bytes"])
@pytest.mark.parametrize("flag", [True, False])
def test_a_replay_bound_given_as_a_bool_is_refused(key, flag):
    with pytest.raises(TypeError) as info:
        SSOProvider(idp.oidc_config(**{key: flag}))
    assert str(info.value) == f"{key} must be an int, not a bool"


def test_an_exchange_time_out_in_text_is_a_type_error():
    with pytest.raises(TypeError):
        SSOProvider(idp.oidc_config(exchange_timeout_secs="10"))
    SSOProvider(idp.oidc_config(exchange_timeout_secs=None))  # the default
    SSOProvider(idp.oidc_config(exchange_timeout_secs=30))
