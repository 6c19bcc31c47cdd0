"""What a client sends that VelderAsgiApp must answer as the server's own listener does: a
body over the body limit (refused on its declared length before any of it is read, or
counted as a chunked stream arrives, never gathered whole), and request targets of every
form a client may send (absolute form, odd characters in the path or query, bytes that are
not UTF-8), answered with the listener's status, 400 for what is malformed, never a 500
or an error logged for the client's input."""

import contextlib
import logging
import socket
from urllib.parse import unquote

import pytest

import verided._verided as native
from verided.velder.asgi import VelderAsgiApp
from verided.velder.extractors import Path

from asgi_support import run_call, uvicorn_serving
from velder_support import loopback_app, serving

# The listener's limit for a plain handler's body (the default body-reading limit), and
# with a typed handler registered (which collects up to its own larger limit).
DEFAULT_LIMIT = 2 * 1024 * 1024
TYPED_LIMIT = 16_785_408 + 1
TOO_LARGE = b"Failed to buffer the request body: length limit exceeded"


def with_routes(velder, calls, typed=True):
    """POST /api/echo (a plain handler) and, when typed, GET /items/{item_id}."""

    def show(item_id: Path[int]):
        return {"id": item_id}

    def echo(inputs):
        calls.append(len(inputs.get("data", "")))
        return {"size": len(inputs.get("data", ""))}

    if typed:
        velder.endpoint_extract("show", "/items/{item_id}", [native.HttpMethod.get()], show)
    velder.handler("echo", echo)
    return velder


@contextlib.contextmanager
def errors_logged():
    """The ERROR records uvicorn and the package log while the block runs."""
    records = []

    class Keep(logging.Handler):
        def emit(self, record):
            records.append(record)

    handler = Keep(logging.ERROR)
    loggers = [logging.getLogger(name) for name in ("uvicorn.error", "uvicorn", "verided")]
    for logger in loggers:
        logger.addHandler(handler)
    try:
        yield records
    finally:
        for logger in loggers:
            logger.removeHandler(handler)


def drive(app, scope, receive):
    return run_call(app, scope, receive, limit=30)


# ---- the body limit ----


def test_the_engine_holds_the_listeners_limit():
    assert VelderAsgiApp(with_routes(native.Velder(), [], typed=False)).engine.max_body_bytes == DEFAULT_LIMIT
    assert VelderAsgiApp(with_routes(native.Velder(), [])).engine.max_body_bytes == TYPED_LIMIT
    configured = with_routes(native.Velder(), [], typed=False)
    configured.set_middleware(native.MiddlewareConfig().with_body_limit(8 * DEFAULT_LIMIT))
    assert VelderAsgiApp(configured).engine.max_body_bytes == 8 * DEFAULT_LIMIT


def test_a_body_over_the_limit_is_never_gathered():
    """A stream that never ends is cut at the limit: the old gathering read it forever."""
    app = VelderAsgiApp(with_routes(native.Velder(), calls := [], typed=False))
    chunk = b"x" * (1024 * 1024)
    received = []

    async def endless():
        received.append(len(chunk))
        return {"type": "http.request", "body": chunk, "more_body": True}

    scope = {"type": "http", "method": "POST", "path": "/api/echo", "headers": []}
    sent = drive(app, scope, endless)
    assert sent[0]["status"] == 413 and sent[-1]["body"] == TOO_LARGE
    assert len(received) == DEFAULT_LIMIT // len(chunk) + 1
    # A declared length over the limit is refused before anything is received.
    received.clear()
    declared = dict(scope, headers=[(b"content-length", str(DEFAULT_LIMIT + 1).encode())])
    sent = drive(app, declared, endless)
    assert (sent[0]["status"], sent[-1]["body"], received) == (413, TOO_LARGE, [])
    head = drive(app, dict(declared, method="HEAD"), endless)
    assert head[0]["status"] == 413 and head[-1]["body"] == b""
    assert calls == []


