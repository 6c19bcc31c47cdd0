"""The outbound clients from Python: the guarded HttpClient against a loopback server it
may reach only under an explicit first-hop policy, and the service client's refusals."""

import http.server
import json
import threading

import pytest

import verided._verided as native


@pytest.fixture(autouse=True)
def no_proxy_environment(monkeypatch):
    for name in ("http_proxy", "https_proxy", "all_proxy", "no_proxy",
                 "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"):
        monkeypatch.delenv(name, raising=False)


class _Handler(http.server.BaseHTTPRequestHandler):
    def _answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode() if length else ""
        status = 404 if self.path == "/missing" else 200
        payload = json.dumps({"method": self.command, "path": self.path, "body": body,
                              "content_type": self.headers.get("Content-Type"),
                              "trace": self.headers.get("X-Trace")}).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    do_GET = do_POST = do_PUT = do_DELETE = _answer

    def log_message(self, *args):
        pass


@pytest.fixture
def server():
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Handler)
    thread = threading.Thread(target=httpd.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{httpd.server_address[1]}"
    httpd.shutdown()
    httpd.server_close()


def test_loopback_is_refused_by_default(server):
    with pytest.raises(native.HttpClientError, match="^SSRF blocked: URL points to private/loopback network$"):
        native.HttpClient().get(server + "/")


def test_requests_under_an_explicit_loopback_policy(server):
    client = native.HttpClient(first_hop_policy="AllowLoopback", max_retries=0)
    got = client.get(server + "/a")
    assert isinstance(got, native.HttpResponse)
    assert got.status == 200 and got.headers["content-type"] == "application/json"
    assert json.loads(got.body)["path"] == "/a"
    posted = json.loads(client.post(server + "/p", '{"x": 1}').body)
    assert posted["body"] == '{"x": 1}' and posted["content_type"] == "application/json"
    assert client.delete(server + "/missing").status == 404
    sent = json.loads(client.request("PUT", server + "/r", headers={"X-Trace": "t1", "Content-Type": "text/plain"},
                                     body="hi").body)
    assert (sent["method"], sent["trace"], sent["content_type"], sent["body"]) == ("PUT", "t1", "text/plain", "hi")
    with pytest.raises(native.HttpClientError, match="^invalid URL: invalid header"):
        client.request("GET", server + "/", headers={"X-A": "a\r\nB: c"})


@pytest.mark.parametrize("kwargs, error", [
    ({"first_hop_policy": "Anything"}, ValueError),
    ({"first_hop_cidrs": ["10.0.0.0/8"]}, ValueError),
    ({"timeout_secs": -1}, ValueError),
    ({"max_retries": -1}, OverflowError),
    ({"allowed_hosts": "example.com"}, TypeError),
])
def test_constructor_refusals(kwargs, error):
    with pytest.raises(error):
        native.HttpClient(**kwargs)


def test_allowlist_and_metadata_refusals():
    client = native.HttpClient(allowed_hosts=["Example.COM"])
    with pytest.raises(native.HttpClientError, match="^SSRF blocked: host 'other.example' is not in the allowed hosts list$"):
        client.get("https://other.example/")
    with pytest.raises(native.HttpClientError, match="cloud metadata endpoint"):
        client.get("http://METADATA.google.internal/")


def test_service_client_errors_are_subclasses(server):
    client = native.ServiceClient(server, bearer_token="t", headers={"X-Team": "a"})
    with pytest.raises(native.ServiceClientHttpError, match="^http error: SSRF blocked: URL points to private/loopback"):
        client.get("/x")
    with pytest.raises(native.ServiceClientInvalidPathError, match="^invalid path: base URL is empty$"):
        native.JsonServiceClient("").get_typed("x")
    with pytest.raises(native.ServiceClientInvalidHeaderError, match="invalid header name"):
        native.ServiceClient("http://example.com", headers={"Bad Name": "v"})
    with pytest.raises(native.ServiceClientInvalidHeaderError, match="invalid header value"):
        native.ServiceClient("http://example.com", bearer_token="a\nb")
    for cls in (native.ServiceClientHttpError, native.ServiceClientHttpStatusError, native.ServiceClientSerializeError,
                native.ServiceClientDeserializeError, native.ServiceClientInvalidPathError,
                native.ServiceClientInvalidHeaderError):
        assert issubclass(cls, native.ServiceClientError)
    with pytest.raises(TypeError):
        native.ServiceClient("http://example.com", None)  # the options are keyword-only
