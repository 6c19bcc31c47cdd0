"""HttpClient and HttpResponse from Python: the first-hop policy and CIDR texts with their
refusals, requests to a loopback server under "allow_loopback", the allowlist, redirects,
retries, and the response's Python face."""

import json
import socket
import threading
import time

import pytest

import verided._verided as native
from upstream_support import Upstream

POLICY_MESSAGE = ("unrecognized first_hop_policy {}; expected one of: refuse_private, allow_loopback, "
                  "allow_internal_unicast, allow_internal_unicast_and_loopback")


@pytest.fixture(autouse=True)
def no_proxy_environment(monkeypatch):
    for name in ("http_proxy", "https_proxy", "all_proxy", "no_proxy",
                 "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"):
        monkeypatch.delenv(name, raising=False)


@pytest.fixture
def upstream():
    server = Upstream()
    yield server
    server.close()


def loopback_client(**kwargs):
    return native.HttpClient(first_hop_policy="allow_loopback", max_retries=0, **kwargs)


def test_defaults_properties_and_repr():
    client = native.HttpClient()
    assert client.first_hop_policy == "refuse_private"
    assert client.installed_first_hop_policy == "refuse_private"
    assert client.first_hop_cidrs is None and client.installed_first_hop_cidrs is None
    assert repr(client) == "HttpClient(ssrf_protection=enabled)"
    narrowed = native.HttpClient(first_hop_policy="allow_internal_unicast", first_hop_cidrs=["fd00:0:0::/8", "10.96.0.0/12"])
    assert narrowed.first_hop_cidrs == ["fd00::/8", "10.96.0.0/12"]
    assert narrowed.installed_first_hop_cidrs == ["fd00::/8", "10.96.0.0/12"]
    assert narrowed.installed_first_hop_policy == "allow_internal_unicast"
    assert narrowed.first_hop_cidrs is not narrowed.first_hop_cidrs
    assert native.HttpClient.__text_signature__ == (
        "(allowed_hosts=None, timeout_secs=30, max_retries=3, first_hop_policy=None, first_hop_cidrs=None)")
    assert native.HttpClient.__doc__.startswith("Outbound HTTP client with SSRF-aware configuration.")
    assert "host names are still checked" in native.HttpClient.__doc__


@pytest.mark.parametrize("kwargs, error, message", [
    ({"first_hop_policy": "Refuse_Private"}, ValueError, POLICY_MESSAGE.format('"Refuse_Private"')),
    ({"first_hop_policy": ""}, ValueError, POLICY_MESSAGE.format('""')),
    ({"first_hop_cidrs": ["10.96.0.0/12"]}, ValueError,
     "invalid first_hop_cidrs: CIDR 10.96.0.0/12 is not admitted by first-hop policy RefusePrivate at both ends; "
     "the set can only narrow what the policy admits"),
    ({"first_hop_policy": "allow_internal_unicast", "first_hop_cidrs": ["127.0.0.0/8"]}, ValueError,
     "invalid first_hop_cidrs: CIDR 127.0.0.0/8 is not admitted by first-hop policy AllowInternalUnicast at both "
     "ends; the set can only narrow what the policy admits"),
    ({"first_hop_policy": "allow_loopback", "first_hop_cidrs": ["8.8.8.0/24"]}, ValueError,
     "invalid first_hop_cidrs: CIDR 8.8.8.0/24 is public: public destinations are never refused, so it narrows nothing"),
    ({"first_hop_policy": "allow_internal_unicast_and_loopback", "first_hop_cidrs": ["0.0.0.0/0"]}, ValueError,
     "invalid first_hop_cidrs: CIDR 0.0.0.0/0 is not admitted by first-hop policy AllowInternalUnicastAndLoopback "
     "at both ends; the set can only narrow what the policy admits"),
    ({"first_hop_policy": "allow_internal_unicast", "first_hop_cidrs": ["10.0.0.1/8"]}, ValueError,
     "invalid first_hop_cidrs: CIDR 10.0.0.1/8: bits are set below the prefix; write the network address"),
    ({"first_hop_policy": "allow_internal_unicast", "first_hop_cidrs": ["10.0.0.0/33"]}, ValueError,
     "invalid first_hop_cidrs: CIDR 10.0.0.0/33: prefix longer than the address"),
    ({"first_hop_policy": "allow_internal_unicast", "first_hop_cidrs": [" 10.0.0.0/8"]}, ValueError,
     "invalid first_hop_cidrs: malformed CIDR  10.0.0.0/8: expected <address>/<prefix>"),
    # Every text is parsed before any network is checked against the policy.
    ({"first_hop_policy": "allow_internal_unicast", "first_hop_cidrs": ["127.0.0.0/8", "10.0.0.0"]}, ValueError,
     "invalid first_hop_cidrs: malformed CIDR 10.0.0.0: expected <address>/<prefix>"),
    ({"first_hop_policy": "allow_internal_unicast", "first_hop_cidrs": []}, ValueError,
     "invalid first_hop_cidrs: empty first-hop CIDR set: it would admit no internal destination; omit it, or use "
     "RefusePrivate"),
    ({"max_retries": 4294967296}, OverflowError, "out of range integral type conversion attempted"),
])
def test_constructor_refusals(kwargs, error, message):
    with pytest.raises(error) as caught:
        native.HttpClient(**kwargs)
    assert str(caught.value) == message


