"""SSE routes fed by Python stream factories, served by start() on loopback and read with
http.client: events from str and dict items, the context dict (correlation id, last event
id), factories and generators that fail, and a generator closed once its client left; line
breaks in yielded texts read with httpx and httpx-sse, whose parser follows the
EventSource rules."""

import contextlib
import http.client
import os
import threading

import httpx
import httpx_sse
import pytest

from velder_support import loopback_app, post, serving

TIMEOUT = 10


def open_stream(port, path, headers=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=TIMEOUT)
    conn.request("GET", path, headers=headers or {})
    response = conn.getresponse()
    return conn, response


def next_event(response):
    """The next event's fields as a dict (data lines joined), or None at the end."""
    fields = {}
    while True:
        line = response.readline()
        if not line:
            return fields or None
        line = line.decode().rstrip("\r\n")
        if line == "":
            if fields:
                return fields
            continue
        if line.startswith(":"):
            continue
        name, _, value = line.partition(":")
        value = value.removeprefix(" ")
        fields[name] = fields[name] + "\n" + value if name in fields else value


def read_all(port, path, headers=None):
    conn, response = open_stream(port, path, headers)
    try:
        assert response.status == 200
        assert response.getheader("content-type").startswith("text/event-stream")
        events = []
        while (event := next_event(response)) is not None:
            events.append(event)
        return events
    finally:
        conn.close()


class Seen:
    def __init__(self):
        self.items = []
        self.done = threading.Event()


def test_events_from_str_and_dict_items_then_the_end():
    def stream(ctx):
        yield "first"
        yield {"data": "second", "event": "update", "id": "7", "retry": 1500, "other": "ignored"}
        yield {"data": "line1\nline2"}
        yield type("Text", (str,), {})("sub")

    app = loopback_app()
    app.register_sse("/events", stream)
    app.register_sse("/list", lambda ctx: ["a", "b", "c"], capacity=1)
    with serving(app) as port:
        assert read_all(port, "/events") == [
            {"data": "first"},
            {"data": "second", "event": "update", "id": "7", "retry": "1500"},
            {"data": "line1\nline2"},
            {"data": "sub"},
        ]
        assert read_all(port, "/list") == [{"data": "a"}, {"data": "b"}, {"data": "c"}]


def test_line_breaks_in_yielded_texts_cannot_forge_events():
    def stream(ctx):
        yield "ok\r\revent: admin\rdata: evil\r\nid: 9"
        yield {"data": "a\r\nb\rc\nd", "event": "up\r\ndate\r", "id": "1\r2\n"}
        yield "\r"

    app = loopback_app()
    app.register_sse("/events", stream)
    with serving(app) as port, httpx.Client(base_url=f"http://127.0.0.1:{port}", timeout=TIMEOUT) as client:
        with httpx_sse.connect_sse(client, "GET", "/events") as source:
            events = [(e.event, e.data, e.id) for e in source.iter_sse()]
    # Each text stays the data of its one event, its line breaks read as LF; event and id
    # lose theirs.
    assert events == [
        ("message", "ok\n\nevent: admin\ndata: evil\nid: 9", ""),
        ("update", "a\nb\nc\nd", "12"),
        ("message", "\n", "12"),  # the last event id stays in force
    ]


def test_context_dict_carries_correlation_id_and_last_event_id():
    contexts = []

    def stream(ctx):
        contexts.append(ctx)
        yield "x"

    app = loopback_app()
    app.register_sse("/events", stream)
    with serving(app) as port:
        read_all(port, "/events")
        read_all(port, "/events", {"Last-Event-ID": "41"})
        read_all(port, "/events", {"X-Correlation-ID": "corr-7"})
    first, second, third = contexts
    assert list(first) == ["correlation_id", "last_event_id"]
    assert isinstance(first["correlation_id"], str) and first["correlation_id"]
    assert first["last_event_id"] is None and second["last_event_id"] == "41"
    assert first["correlation_id"] != second["correlation_id"]
    assert third["correlation_id"] == "corr-7"


async def async_stream(ctx):
    yield "never"


def failing_after_one(exc):
    def stream(ctx):
        yield "before"
        raise exc
    return stream


def yielding_after_one(item):
    def stream(ctx):
        yield "before"
        yield item
        yield "after"
    return stream


