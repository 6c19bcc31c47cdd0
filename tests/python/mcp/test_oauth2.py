"""The OAuth2 client from Python against a token and revocation server fake on 127.0.0.1
(`allow_insecure_localhost=True`): endpoint checks, the authorization URL with its query
appended, PKCE S256 checked by the fake at redemption, the state check, refresh, the
token cache with its 60-second skew (refreshed once for concurrent callers), revocation,
and no secret in a representation or error text."""

import base64
import hashlib
import http.server
import json
import threading
import time
import urllib.parse

import pytest

from verided._verided import OAuth2AuthRequest, OAuth2Client, OAuth2TokenResponse

URLSAFE = set("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_")


class AuthServer:
    """Token endpoint (/token) and revocation endpoint (/revoke). Codes are registered with
    their PKCE challenge; a redemption must present the verifier that hashes to it."""

    def __init__(self):
        self.forms = []
        self.challenges = {}
        self.refresh_delay = 0.0
        self.lock = threading.Lock()
        self.refreshes = 0
        self.spent_short = False
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0))).decode()
                form = dict(urllib.parse.parse_qsl(body, keep_blank_values=True))
                with outer.lock:
                    outer.forms.append((self.path, self.headers.get("Content-Type"), body, form))
                status, reply = outer.answer(self.path, form)
                payload = reply.encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(payload)))
                self.end_headers()
                self.wfile.write(payload)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.base = "http://127.0.0.1:%d" % self.server.server_address[1]

    def answer(self, path, form):
        if path == "/revoke":
            return (200, "") if form.get("token") != "bad" else (503, "")
        if path == "/html":
            return 502, "<html>down</html>"
        grant = form.get("grant_type")
        if grant == "authorization_code":
            challenge = self.challenges.get(form.get("code"))
            digest = hashlib.sha256(form.get("code_verifier", "").encode()).digest()
            if challenge != base64.urlsafe_b64encode(digest).rstrip(b"=").decode():
                return 400, json.dumps({"error": "invalid_grant", "error_description": "pkce"})
            return 200, json.dumps({"access_token": "at-1", "refresh_token": "rt-1", "expires_in": 120,
                                    "scope": "read write", "id_token": "idt"})
        if grant == "refresh_token":
            time.sleep(self.refresh_delay)
            with self.lock:
                self.refreshes += 1
            if form.get("refresh_token") == "minimal":
                return 200, json.dumps({"access_token": "only"})
            if form.get("refresh_token") == "junk":
                return 200, "not json"
            if form.get("refresh_token") == "short":
                return 200, json.dumps({"access_token": "short-at", "refresh_token": "rt-short", "expires_in": 30})
            if form.get("refresh_token") == "no-refresh":
                return 200, json.dumps({"access_token": "bare-at", "expires_in": 30})
            if form.get("refresh_token") == "rt-short" and self.spent_short:
                return 400, json.dumps({"error": "invalid_grant"})
            if form.get("refresh_token") == "rt-short":
                self.spent_short = True
            return 200, json.dumps({"access_token": "at-%d" % (self.refreshes + 1), "refresh_token": "rt-rotated"})
        return 400, json.dumps({"error": "unsupported_grant_type"})

    def close(self):
        self.server.shutdown()


@pytest.fixture
def auth():
    server = AuthServer()
    yield server
    server.close()


def client_for(auth, **kwargs):
    kwargs.setdefault("authorization_endpoint", "http://localhost/authorize?tenant=a")
    kwargs.setdefault("redirect_uri", "http://app.test/cb")
    return OAuth2Client("app", auth.base + "/token", allow_insecure_localhost=True, **kwargs)


def test_endpoint_checks():
    with pytest.raises(ValueError, match=r"^insecure endpoint scheme: HTTPS required \(set allow_insecure_localhost"):
        OAuth2Client("app", "http://127.0.0.1:9/token")
    with pytest.raises(ValueError, match="^insecure endpoint scheme"):
        OAuth2Client("app", "http://example.com/token", allow_insecure_localhost=True)
    for private in ("https://localhost/token", "https://10.0.0.1/token"):
        with pytest.raises(ValueError, match="^invalid endpoint: MCP transport error: URL points to private network$"):
            OAuth2Client("app", private, allow_insecure_localhost=True)
    with pytest.raises(ValueError, match="^invalid endpoint: parse error: "):
        OAuth2Client("app", "not a url")
    with pytest.raises(TypeError, match="Can't extract `str` to `Vec`"):
        OAuth2Client("app", "https://auth.example.com/token", scopes="read")
    with pytest.raises(TypeError):
        OAuth2Client("app", "https://auth.example.com/token", None)  # the rest is keyword-only
    client = OAuth2Client("app", "https://auth.example.com/token", client_secret="s3cret")
    assert repr(client) == 'OAuth2Client(client_id="app", token_endpoint="https://auth.example.com/token")'
    for cls in (OAuth2AuthRequest, OAuth2TokenResponse):
        with pytest.raises(TypeError):
            cls()