@pytest.mark.parametrize("kwargs, error, argument", [
    ({"max_retries": -1}, OverflowError, "max_retries"),
    ({"timeout_secs": None}, TypeError, "timeout_secs"),
    ({"timeout_secs": 1.5}, TypeError, "timeout_secs"),
    ({"first_hop_cidrs": "10.0.0.0/8"}, TypeError, "first_hop_cidrs"),
    ({"allowed_hosts": "example.com"}, TypeError, "allowed_hosts"),
    ({"first_hop_policy": 1}, TypeError, "first_hop_policy"),
])
def test_argument_conversions_name_the_argument(kwargs, error, argument):
    with pytest.raises(error) as caught:
        native.HttpClient(**kwargs)
    assert caught.value.__notes__ == [f"while processing '{argument}'"]


def test_loopback_needs_the_policy(upstream):
    with pytest.raises(native.HttpClientError, match="^SSRF blocked: URL points to private/loopback network$"):
        native.HttpClient().get(upstream.url + "/")
    with pytest.raises(native.HttpClientError, match="^SSRF blocked: URL points to private/loopback network$"):
        loopback_client().get("http://169.254.169.254/latest")
    narrowed = native.HttpClient(first_hop_policy="allow_loopback", first_hop_cidrs=["127.0.0.2/32"], max_retries=0)
    with pytest.raises(native.HttpClientError, match="^SSRF blocked: URL points to private/loopback network$"):
        narrowed.get(upstream.url + "/")


def test_requests_under_allow_loopback(upstream):
    upstream.routes["/cookies"] = (200, "", [("Set-Cookie", "a=1"), ("Set-Cookie", "b=2")])
    upstream.routes["/fail"] = (500, "não", [])
    client = loopback_client()
    got = client.get(upstream.url + "/a")
    assert isinstance(got, native.HttpResponse)
    assert got.status == 200 and json.loads(got.body)["path"] == "/a"
    assert client.get(upstream.url + "/cookies").headers["set-cookie"] == "b=2"
    failed = client.get(upstream.url + "/fail")
    assert (failed.status, failed.body, repr(failed)) == (500, "não", "HttpResponse(status=500, body_len=4)")
    assert len(upstream.seen) == 3, "a 500 is a response, not retried"
    posted = client.post(upstream.url + "/p", "x")
    assert json.loads(posted.body)["body"] == "x"
    assert dict(upstream.seen[-1]["headers"])["content-type"] == "application/json"
    client.put(upstream.url + "/p", "y")
    client.delete(upstream.url + "/d")
    client.request("get", upstream.url + "/lower", headers={"X-Trace": "t1"})
    assert [s["method"] for s in upstream.seen[-3:]] == ["PUT", "DELETE", "get"]
    assert dict(upstream.seen[-1]["headers"])["X-Trace"] == "t1"


def test_response_headers_are_fresh_copies(upstream):
    response = loopback_client().get(upstream.url + "/")
    first = response.headers
    first["added"] = "x"
    assert "added" not in response.headers and response.headers is not response.headers
    with pytest.raises(TypeError):
        native.HttpResponse()


