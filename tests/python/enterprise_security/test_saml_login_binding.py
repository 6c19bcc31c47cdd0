"""A SAML login bound to the browser that started it, tried as an attacker would, with
signxml signing the responses as the identity provider: the login CSRF swap through both
consuming calls and every body form (raw XML, base64, the HTTP-POST form), the bearer
confirmation's Recipient and NotOnOrAfter, one subject flooding the replay store, and
anonymous login URLs that must leave a real pending login alone."""

import asyncio
import base64
import urllib.parse

import pytest

import sso_support as idp
from verided import SSOProvider

AUTHN = "^SSO callback failed: SSO authentication failed: "


@pytest.fixture(scope="module")
def identity():
    return idp.SamlIdentity()


def relay_state(url):
    return dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(url).query))["RelayState"]


def response_for(identity, state, name_id="alice@example.com", assertion_id="_assert-1", **template):
    """The identity provider's signed answer to the login of `state` for `name_id`."""
    return idp.signxml_sign(idp.saml_response_template(name_id=name_id, in_response_to=state,
                                                       assertion_id=assertion_id, **template), identity)


def body(form, xml, relay=None):
    """The callback body as the browser posts it: the document itself, its base64, or the
    HTTP-POST binding's form (application/x-www-form-urlencoded) with its RelayState."""
    encoded = base64.b64encode(xml.encode()).decode()
    if form == "xml":
        return xml
    if form == "base64":
        return encoded
    fields = {"SAMLResponse": encoded}
    if relay is not None:
        fields["RelayState"] = relay
    return urllib.parse.urlencode(fields)


def consume(provider, call, data, state):
    if call == "handle_callback":
        return provider.handle_callback(data, expected_state=state)
    return provider.handle_callback_with_state(data, state)


FORMS = ["xml", "base64", "form"]
CALLS = ["handle_callback", "handle_callback_with_state"]


# ---- the login CSRF swap

@pytest.mark.parametrize("call", CALLS)
@pytest.mark.parametrize("form", FORMS)
def test_the_attackers_response_in_the_victims_browser_is_refused(identity, form, call):
    provider = SSOProvider(idp.saml_config(identity))
    victim_url, victim_state = provider.login_url_with_generated_state()
    assert relay_state(victim_url) == victim_state
    _, attacker_state = provider.login_url_with_generated_state()
    attackers = response_for(identity, attacker_state, name_id="mallory@example.com")
    other_request = (AUTHN + f"SAML InResponseTo '{attacker_state}' does not answer the request of this browser's "
                     r"login \(possible login CSRF\); rejecting the response$")
    # Posted as the attacker's form stands, its RelayState gives it away; rewritten to the
    # victim's, the response still answers the attacker's request.
    relays = [attacker_state, victim_state] if form == "form" else [None]
    for relay in relays:
        reason = other_request if relay == victim_state or relay is None else (
            AUTHN + r"SAML RelayState does not match the state of this browser's login \(possible login CSRF\); "
                    "rejecting callback$")
        with pytest.raises(RuntimeError, match=reason):
            consume(provider, call, body(form, attackers, relay), victim_state)
    # Without the victim's state nothing binds the response to a browser: refused too.
    with pytest.raises(RuntimeError, match=AUTHN + f"SAML response answers request '{attacker_state}', but no login "
                                                   "state was handed back"):
        provider.handle_callback(body(form, attackers, attacker_state))
    # The right pair signs the victim in, once.
    victims = response_for(identity, victim_state, assertion_id="_assert-2")
    session = consume(provider, call, body(form, victims, victim_state), victim_state)
    assert session["user"]["user_id"] == "alice@example.com" and session["token"] == "_assert-2"
    with pytest.raises(RuntimeError, match="SAML assertion '_assert-2' was already used"):
        consume(provider, call, body(form, victims, victim_state), victim_state)


def test_the_state_must_be_one_this_provider_issued(identity):
    provider = SSOProvider(idp.saml_config(identity))
    _, state = provider.login_url_with_generated_state()
    request_id, expiry, tag = state.split(".")
    # A later end under the old tag, or a state of another provider object, does not verify.
    stretched = f"{request_id}.{int(expiry) + 3600}.{tag}"
    _, foreign = SSOProvider(idp.saml_config(identity)).login_url_with_generated_state()
    for forged in (stretched, foreign):
        with pytest.raises(RuntimeError, match=AUTHN + r"SAML login state was not issued by this provider \(its tag "
                                                       r"does not verify\); rejecting callback$"):
            provider.handle_callback_with_state(response_for(identity, forged), forged)
    with pytest.raises(RuntimeError, match=AUTHN + "expected state is empty; cannot validate CSRF state$"):
        provider.handle_callback_with_state(response_for(identity, state), "")
    # With one configured key, every worker verifies the states the others issue.
    secret = "k" * 32
    issuing = SSOProvider(idp.saml_config(identity, saml_state_secret=secret))
    _, shared = issuing.login_url_with_generated_state()
    consuming = SSOProvider(idp.saml_config(identity, saml_state_secret=secret))
    assert consuming.handle_callback_with_state(response_for(identity, shared), shared)["user"]["email"] == (
        "alice@example.com")