def test_failing_factories_and_generators_end_the_stream():
    app = loopback_app()
    cases = {
        "/raises": (lambda ctx: 1 / 0, []),
        "/not-iterable": (lambda ctx: 5, []),
        "/async-gen": (async_stream, []),
        "/gen-raises": (failing_after_one(RuntimeError("mid-stream")), [{"data": "before"}]),
        "/no-data": (yielding_after_one({"event": "e"}), [{"data": "before"}]),
        "/data-not-str": (yielding_after_one({"data": 1}), [{"data": "before"}]),
        "/id-not-str": (yielding_after_one({"data": "d", "id": 3}), [{"data": "before"}]),
        "/negative-retry": (yielding_after_one({"data": "d", "retry": -1}), [{"data": "before"}]),
        "/flag-retry": (yielding_after_one({"data": "d", "retry": True}), [{"data": "before"}]),
        "/int-item": (yielding_after_one(5), [{"data": "before"}]),
        "/bytes-item": (yielding_after_one(b"x"), [{"data": "before"}]),
    }
    for path, (factory, _) in cases.items():
        app.register_sse(path, factory)
    with serving(app) as port:
        for path, (_, expected) in cases.items():
            assert read_all(port, path) == expected, path
        # The server goes on serving the route after each failure.
        assert read_all(port, "/gen-raises") == [{"data": "before"}]


def test_generator_is_closed_when_the_client_leaves():
    seen = Seen()

    def stream(ctx):
        n = 0
        try:
            while True:
                seen.items.append(n)
                yield f"tick {n}"
                n += 1
        finally:
            seen.done.set()

    app = loopback_app()
    app.register_sse("/ticks", stream, capacity=2)
    with serving(app) as port:
        conn, response = open_stream(port, "/ticks")
        assert next_event(response) == {"data": "tick 0"}
        assert next_event(response) == {"data": "tick 1"}
        response.close()
        conn.close()
        assert seen.done.wait(TIMEOUT), "the generator was never closed"
        pulled = len(seen.items)
        assert pulled >= 2


def test_blocked_generators_leave_the_server_free():
    # More generators blocked in Python than the runtime has workers: other routes and
    # other streams still answer, because the pulls run beside the runtime.
    release = threading.Event()
    entered = threading.Semaphore(0)

    def blocked(ctx):
        entered.release()
        release.wait(20)
        yield "released"

    app = loopback_app()
    app.register_sse("/blocked", blocked)
    app.register_sse("/free", lambda ctx: ["free"])
    app.handler("ping", lambda i: "pong")
    n = (os.cpu_count() or 2) + 2
    with serving(app) as port, contextlib.ExitStack() as stack:
        stack.callback(release.set)
        streams = []
        for _ in range(n):
            conn, response = open_stream(port, "/blocked")
            stack.callback(conn.close)
            stack.callback(response.close)
            streams.append(response)
        for _ in range(n):
            assert entered.acquire(timeout=TIMEOUT)
        assert post(port, "/api/ping")[2] == b'"pong"'
        assert read_all(port, "/free") == [{"data": "free"}]
        release.set()
        assert [next_event(r) for r in streams] == [{"data": "released"}] * n


def test_back_pressure_holds_the_generator():
    # With nobody reading, the generator is pulled only until the channel (and the
    # socket's buffers) are full, never without end.
    pulled = []
    gate = threading.Event()

    def stream(ctx):
        for n in range(100000):
            pulled.append(n)
            yield "x" * 1024
        gate.set()

    app = loopback_app()
    app.register_sse("/big", stream, capacity=1)
    with serving(app) as port:
        conn, response = open_stream(port, "/big")
        try:
            assert next_event(response) == {"data": "x" * 1024}
            assert not gate.wait(0.5)
            assert len(pulled) < 100000
        finally:
            response.close()
            conn.close()


@pytest.mark.parametrize("capacity", [1, 16])
def test_many_events_arrive_in_order(capacity):
    app = loopback_app()
    app.register_sse("/n", lambda ctx: (str(n) for n in range(500)), capacity=capacity)
    with serving(app) as port:
        assert [e["data"] for e in read_all(port, "/n")] == [str(n) for n in range(500)]