@pytest.mark.parametrize("url, message", [
    ("ftp://example.com/", "SSRF blocked: unsupported URL scheme 'ftp': only http and https are allowed"),
    ("https://example.com/?next=metadata.internal", "SSRF blocked: URL points to cloud metadata endpoint"),
    ("http://100.100.100.200/", "SSRF blocked: URL points to cloud metadata endpoint"),
    ("http://localhost/", "SSRF blocked: URL points to private/loopback network"),
    ("http://[::1]:8/", "SSRF blocked: URL points to private/loopback network"),
])
def test_first_hop_refusals(url, message):
    with pytest.raises(native.HttpClientError) as caught:
        native.HttpClient(max_retries=0).get(url)
    assert str(caught.value) == message


def test_method_text_is_checked_after_the_url(upstream):
    client = loopback_client()
    with pytest.raises(native.HttpClientError, match="^invalid URL: invalid HTTP method: BAD METHOD$"):
        client.request("BAD METHOD", upstream.url + "/")
    with pytest.raises(native.HttpClientError, match="^SSRF blocked: unsupported URL scheme"):
        client.request("BAD METHOD", "ftp://example.com/")


def test_allowlist(upstream):
    client = native.HttpClient(allowed_hosts=["Example.COM"], max_retries=0)
    with pytest.raises(native.HttpClientError, match="^SSRF blocked: host 'other.example' is not in the allowed hosts list$"):
        client.get("https://other.example/")
    with pytest.raises(native.HttpClientError, match="^SSRF blocked: host 'example.com' is not in the allowed hosts list$"):
        native.HttpClient(allowed_hosts=[]).get("https://example.com/")
    with pytest.raises(native.HttpClientError, match="not in the allowed hosts list"):
        native.HttpClient(allowed_hosts=["example.com:443"]).get("https://example.com/")
    upstream.routes["/away"] = (302, "", [("Location", "http://elsewhere.example/")])
    guarded = loopback_client(allowed_hosts=["127.0.0.1"])
    with pytest.raises(native.HttpClientError) as caught:
        guarded.get(upstream.url + "/away")
    assert str(caught.value).startswith("SSRF blocked: ")
    assert "redirect refused" in str(caught.value)


class HandshakeRefuser:
    """A loopback server that takes each connection and closes it at once, so that every
    TLS handshake fails (a connection failure the client retries), noting when each
    attempt arrived."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.url = f"https://127.0.0.1:{self.sock.getsockname()[1]}/"
        self.arrivals = []
        self.stopping = False
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            conn, _ = self.sock.accept()
            if self.stopping:
                conn.close()
                return
            self.arrivals.append(time.monotonic())
            conn.close()

    def close(self):
        # A closed socket does not wake accept(): one last connection does.
        self.stopping = True
        socket.create_connection(self.sock.getsockname(), timeout=10).close()
        self.thread.join(timeout=10)
        self.sock.close()


def test_connection_failures_are_retried_with_back_off():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    with pytest.raises(native.HttpClientError, match="^connection error: connection failed: "):
        native.HttpClient(first_hop_policy="allow_loopback", max_retries=2).get(f"http://127.0.0.1:{port}/")

    # The attempts and the waits between them, seen where they arrive: the clock only gives
    # lower bounds, which no load can break.
    for retries, waits in [(0, []), (2, [0.1, 0.2])]:
        server = HandshakeRefuser()
        try:
            with pytest.raises(native.HttpClientError, match="^connection error: connection failed: TLS handshake"):
                native.HttpClient(first_hop_policy="allow_loopback", max_retries=retries).get(server.url)
        finally:
            server.close()
        assert len(server.arrivals) == retries + 1
        gaps = [later - earlier for earlier, later in zip(server.arrivals, server.arrivals[1:])]
        assert all(gap >= wait for gap, wait in zip(gaps, waits)), gaps


def test_one_client_serves_many_threads(upstream):
    import concurrent.futures
    client = loopback_client()
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        statuses = list(pool.map(lambda i: client.get(f"{upstream.url}/{i}").status, range(40)))
    assert statuses == [200] * 40