def test_authorization_request_and_state(auth):
    client = client_for(auth, scopes=["read", "write"])
    first, second = client.build_authorization_request(), client.build_authorization_request()
    assert first.verifier != second.verifier and first.state != second.state
    for part in (first.verifier, first.state):
        assert len(part) == 43 and set(part) <= URLSAFE
    url = urllib.parse.urlsplit(first.authorization_url)
    assert url.query.startswith("tenant=a&response_type=code&")
    query = dict(urllib.parse.parse_qsl(url.query))
    digest = base64.urlsafe_b64encode(hashlib.sha256(first.verifier.encode()).digest()).rstrip(b"=").decode()
    assert query == {"tenant": "a", "response_type": "code", "client_id": "app", "redirect_uri": "http://app.test/cb",
                     "state": first.state, "code_challenge": digest, "code_challenge_method": "S256",
                     "scope": "read write"}
    assert "scope=read+write" in url.query
    assert "scope" not in client_for(auth, scopes=[]).build_authorization_request().authorization_url
    assert repr(first) == ('OAuth2AuthRequest(authorization_url="%s", verifier=\'<redacted>\', state="%s")'
                           % (first.authorization_url, first.state))
    assert client.verify_state("", "") is None and client.verify_state(first.state, first.state) is None
    for actual in (first.state[:-1], first.state[:-1] + ("A" if first.state[-1] != "A" else "B")):
        with pytest.raises(ValueError, match="^state parameter mismatch — possible CSRF / replay$"):
            client.verify_state(first.state, actual)
    bare = OAuth2Client("app", auth.base + "/token", allow_insecure_localhost=True)
    with pytest.raises(ValueError, match="^missing required field: authorization_endpoint$"):
        bare.build_authorization_request()


def test_redemption_checks_pkce_and_refresh(auth):
    client = client_for(auth, client_secret="s3cret", scopes=["read"])
    request = client.build_authorization_request()
    challenge = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(request.authorization_url).query))["code_challenge"]
    auth.challenges["code-1"] = challenge
    with pytest.raises(RuntimeError) as refused:
        client.redeem_authorization_code("code-1", "wrong-verifier")
    assert str(refused.value) == "token endpoint rejected request: status=400 oauth_error=invalid_grant"
    before = time.time()
    token = client.redeem_authorization_code("code-1", request.verifier)
    after = time.time()
    assert (token.access_token, token.token_type, token.expires_in, token.refresh_token, token.scope,
            token.id_token) == ("at-1", "Bearer", 120, "rt-1", "read write", "idt")
    # Counted from the answer, whenever it came (a second either side for rounding).
    assert before + 120 - 1 <= token.expires_at <= after + 120 + 1
    _, content_type, body, form = auth.forms[-1]
    assert content_type == "application/x-www-form-urlencoded"
    assert list(form) == ["grant_type", "code", "redirect_uri", "client_id", "code_verifier", "client_secret"]
    text = repr(token)
    assert text.endswith(", refresh_token=<redacted>)") and "at-1" not in text and "idt" not in text
    assert text.startswith('OAuth2TokenResponse(token_type="Bearer", expires_in=120, scope=Some("read write"), ')

    minimal = client.refresh_token("minimal")
    assert (minimal.token_type, minimal.expires_in, minimal.refresh_token, minimal.scope) == ("Bearer", 3600, None, None)
    assert repr(minimal).endswith("refresh_token=None)")
    assert list(auth.forms[-1][3]) == ["grant_type", "refresh_token", "client_id", "scope", "client_secret"]
    with pytest.raises(RuntimeError, match="^malformed token response: error decoding response body$"):
        client.refresh_token("junk")
    for secret in ("s3cret", request.verifier):
        assert secret not in repr(client) and secret not in str(refused.value)