def test_body_limit_under_uvicorn():
    httpx = pytest.importorskip("httpx")
    app = VelderAsgiApp(with_routes(native.Velder(), calls := [], typed=False))

    def chunked(total, piece=64 * 1024):
        for _ in range(total // piece):
            yield b"y" * piece

    with errors_logged() as errors, uvicorn_serving(app) as port, \
            httpx.Client(base_url=f"http://127.0.0.1:{port}", timeout=60) as client:
        declared = client.post("/api/echo", content=b"z" * (DEFAULT_LIMIT + 1))
        assert (declared.status_code, declared.content) == (413, TOO_LARGE)
        streamed = client.post("/api/echo", content=chunked(4 * DEFAULT_LIMIT))
        assert (streamed.status_code, streamed.content) == (413, TOO_LARGE)
        assert "content-length" not in streamed.request.headers  # it went chunked
        # The server stays up and serves the next request, on the same client.
        fits = client.post("/api/echo", json={"data": "abc"})
        assert (fits.status_code, fits.json()) == (200, {"size": 3})
    assert calls == [3]
    assert errors == []


# ---- request targets ----

# (target as sent, status): the listener's answer, which the ASGI face must give too.
TARGETS = [
    (b"/items/7", 200),
    (b"/items/7?q=<b>", 200),
    (b"/items/7?q=<", 200),
    (b"/items/7?q=`x`", 200),
    (b"/items/7?q=a%ZZ&b={}|^", 200),
    # The absolute form, which a server must accept, is routed on its path and query.
    (b"http://127.0.0.1/items/7", 200),
    (b"http://example.com:8080/items/7?q=<b>", 200),
    (b"HTTPS://other/items/7", 200),
    (b"http://127.0.0.1", 200),  # "/", which the application answers
    (b"http://127.0.0.1?q=1", 200),
    (b"/nowhere", 404),
    (b"/nowhere/`x`<b>", 404),
    (b"/nowhere/%FF", 404),
    # The route matches and its typed handler refuses a capture that is no integer.
    (b"/items/`x`", 400),
    (b"/items/<b>", 400),
    (b"/items/%FF", 400),
    (b"*", 404),
    # A target in no form a server routes is malformed.
    (b"relative", 400),
    (b"mailto:someone", 400),
    (b"//", 404),
]

# Bytes that are not ASCII, which uvicorn refuses itself but another ASGI server may pass.
RAW_TARGETS = [
    (b"/nowhere/caf\xc3\xa9", 404),
    (b"/nowhere/\xff\xfe", 404),
    (b"/items/\xff\xfe", 400),
    (b"/items/7?q=\xff", 200),
    (b"/items/7?q=caf\xc3\xa9", 200),
]


def status_over_socket(port, target):
    with socket.create_connection(("127.0.0.1", port), timeout=30) as conn:
        conn.sendall(b"GET " + target + b" HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        answer = b""
        while chunk := conn.recv(65536):
            answer += chunk
    return int(answer.split(b" ", 2)[1])


def status_in_process(app, target):
    """The scope an ASGI server built on h11 gives for this target."""
    raw_path, _, query = target.partition(b"?")
    scope = {"type": "http", "method": "GET", "path": unquote(raw_path.decode("latin-1")), "raw_path": raw_path,
             "query_string": query, "headers": [(b"host", b"127.0.0.1")]}

    async def receive():
        return {"type": "http.request"}

    return drive(app, scope, receive)[0]["status"]


def test_request_targets_are_answered_as_the_listener_answers_them():
    listener = with_routes(loopback_app(), [])
    app = VelderAsgiApp(with_routes(native.Velder(), []))
    got = {}
    with errors_logged() as errors, serving(listener) as native_port, uvicorn_serving(app) as asgi_port:
        for target, _ in TARGETS + RAW_TARGETS:
            got[target] = (status_over_socket(native_port, target), status_in_process(app, target))
        for target, _ in TARGETS:
            got[target] += (status_over_socket(asgi_port, target),)
    expected = {target: (status, status) for target, status in RAW_TARGETS}
    expected.update({target: (status, status, status) for target, status in TARGETS})
    assert got == expected
    assert errors == []
