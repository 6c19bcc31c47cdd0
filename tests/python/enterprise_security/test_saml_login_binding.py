"""A SAML login bound to the browser that started it, tried as an attacker would, with
signxml signing the responses as the identity provider: the login CSRF swap through both
consuming calls and every body form (raw XML, base64, the HTTP-POST form), the bearer
confirmation's Recipient and NotOnOrAfter, one subject flooding the replay store, and
anonymous login URLs that must leave a real pending login alone; the request answered taken
from signed data only (a captured unsolicited assertion re-bound in the unsigned response, a
response signed itself), a used state refused for all its life, and transient NameIDs counted
against the account they came from."""

import asyncio
import base64
import time
import urllib.parse
import uuid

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
    ({"saml_replay_per_issuer": 16}, ValueError,
     "saml_replay_per_issuer (16) must be larger than saml_replay_per_subject (16)"),
    ({"saml_replay_memory_bytes": 65535}, ValueError, "saml_replay_memory_bytes must be at least 65536 (got 65535)"),
    ({"saml_replay_memory_bytes": float("nan")}, TypeError, None),
    ({"saml_replay_per_subject": True}, TypeError, None),
    ({"saml_replay_capacity": "1000"}, TypeError, None),
    ({"saml_replay_per_issuer": -1}, OverflowError, None),
    ({"saml_replay_capacity": -1}, OverflowError, None),
    ({"saml_replay_per_subject": "16"}, TypeError, None),
    ({"saml_state_secret": b"k" * 32}, TypeError, None),
])
def test_replay_and_state_settings(identity, change, exc, message):
    with pytest.raises(exc) as info:
        SSOProvider(idp.saml_config(identity, **change))
    if message is not None:
        assert str(info.value) == "SSOProvider configuration error: SSO configuration error: " + message


# ---- bound by signed data only

UNSIGNED_ONLY = (r"\(its signed assertion answers no request; the InResponseTo '{}' of the unsigned response binds "
                 r"nothing\)")


@pytest.mark.parametrize("call", CALLS)
@pytest.mark.parametrize("form", FORMS)
def test_a_captured_unsolicited_assertion_rebound_to_the_attackers_state_is_refused(identity, form, call):
    # The victim's IdP-initiated login, captured: signed, answering no request.
    captured = idp.signxml_sign(idp.saml_response_template(), identity)
    for idp_initiated in (False, True):
        provider = SSOProvider(idp.saml_config(identity, allow_idp_initiated_login=idp_initiated))
        _, state = provider.login_url_with_generated_state()
        rebound = idp.set_response_attribute(captured, "InResponseTo", state)
        with pytest.raises(RuntimeError, match=AUTHN + "SAML response is unsolicited " + UNSIGNED_ONLY.format(state)
                           + ", but this browser started a login; only the answer to its request signs it in$"):
            consume(provider, call, body(form, rebound, state), state)
    # Nor does the unsigned attribute make it an answer when no state is handed back.
    strict = SSOProvider(idp.saml_config(identity))
    _, state = strict.login_url_with_generated_state()
    with pytest.raises(RuntimeError, match=AUTHN + "SAML response is unsolicited " + UNSIGNED_ONLY.format(state)
                       + r" and IdP-initiated login is not allowed \(allow_idp_initiated_login\)$"):
        strict.handle_callback(body(form, idp.set_response_attribute(captured, "InResponseTo", state)))