def test_the_awaitable_callback_takes_the_form_body(identity):
    provider = SSOProvider(idp.saml_config(identity))
    _, state = provider.login_url_with_generated_state()
    data = body("form", response_for(identity, state), state)

    async def run():
        return await provider.handle_callback_async(data, state)

    assert asyncio.run(run())["user"]["user_id"] == "alice@example.com"


# ---- the bearer confirmation

@pytest.mark.parametrize("change, reason", [
    ({"confirmation_lifetime": None},
     "SAML subject confirmation has no NotOnOrAfter; a bearer assertion must say until when it may be presented"),
    ({"recipient": None},
     "SAML subject confirmation has no Recipient; a bearer assertion must name the ACS URL 'https://sp.example/acs'"),
    ({"recipient": "https://other-sp.example/acs"},
     "SAML subject confirmation Recipient 'https://other-sp.example/acs' does not match the ACS URL "
     "'https://sp.example/acs'"),
    ({"confirmation_lifetime": -600}, r"SAML subject confirmation has expired \(NotOnOrAfter="),
], ids=["no-not-on-or-after", "no-recipient", "other-recipient", "expired"])
def test_a_bearer_assertion_names_its_recipient_and_its_end(identity, change, reason):
    provider = SSOProvider(idp.saml_config(identity))
    _, state = provider.login_url_with_generated_state()
    with pytest.raises(RuntimeError, match=AUTHN + reason):
        provider.handle_callback_with_state(response_for(identity, state, **change), state)
    good = response_for(identity, state, assertion_id="_assert-2")
    assert provider.handle_callback_with_state(good, state)["user"]["user_id"] == "alice@example.com"


# ---- state an attacker can fill

def test_one_subject_flooding_hits_its_own_limit(identity):
    provider = SSOProvider(idp.saml_config(identity, saml_replay_capacity=5, saml_replay_per_subject=2))

    def login(name_id, n):
        _, state = provider.login_url_with_generated_state()
        signed = response_for(identity, state, name_id=name_id, assertion_id=f"_assert-{name_id}-{n}")
        return provider.handle_callback_with_state(signed, state)["user"]["user_id"]

    assert [login("mallory@example.com", n) for n in range(2)] == ["mallory@example.com"] * 2
    for n in range(2, 8):
        with pytest.raises(RuntimeError, match=AUTHN + "SAML subject 'mallory@example.com' already holds 2 unexpired "
                                                       r"logins, the most one subject may hold \(saml_replay_per_"
                                                       r"subject\); this login is refused until one of them expires$"):
            login("mallory@example.com", n)
    # The flood left the store with room for everyone else.
    assert login("alice@example.com", 0) == "alice@example.com"
    assert login("bob@example.com", 0) == "bob@example.com"
    assert login("alice@example.com", 1) == "alice@example.com"
    # Only many subjects together fill it, and then new logins wait rather than an entry goes.
    with pytest.raises(RuntimeError, match=AUTHN + r"SAML replay cache is full \(5 unexpired assertions\)"):
        login("carol@example.com", 0)


def test_anonymous_login_urls_leave_a_pending_login_valid(identity):
    provider = SSOProvider(idp.saml_config(identity))
    _, state = provider.login_url_with_generated_state()
    for _ in range(5000):
        provider.login_url()
        provider.login_url_with_generated_state()
    signed = response_for(identity, state)
    assert provider.handle_callback_with_state(body("form", signed, state), state)["user"]["user_id"] == (
        "alice@example.com")


@pytest.mark.parametrize("change, exc, message", [
    ({"saml_state_secret": "k" * 31}, ValueError, "saml_state_secret must be at least 32 bytes (got 31)"),
    ({"saml_replay_per_subject": 0}, ValueError, "saml_replay_per_subject must be at least 1"),
    ({"saml_replay_capacity": 4, "saml_replay_per_subject": 4}, ValueError,
     "saml_replay_capacity (4) must be larger than saml_replay_per_subject (4)"),
    ({"saml_replay_capacity": -1}, OverflowError, None),
    ({"saml_replay_per_subject": "16"}, TypeError, None),
    ({"saml_state_secret": b"k" * 32}, TypeError, None),
])
def test_replay_and_state_settings(identity, change, exc, message):
    with pytest.raises(exc) as info:
        SSOProvider(idp.saml_config(identity, **change))
    if message is not None:
        assert str(info.value) == "SSOProvider configuration error: SSO configuration error: " + message