def test_failures_of_the_exchange(auth):
    no_redirect = OAuth2Client("app", auth.base + "/token", allow_insecure_localhost=True)
    before = len(auth.forms)
    with pytest.raises(ValueError, match="^missing required field: redirect_uri$"):
        no_redirect.redeem_authorization_code("c", "v")
    assert len(auth.forms) == before
    html = OAuth2Client("app", auth.base + "/html", allow_insecure_localhost=True)
    with pytest.raises(RuntimeError, match="^token endpoint rejected request: status=502 oauth_error=unknown_error$"):
        html.refresh_token("x")
    closed = OAuth2Client("app", "http://127.0.0.1:9/token", allow_insecure_localhost=True)
    with pytest.raises(RuntimeError, match="^transport error: "):
        closed.refresh_token("x")


def test_cache_skew_refresh_and_revocation(auth):
    client = client_for(auth)
    with pytest.raises(ValueError, match=r"^missing required field: cached token \(call redeem_authorization_code"):
        client.get_valid_token("k")
    lasting = client.refresh_token("rt-0")  # expires_in 3600: returned from the cache as it is
    client.cache_token("k", lasting)
    count = auth.refreshes
    assert client.get_valid_token("k").access_token == lasting.access_token and auth.refreshes == count

    short = client.refresh_token("short")  # expires_in 30: inside the 60-second skew
    assert short.is_expired() and not short.is_expired(0)
    client.cache_token("s", short)
    renewed = client.get_valid_token("s")
    assert renewed.access_token != short.access_token and renewed.refresh_token == "rt-rotated"
    assert auth.forms[-1][3]["refresh_token"] == "rt-short"
    assert client.get_valid_token("s").access_token == renewed.access_token  # the cache holds the new one

    bare = client.refresh_token("no-refresh")  # expires_in 30 and no refresh token
    client.cache_token("b", bare)
    with pytest.raises(ValueError, match=r"^missing required field: refresh_token \(cached access_token expired"):
        client.get_valid_token("b")
    with pytest.raises(OverflowError):
        bare.is_expired(-1)

    assert client.revoke_token(auth.base + "/revoke", "tok", "") is None
    path, content_type, body, form = auth.forms[-1]
    assert (path, content_type, list(form)) == ("/revoke", "application/x-www-form-urlencoded",
                                                ["token", "token_type_hint", "client_id"])
    with pytest.raises(RuntimeError, match="^token endpoint rejected request: revocation status 503$"):
        client.revoke_token(auth.base + "/revoke", "bad", "access_token")
    with pytest.raises(ValueError, match="^insecure endpoint scheme"):
        client.revoke_token("http://example.com/revoke", "tok", "access_token")
    # Revoking a token the cache does not hold leaves the cache alone.
    assert client.get_valid_token("k").access_token == lasting.access_token


def test_revocation_drops_the_token_from_the_cache(auth):
    client = client_for(auth)
    held = client.refresh_token("rt-0")  # a lasting access token with the refresh token "rt-rotated"
    client.cache_token("k", held)
    count = auth.refreshes
    client.revoke_token(auth.base + "/revoke", held.access_token, "access_token")
    renewed = client.get_valid_token("k")  # the revoked token is never handed out again
    assert renewed.access_token != held.access_token and auth.refreshes == count + 1
    assert auth.forms[-1][3] == {"grant_type": "refresh_token", "refresh_token": "rt-rotated", "client_id": "app"}
    assert client.get_valid_token("k").access_token == renewed.access_token and auth.refreshes == count + 1

    bare = client_for(auth)
    bare.cache_token("b", bare.refresh_token("minimal"))  # no refresh token to fetch another with
    bare.revoke_token(auth.base + "/revoke", "only", "access_token")
    with pytest.raises(ValueError, match=r"^missing required field: cached token"):
        bare.get_valid_token("b")

    by_refresh = client_for(auth)
    by_refresh.cache_token("r", by_refresh.refresh_token("rt-0"))
    by_refresh.revoke_token(auth.base + "/revoke", "rt-rotated", "refresh_token")
    with pytest.raises(ValueError, match=r"^missing required field: cached token"):
        by_refresh.get_valid_token("r")


def test_concurrent_callers_refresh_an_expiring_entry_once(auth):
    client = client_for(auth)
    client.cache_token("k", client.refresh_token("short"))
    auth.refresh_delay = 0.3
    before = auth.refreshes
    seen = []

    def fetch():
        seen.append(client.get_valid_token("k").access_token)

    threads = [threading.Thread(target=fetch) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert auth.refreshes == before + 1
    assert len(seen) == 4 and len(set(seen)) == 1