def test_a_signed_response_answers_through_its_own_in_response_to(identity):
    provider = SSOProvider(idp.saml_config(identity))
    _, state = provider.login_url_with_generated_state()
    template = idp.saml_response_template(in_response_to=state, confirmation_answers=False)
    signed = idp.signxml_sign_response(template, identity)
    # Rewritten after signing, the response is no longer signed data: it binds nothing.
    _, other = provider.login_url_with_generated_state()
    tampered = idp.set_response_attribute(signed, "InResponseTo", other)
    with pytest.raises(RuntimeError, match=AUTHN + "SAML response is unsolicited " + UNSIGNED_ONLY.format(other)):
        provider.handle_callback_with_state(tampered, other)
    session = provider.handle_callback_with_state(body("form", signed, state), state)
    assert session["user"]["user_id"] == "alice@example.com"
    with pytest.raises(RuntimeError, match="SAML assertion '_assert-1' was already used"):
        provider.handle_callback_with_state(signed, state)
    # Signed twice and answering on both, the two must agree.
    _, third = provider.login_url_with_generated_state()
    both = idp.signxml_sign_response(idp.saml_response_template(in_response_to=third, assertion_id="_assert-2"),
                                     identity)
    assert provider.handle_callback_with_state(both, third)["token"] == "_assert-2"


@pytest.mark.parametrize("signing", ["assertion", "both"])
def test_the_response_and_its_assertion_must_answer_one_request(identity, signing):
    provider = SSOProvider(idp.saml_config(identity))
    _, state = provider.login_url_with_generated_state()
    _, other = provider.login_url_with_generated_state()
    sign = idp.signxml_sign if signing == "assertion" else idp.signxml_sign_response
    disagreeing = sign(idp.saml_response_template(in_response_to=state), identity)
    disagreeing = disagreeing.replace(f'InResponseTo="{state}"', f'InResponseTo="{other}"', 1)
    with pytest.raises(RuntimeError, match=AUTHN + rf"SAML InResponseTo values disagree \('{other}' and '{state}'\)"):
        provider.handle_callback_with_state(disagreeing, state)


# ---- a state is used once, for all its life

def test_a_used_state_stays_refused_after_its_assertion_is_gone(identity):
    provider = SSOProvider(idp.saml_config(identity))
    _, state = provider.login_url_with_generated_state()
    # Accepted within the skew for a few seconds more; its replay entry goes then.
    first = response_for(identity, state, confirmation_lifetime=-115)
    assert provider.handle_callback_with_state(first, state)["user"]["user_id"] == "alice@example.com"
    second = response_for(identity, state, assertion_id="_assert-2", confirmation_lifetime=600)
    answered = f"SAML request '{state}' was already answered; a second response to it is refused$"
    with pytest.raises(RuntimeError, match=AUTHN + answered):
        provider.handle_callback_with_state(second, state)
    # Wait for the event, not a time: the first assertion is refused as expired, not as used,
    # once its horizon has passed (the outer limit only catches a hang).
    deadline = time.monotonic() + 60
    while True:
        with pytest.raises(RuntimeError) as refused:
            provider.handle_callback_with_state(first, state)
        if "subject confirmation has expired" in str(refused.value):
            break
        assert "was already used" in str(refused.value)
        assert time.monotonic() < deadline, "the first assertion never expired"
        time.sleep(0.25)
    # The state is still within its own lifetime, and still used up.
    with pytest.raises(RuntimeError, match=AUTHN + answered):
        provider.handle_callback_with_state(second, state)


# ---- transient NameIDs

def test_a_transient_name_id_flood_from_one_account_hits_that_accounts_share(identity):
    provider = SSOProvider(idp.saml_config(identity, saml_replay_capacity=50, saml_replay_per_subject=4))

    def login(n, email="mallory@example.com", session="_session-mallory", name_id=None, fmt=idp.TRANSIENT_FORMAT):
        _, state = provider.login_url_with_generated_state()
        attributes = {"email": [email]} if email else {"groups": ["ops"]}
        signed = response_for(identity, state, name_id=name_id or f"_transient-{uuid.uuid4()}",
                              assertion_id=f"_assert-flood-{n}", name_id_format=fmt, session_index=session,
                              attributes=attributes)
        return provider.handle_callback_with_state(signed, state)["user"]

    # Every login of the account brings a new NameID; its share still counts them all.
    assert all(login(n)["user_id"].startswith("_transient-") for n in range(4))
    account_full = (AUTHN + r"SAML subject 'mallory@example\.com \(transient NameIDs\)' already holds 4 unexpired "
                    r"logins, the most one subject may hold \(saml_replay_per_subject\)")
    for n in range(4, 60):
        with pytest.raises(RuntimeError, match=account_full):
            login(n)
    # Without an email attribute the user mapping refuses the login: it takes no share, of
    # the IdP session or of anyone, however often it comes.
    for n in range(8):
        with pytest.raises(RuntimeError, match="required claim 'email'"):
            login(100 + n, email=None)
    # Real users, transient or persistent, still sign in: the store is far from full.
    assert login(200, email="alice@example.com", session="_session-alice")["email"] == "alice@example.com"
    assert login(201, email="bob@example.com", name_id="bob@example.com", fmt=idp.EMAIL_FORMAT)["user_id"] == (
        "bob@example.com")


