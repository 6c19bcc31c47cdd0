"""A served application as standard clients and hostile peers meet it on the wire: curl's
`Expect: 100-continue` uploads, httpx against the JWT and API-key layers (the challenge of
a 401, the scheme word in any case, PyJWT tokens with critical header extensions), the
time limits set through VelderConfig (h11 and raw sockets), and the refusal of malformed
framing and oversized chunk extensions (raw sockets)."""

import json
import os
import select
import shutil
import socket
import subprocess
import time

import h11
import httpx
import jwt
import pytest

from verided._verided import ApiKeyConfig, JwtConfig, Velder, VelderAuthPlugin, VelderConfig

from velder_support import free_port, serving

SECRET = "w" * 32
HANG_GUARD = 30


def echo_app(**config):
    """An application whose one handler answers the size of its "data" input."""
    app = Velder(VelderConfig(host="127.0.0.1", port=free_port(), **config))
    calls = []

    def echo(inputs):
        calls.append(inputs)
        return {"size": len(inputs.get("data", ""))}

    app.handler("echo", echo)
    return app, calls


def raw(port, data):
    """Sends the bytes and reads until the server ends the connection."""
    with socket.create_connection(("127.0.0.1", port), timeout=HANG_GUARD) as s:
        s.sendall(data)
        got = b""
        while chunk := s.recv(65536):
            got += chunk
        return got


# ---- Expect: 100-continue with curl

needs_curl = pytest.mark.skipif(shutil.which("curl") is None, reason="needs curl")


def without_preload():
    """The environment for curl: a sanitizer runtime preloaded into the interpreter running
    the tests stays out of it (curl stalls at start with one preloaded)."""
    return {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}


def curl_upload(port, body_file):
    # The generous --expect100-timeout makes a missing 100 a long stall, never a pass.
    return subprocess.run(
        ["curl", "-sS", "-v", "--expect100-timeout", str(HANG_GUARD), "-H", "Expect: 100-continue",
         "-H", "content-type: application/json", "--data-binary", f"@{body_file}",
         f"http://127.0.0.1:{port}/api/echo"],
        capture_output=True, text=True, timeout=2 * HANG_GUARD, env=without_preload())


@needs_curl
def test_curl_upload_is_told_to_continue(tmp_path):
    app, calls = echo_app()
    body = tmp_path / "body.json"
    body.write_text(json.dumps({"data": "x" * 200_000}))
    with serving(app) as port:
        done = curl_upload(port, body)
    assert "< HTTP/1.1 100 Continue" in done.stderr
    assert "< HTTP/1.1 200 OK" in done.stderr
    assert json.loads(done.stdout) == {"size": 200_000}
    assert len(calls) == 1


@needs_curl
def test_curl_upload_over_the_limit_is_refused_before_its_body(tmp_path):
    app, calls = echo_app()
    body = tmp_path / "body.json"
    body.write_text(json.dumps({"data": "x" * (3 * 1024 * 1024)}))
    with serving(app) as port:
        done = curl_upload(port, body)
    assert "< HTTP/1.1 413 Payload Too Large" in done.stderr
    assert "100 Continue" not in done.stderr
    assert done.stdout == "Failed to buffer the request body: length limit exceeded"
    assert calls == []


# ---- authentication with httpx and PyJWT

def client_of(port):
    return httpx.Client(base_url=f"http://127.0.0.1:{port}", timeout=HANG_GUARD)


def with_token(token, scheme="Bearer"):
    return {"authorization": f"{scheme} {token}"}


def claims():
    now = int(time.time())
    return {"sub": "ada", "iat": now, "exp": now + 600}


def test_jwt_layer_challenges_and_takes_the_scheme_in_any_case():
    app, _ = echo_app()
    app.with_auth(VelderAuthPlugin.basic_auth(JwtConfig(secret=SECRET)))
    good = jwt.encode(claims(), SECRET, algorithm="HS256")
    with serving(app) as port, client_of(port) as client:
        for headers in ({}, {"authorization": "Basic YTpi"}, {"authorization": "Bearer"}):
            refused = client.post("/api/echo", json={}, headers=headers)
            assert refused.status_code == 401, headers
            assert refused.headers["www-authenticate"] == 'Bearer realm="velder"'
            assert refused.json() == {"code": "UNAUTHORIZED",
                                      "error": "missing authorization header"}
        for scheme in ("Bearer", "bearer", "BEARER"):
            r = client.post("/api/echo", json={"data": "ab"}, headers=with_token(good, scheme))
            assert (r.status_code, r.json()) == (200, {"size": 2}), scheme
        wrong = jwt.encode(claims(), "v" * 32, algorithm="HS256")
        r = client.post("/api/echo", json={}, headers=with_token(wrong))
        assert r.status_code == 401
        assert r.headers["www-authenticate"] == 'Bearer realm="velder", error="invalid_token"'


@pytest.mark.parametrize("header", [
    {"crit": ["exp"], "exp": 1},
    {"crit": ["https://example.com/ext"], "https://example.com/ext": True},
    {"crit": ["b64"], "b64": False},
    {"crit": []},
    {"crit": "exp", "exp": 1},
    {"crit": ["exp"]},
    {"crit": ["kid"], "kid": "k1"},
])
def test_tokens_with_critical_extensions_are_refused(header):
    app, calls = echo_app()
    app.with_auth(VelderAuthPlugin.basic_auth(JwtConfig(secret=SECRET)))
    token = jwt.encode(claims(), SECRET, algorithm="HS256", headers=header)
    plain = jwt.encode(claims(), SECRET, algorithm="HS256", headers={"x-trace": "t1"})
    with serving(app) as port, client_of(port) as client:
        r = client.post("/api/echo", json={}, headers=with_token(token))
        assert r.status_code == 401
        assert r.json() == {"code": "UNAUTHORIZED", "error": "invalid or expired token"}
        assert r.headers["www-authenticate"] == 'Bearer realm="velder", error="invalid_token"'
        # A header parameter that is not marked critical is ignored.
        assert client.post("/api/echo", json={}, headers=with_token(plain)).status_code == 200
    assert len(calls) == 1


def test_api_key_layer_challenges_a_missing_key():
    app, _ = echo_app()
    app.with_auth(VelderAuthPlugin(api_key=ApiKeyConfig(["key-1"])))
    with serving(app) as port, client_of(port) as client:
        missing = client.post("/api/echo", json={})
        assert missing.status_code == 401
        assert missing.headers["www-authenticate"] == 'ApiKey realm="velder"'
        wrong = client.post("/api/echo", json={}, headers={"x-api-key": "key-2"})
        assert wrong.status_code == 403 and "www-authenticate" not in wrong.headers
        assert client.post("/api/echo", json={}, headers={"x-api-key": "key-1"}).status_code == 200


# ---- time limits

def h11_exchange(sock, conn, body):
    """One keep-alive POST through h11; the response and its body."""
    sock.sendall(conn.send(h11.Request(method="POST", target="/api/echo", headers=[
        ("host", "a"), ("content-type", "application/json"), ("content-length", str(len(body)))])))
    sock.sendall(conn.send(h11.Data(data=body)) + conn.send(h11.EndOfMessage()))
    response, data = None, b""
    while True:
        event = conn.next_event()
        if event is h11.NEED_DATA:
            conn.receive_data(sock.recv(65536))
        elif isinstance(event, h11.Response):
            response = event
        elif isinstance(event, h11.Data):
            data += event.data
        elif isinstance(event, h11.EndOfMessage):
            return response, data