def unsolicited_login(identity, assertion_id, email, session):
    """An IdP-initiated response for a transient NameID from the IdP session `session`,
    with an e-mail attribute when `email` is given."""
    attributes = {"email": [email]} if email else {"groups": ["ops"]}
    return idp.signxml_sign(idp.saml_response_template(
        name_id=f"_transient-{uuid.uuid4()}", assertion_id=assertion_id, name_id_format=idp.TRANSIENT_FORMAT,
        session_index=session, attributes=attributes), identity)


NO_EMAIL = r"^SSO callback failed: SSO attribute mapping error: required claim 'email' \(email\): claim not found"


def test_refused_logins_take_no_share_of_their_issuer(identity):
    """Logins that can never sign in (no e-mail claim, a new IdP session each time) leave the
    issuer's share to its real users, and each refused assertion stays used."""
    provider = SSOProvider(idp.saml_config(identity, saml_replay_capacity=60, saml_replay_per_subject=2,
                                           saml_replay_per_issuer=3, allow_idp_initiated_login=True))
    refused = [unsolicited_login(identity, f"_refused-{n}", None, f"_session-{n}") for n in range(10)]
    for signed in refused:
        with pytest.raises(RuntimeError, match=NO_EMAIL):
            provider.handle_callback(signed)
    # A refused assertion delivered again is a replay.
    with pytest.raises(RuntimeError, match=AUTHN + "SAML assertion '_refused-4' was already used"):
        provider.handle_callback(refused[4])
    # The issuer's whole share is still there for accepted logins, and still bounds them.
    for n, email in enumerate(["alice@example.com", "bob@example.com", "carol@example.com"]):
        signed = unsolicited_login(identity, f"_ok-{n}", email, f"_session-ok-{n}")
        assert provider.handle_callback(signed)["user"]["email"] == email
    with pytest.raises(RuntimeError, match=AUTHN + r"SAML issuer 'https://idp\.example/' already holds 3 unexpired "
                                                   r"logins, the most one issuer may hold \(saml_replay_per_issuer\)"):
        provider.handle_callback(unsolicited_login(identity, "_ok-3", "dave@example.com", "_session-ok-3"))


def test_refused_logins_hold_at_most_a_quarter_of_the_store(identity):
    """Past their quarter, refused assertions are not kept (the same refusal meets them again)
    and accepted logins keep the rest of the store."""
    provider = SSOProvider(idp.saml_config(identity, saml_replay_capacity=8, saml_replay_per_subject=2,
                                           allow_idp_initiated_login=True))
    refused = [unsolicited_login(identity, f"_refused-{n}", None, f"_session-{n}") for n in range(6)]
    for signed in refused:
        with pytest.raises(RuntimeError, match=NO_EMAIL):
            provider.handle_callback(signed)
    with pytest.raises(RuntimeError, match="was already used"):
        provider.handle_callback(refused[1])
    with pytest.raises(RuntimeError, match=NO_EMAIL):
        provider.handle_callback(refused[5])
    for n in range(8):
        signed = unsolicited_login(identity, f"_ok-{n}", f"user{n}@example.com", f"_session-ok-{n}")
        assert provider.handle_callback(signed)["user"]["email"] == f"user{n}@example.com"