def test_time_limits_from_the_config_close_silent_idle_and_stalled_connections():
    app, calls = echo_app(header_read_timeout_secs=0.3, keep_alive_timeout_secs=0.3)
    with serving(app) as port:
        with socket.create_connection(("127.0.0.1", port), timeout=HANG_GUARD) as silent:
            assert silent.recv(1024) == b""  # closed without an answer

        with socket.create_connection(("127.0.0.1", port), timeout=HANG_GUARD) as idle:
            conn = h11.Connection(h11.CLIENT)
            response, data = h11_exchange(idle, conn, b'{"data": "abc"}')
            assert response.status_code == 200 and json.loads(data) == {"size": 3}
            assert (b"connection", b"close") not in response.headers
            conn.start_next_cycle()
            assert idle.recv(1024) == b""  # kept alive, then closed once idle

        with socket.create_connection(("127.0.0.1", port), timeout=HANG_GUARD) as trickle:
            # A head that trickles in never completes in time: 408, then the close.
            trickle.sendall(b"GET /health HTTP/1.1\r\n")
            for _ in range(600):
                if select.select([trickle], [], [], 0.05)[0]:
                    break
                trickle.sendall(b"x")
            got = b""
            while chunk := trickle.recv(65536):
                got += chunk
            assert got.startswith(b"HTTP/1.1 408 Request Timeout\r\n")
    assert len(calls) == 1


# ---- framing and limits with raw sockets

SMUGGLED = b"GET /api/smuggled HTTP/1.1\r\nhost: a\r\n\r\n"
POST = b"POST /api/echo HTTP/1.1\r\n"
CHUNKED = POST + b"host: a\r\ntransfer-encoding: chunked\r\n\r\n"


@pytest.mark.parametrize("request_bytes, status", [
    (POST + b"content-length: 2\r\n\r\n{}", b"400 Bad Request"),
    (POST + b"host: a\r\nhost: b\r\ncontent-length: 2\r\n\r\n{}", b"400 Bad Request"),
    (POST + b"host: a\r\ntransfer-encoding: gzip\r\n\r\n2\r\n{}\r\n0\r\n\r\n", b"400 Bad Request"),
    (CHUNKED + b"2;" + b"e" * 10_000 + b"\r\n{}\r\n0\r\n\r\n", b"400 Bad Request"),
    (CHUNKED + b"2\r\n{}\r\n0\r\nx-t: " + b"t" * 9000 + b"\r\n\r\n",
     b"431 Request Header Fields Too Large"),
])
def test_malformed_framing_is_refused_and_closed(request_bytes, status):
    app, calls = echo_app()
    with serving(app) as port:
        got = raw(port, request_bytes + SMUGGLED)
    assert got.startswith(b"HTTP/1.1 " + status + b"\r\n")
    assert got.count(b"HTTP/1.1 ") == 1  # nothing after the refusal is read as a request
    assert calls == []


def test_chunked_body_with_trailers_reaches_the_handler():
    app = Velder(VelderConfig(host="127.0.0.1", port=free_port()))
    seen = []
    app.handler("echo", lambda inputs: seen.append(inputs) or {"ok": True})
    body = b'{"data": "abcd"}'
    with serving(app) as port:
        got = raw(port, POST + b"host: a\r\nconnection: close\r\ntransfer-encoding: chunked\r\n"
                  b"content-type: application/json\r\n\r\n" + b"%x\r\n" % len(body) + body
                  + b"\r\n0\r\nx-checksum: 1\r\n\r\n")
    assert got.startswith(b"HTTP/1.1 200 OK\r\n")
    assert seen == [{"data": "abcd"}]


@pytest.mark.parametrize("after", [b"\r\n", b"GET /health HTTP/1.1\r\nhost: a\r\n\r\n"])
def test_a_large_answer_on_a_closing_connection_arrives_whole_though_the_client_sent_more(after):
    # The server ends the connection after its answer (the client asked it to close) while a
    # stray CRLF or a pipelined request sits unread: the answer must still arrive whole, not
    # cut off by a reset.
    app = Velder(VelderConfig(host="127.0.0.1", port=free_port()))
    big = "x" * (512 * 1024)
    app.handler("big", lambda inputs: {"data": big})
    with serving(app) as port:
        got = raw(port, POST.replace(b"/api/echo", b"/api/big") + b"host: a\r\nconnection: close\r\n"
                  b"content-type: application/json\r\ncontent-length: 2\r\n\r\n{}" + after)
    head, _, body = got.partition(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.1 200 OK\r\n")
    lengths = [line.split(b":")[1] for line in head.split(b"\r\n") if line.lower().startswith(b"content-length")]
    assert len(body) == int(lengths[0])
    assert big in json.dumps(json.loads(body))
