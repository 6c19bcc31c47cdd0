"""VelderAsgiApp driven by hand-made ASGI receive/send coroutines and once under uvicorn on
loopback, and the loop bridge that runs coroutine handlers on a serving loop."""

import asyncio
import http.client
import threading
import time

import pytest

import verided._verided as native
from verided.velder import _loop_bridge
from verided.velder.asgi import VelderAsgiApp

from asgi_support import run_call, uvicorn_serving

JSON = [(b"content-type", b"application/json")]


def make_velder(**handlers):
    velder = native.Velder()
    for name, func in handlers.items():
        velder.handler(name, func)
    return velder


def make_app(**handlers):
    return VelderAsgiApp(make_velder(**handlers))


def drive(app, scope, incoming):
    """Runs one ASGI call with `incoming` as the received messages; returns what it sent.
    A receive past the end waits forever, as a connection that stays open would."""

    pending = list(incoming)

    async def receive():
        if pending:
            return pending.pop(0)
        await asyncio.Event().wait()

    return run_call(app, scope, receive)


def test_http_request_in_pieces():
    app = make_app(echo=lambda inputs: {"got": inputs})
    scope = {"type": "http", "method": "POST", "path": "/api/echo", "headers": JSON}
    sent = drive(app, scope, [{"type": "http.request", "body": b'{"a"', "more_body": True},
                              {"type": "http.request", "body": b": 1}"}])
    assert sent == [
        {"type": "http.response.start", "status": 200,
         "headers": [(b"content-type", b"application/json"), (b"content-length", b"15")]},
        {"type": "http.response.body", "body": b'{"got":{"a":1}}', "more_body": False},
    ]
    assert isinstance(app.engine, native.VelderAsgiEngine)


def test_disconnect_before_the_body_ends_sends_nothing():
    app = make_app(echo=lambda inputs: inputs)
    scope = {"type": "http", "method": "POST", "path": "/api/echo", "headers": JSON}
    assert drive(app, scope, [{"type": "http.request", "body": b"{", "more_body": True}, {"type": "http.disconnect"}]) == []


def test_lifespan_and_other_scopes():
    app = make_app()
    assert drive(app, {"type": "lifespan"}, [{"type": "lifespan.startup"}, {"type": "lifespan.shutdown"}]) == [
        {"type": "lifespan.startup.complete"}, {"type": "lifespan.shutdown.complete"}]
    # A websocket scope at a path without a WebSocket route is refused at the handshake.
    closed = drive(app, {"type": "websocket", "path": "/ws"}, [{"type": "websocket.connect"}])
    assert closed == [{"type": "websocket.close", "code": 1008}]
    with pytest.raises(ValueError, match="cannot serve ASGI scope type 'other'"):
        drive(app, {"type": "other"}, [])


def test_dispatch_runs_off_the_loop_which_keeps_serving():
    seen = {}

    def slow(inputs):
        seen["thread"] = threading.get_ident()
        time.sleep(0.3)
        return {}

    app = make_app(slow=slow)
    scope = {"type": "http", "method": "POST", "path": "/api/slow", "headers": JSON}

    async def run():
        loop_thread = threading.get_ident()
        ticks = 0

        async def ticker():
            nonlocal ticks
            while True:
                await asyncio.sleep(0.01)
                ticks += 1

        tick_task = asyncio.create_task(ticker())
        sent = []
        messages = [{"type": "http.request", "body": b"{}"}]

        async def receive():
            return messages.pop(0)

        async def send(message):
            sent.append(message)

        await app(scope, receive, send)
        tick_task.cancel()
        return loop_thread, ticks, sent

    loop_thread, ticks, sent = asyncio.run(run())
    assert sent[0]["status"] == 200
    assert seen["thread"] != loop_thread
    assert ticks >= 10  # the loop ran on while the handler slept


def test_coroutine_typed_handler_completes_on_the_serving_loop():
    from verided.velder.extractors import Path

    async def show(item_id: Path[int]):
        await asyncio.sleep(0)
        return {"id": item_id, "on_serving_loop": asyncio.get_running_loop() is serving[0]}

    serving = []
    velder = native.Velder()
    velder.endpoint_extract("show", "/items/{item_id}", [native.HttpMethod.get()], show)
    app = VelderAsgiApp(velder)

    async def run():
        serving.append(asyncio.get_running_loop())
        sent = []

        async def receive():
            return {"type": "http.request"}

        async def send(message):
            sent.append(message)

        await app({"type": "http", "method": "GET", "path": "/items/7"}, receive, send)
        return sent

    sent = asyncio.run(run())
    assert sent[0]["status"] == 200
    assert sent[1]["body"] == b'{"id":7,"on_serving_loop":true}'
    # Without a serving loop (None or left out) the coroutine runs on a loop of its own.
    for extra in ({}, {"serving_loop": None}):
        out = app.engine.dispatch({"method": "GET", "path": "/items/8"}, [{"type": "http.request"}], **extra)
        assert out[1]["body"] == b'{"id":8,"on_serving_loop":false}'


def test_under_uvicorn_on_loopback():
    app = make_app(greet=lambda inputs: {"message": "Hello " + inputs["name"]})
    with uvicorn_serving(app) as port:
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        for name in ("a", "b"):  # two requests on one kept-alive connection
            conn.request("POST", "/api/greet", body=b'{"name": "%s"}' % name.encode(),
                         headers={"content-type": "application/json"})
            response = conn.getresponse()
            assert (response.status, response.read()) == (200, b'{"message":"Hello %s"}' % name.encode())
        conn.request("GET", "/nowhere")
        response = conn.getresponse()
        assert (response.status, response.read()) == (404, b"")
        conn.close()


def test_under_uvicorn_lengths_head_and_an_event_stream_route():
    httpx = pytest.importorskip("httpx")
    from verided.velder.extractors import Path

    def show(item_id: Path[int]):
        return {"id": item_id, "name": "x" * item_id}

    def ticks(context):
        yield "tick"

    velder = native.Velder()
    velder.endpoint_extract("show", "/items/{item_id}", [native.HttpMethod.get()], show)
    velder.register_sse("/ticks", ticks)
    with uvicorn_serving(VelderAsgiApp(velder)) as port, \
            httpx.Client(base_url=f"http://127.0.0.1:{port}", timeout=10) as client:
        got = client.get("/items/40")
        assert got.status_code == 200 and got.json() == {"id": 40, "name": "x" * 40}
        # The length is given, so the body is not sent chunked; HEAD gives the same length.
        assert got.headers["content-length"] == str(len(got.content))
        assert "transfer-encoding" not in got.headers
        head = client.head("/items/40")
        assert (head.status_code, head.content) == (200, b"")
        assert head.headers["content-length"] == str(len(got.content))
        # An event stream cannot be served as a whole response: a clear 501, not a crash.
        for method in ("GET", "HEAD"):
            refused = client.request(method, "/ticks")
            assert refused.status_code == 501
            assert refused.headers["content-type"] == "text/plain; charset=utf-8"
        assert refused.headers["content-length"] == str(len(client.get("/ticks").content))
        assert client.get("/ticks").text == (
            "This route streams server-sent events (text/event-stream), which cannot be served through ASGI")


@pytest.fixture
def serving_loop():
    loop = asyncio.new_event_loop()
    thread = threading.Thread(target=loop.run_forever, daemon=True)
    thread.start()
    yield loop
    if loop.is_running():
        loop.call_soon_threadsafe(loop.stop)
    thread.join(5)
    loop.close()


async def double(x):
    await asyncio.sleep(0)
    return 2 * x, threading.get_ident()


async def fail():
    raise KeyError("k")


def test_loop_bridge_runs_on_the_given_loop(serving_loop):
    value, ident = _loop_bridge.run_coroutine(double(4), serving_loop)
    assert value == 8 and ident != threading.get_ident()
    assert _loop_bridge.run_coroutine(double(1), None)[0] == 2
    with pytest.raises(KeyError):
        _loop_bridge.run_coroutine(fail(), serving_loop)


def test_loop_bridge_fails_when_the_loop_cannot_run_it(serving_loop):
    stopped = asyncio.new_event_loop()
    try:
        coro = double(1)
        with pytest.raises(RuntimeError, match="not running"):
            _loop_bridge.run_coroutine(coro, stopped)
        assert coro.cr_frame is None  # closed, never left pending
    finally:
        stopped.close()
    with pytest.raises(RuntimeError, match="not running"):
        _loop_bridge.run_coroutine(double(1), stopped)

    # A loop that stops while the coroutine waits fails the call instead of hanging it.
    async def forever():
        await asyncio.Event().wait()

    serving_loop.call_later(0.2, serving_loop.stop)
    with pytest.raises(RuntimeError, match="not running"):
        _loop_bridge.run_coroutine(forever(), serving_loop)


def test_loop_bridge_refuses_the_loops_own_thread():
    async def inside():
        coro = double(1)
        with pytest.raises(RuntimeError, match="own serving loop"):
            _loop_bridge.run_coroutine(coro, asyncio.get_running_loop())

    asyncio.run(inside())


# ---- the HTTP channel: the same messages and errors as `dispatch`, without an executor ----

CHANNEL_CASES = [
    ("echo", {"type": "http", "method": "POST", "path": "/api/echo", "headers": JSON},
     [{"type": "http.request", "body": b'{"a"', "more_body": True}, {"type": "http.request", "body": b": 1}"}]),
    ("unknown route", {"type": "http", "method": "GET", "path": "/nowhere"}, [{"type": "http.request"}]),
    ("raising handler", {"type": "http", "method": "POST", "path": "/api/boom", "headers": JSON},
     [{"type": "http.request", "body": b"{}"}]),
    ("invalid method", {"type": "http", "method": "", "path": "/"}, [{"type": "http.request"}]),
    ("invalid header value", {"type": "http", "method": "GET", "path": "/", "headers": [(b"X-A", b"a\nb")]},
     [{"type": "http.request"}]),
    ("no method", {"type": "http", "path": "/"}, [{"type": "http.request"}]),
    ("message of another type", {"type": "http", "method": "GET", "path": "/"}, [{"type": "other"}]),
    ("body as str", {"type": "http", "method": "POST", "path": "/api/echo"}, [{"type": "http.request", "body": "x"}]),
]


def boom(inputs):
    raise KeyError("k")


def outcome(call):
    try:
        return "sent", call()
    except Exception as error:  # noqa: BLE001 - the outcome compared is the error itself
        return type(error), str(error)


@pytest.mark.parametrize("case", CHANNEL_CASES, ids=[case[0] for case in CHANNEL_CASES])
def test_channel_answers_as_dispatch_does(case):
    _, scope, incoming = case
    through_app = make_app(echo=lambda inputs: {"got": inputs}, boom=boom)
    engine = native.VelderAsgiEngine(make_velder(echo=lambda inputs: {"got": inputs}, boom=boom))

    async def direct():
        # What the wrapper sends when it calls the blocking dispatch from an executor thread.
        loop = asyncio.get_running_loop()
        return await loop.run_in_executor(None, engine.dispatch, scope, list(incoming), loop)

    expected = outcome(lambda: asyncio.run(direct()))
    assert outcome(lambda: drive(through_app, scope, incoming)) == expected


def test_channel_serves_concurrent_requests_and_skips_cancelled_ones():
    release = threading.Event()

    def slow(inputs):
        release.wait(10)
        return {"slow": True}

    app = make_app(slow=slow, echo=lambda inputs: inputs)

    async def call(path, body):
        sent = []
        messages = [{"type": "http.request", "body": body}]

        async def receive():
            return messages.pop(0)

        async def send(message):
            sent.append(message)

        await app({"type": "http", "method": "POST", "path": path, "headers": JSON}, receive, send)
        return sent

    async def run():
        cancelled = asyncio.create_task(call("/api/slow", b"{}"))
        waiting = asyncio.create_task(call("/api/slow", b"{}"))
        # Requests behind a slow one are answered while it waits; replies keep their order.
        echoes = await asyncio.gather(*(call("/api/echo", b'{"n": %d}' % n) for n in range(20)))
        await asyncio.sleep(0)
        cancelled.cancel()
        release.set()
        slow_sent = await asyncio.wait_for(waiting, 10)
        with pytest.raises(asyncio.CancelledError):
            await cancelled
        # The cancelled request's finish is drained without harm; the channel keeps serving.
        after = await call("/api/echo", b'{"n": 99}')
        return echoes, slow_sent, after

    echoes, slow_sent, after = asyncio.run(run())
    assert [sent[1]["body"] for sent in echoes] == [b'{"n":%d}' % n for n in range(20)]
    assert slow_sent[1]["body"] == b'{"slow":true}'
    assert after[1]["body"] == b'{"n":99}'


def test_an_explicit_executor_runs_the_dispatch():
    from concurrent.futures import ThreadPoolExecutor

    seen = []

    class Recording(ThreadPoolExecutor):
        def submit(self, fn, *args, **kwargs):
            seen.append(fn.__name__)
            return super().submit(fn, *args, **kwargs)

    with Recording(max_workers=2) as executor:
        app = VelderAsgiApp(make_velder(echo=lambda inputs: inputs), executor=executor)
        sent = drive(app, {"type": "http", "method": "POST", "path": "/api/echo", "headers": JSON},
                     [{"type": "http.request", "body": b'{"a": 1}'}])
    assert sent[1]["body"] == b'{"a":1}'
    assert seen == ["dispatch"]


def test_each_request_starts_with_fresh_context_variables():
    import contextvars

    from verided.velder.extractors import Depends, Path

    marker = contextvars.ContextVar("marker")

    def plain(inputs):
        seen = marker.get("unset")
        marker.set(inputs["n"])
        return {"seen": seen}

    def stamped():
        marker.set("from dependency")
        return True

    def typed(item_id: Path[int], stamp=Depends(stamped)):
        return {"id": item_id, "seen": marker.get("unset")}

    velder = native.Velder()
    velder.handler("plain", plain)
    velder.endpoint_extract("typed", "/items/{item_id}", [native.HttpMethod.get()], typed)
    app = VelderAsgiApp(velder)
    plain_scope = {"type": "http", "method": "POST", "path": "/api/plain", "headers": JSON}
    for n in range(8):  # one after another, so the pool's threads are used again
        sent = drive(app, plain_scope, [{"type": "http.request", "body": b'{"n": %d}' % n}])
        assert sent[1]["body"] == b'{"seen":"unset"}'
        sent = drive(app, {"type": "http", "method": "GET", "path": "/items/%d" % n}, [{"type": "http.request"}])
        # A dependency's value is seen by its handler in the same request, never by the next.
        assert sent[1]["body"] == b'{"id":%d,"seen":"from dependency"}' % n


def test_channel_answers_at_once_what_needs_no_other_thread():
    handler_threads = []

    def echo(inputs):
        handler_threads.append(threading.get_ident())
        return inputs

    engine = native.VelderAsgiEngine(make_velder(echo=echo))

    async def run():
        loop = asyncio.get_running_loop()
        channel = engine._http_channel()
        loop.add_reader(channel.fileno(), channel.drain)
        try:
            # The router answers an unknown path itself: the list comes back from submit.
            unknown = channel.submit({"type": "http", "method": "GET", "path": "/nowhere"},
                                     [{"type": "http.request"}], loop)
            # A Python handler runs on another thread; submit gives a future of the loop.
            pending = channel.submit({"type": "http", "method": "POST", "path": "/api/echo", "headers": JSON},
                                     [{"type": "http.request", "body": b'{"a": 1}'}], loop)
            assert isinstance(pending, asyncio.Future)
            return unknown, await asyncio.wait_for(pending, 10), threading.get_ident()
        finally:
            loop.remove_reader(channel.fileno())

    unknown, echoed, loop_thread = asyncio.run(run())
    assert isinstance(unknown, list) and unknown[0]["status"] == 404
    assert unknown == engine.dispatch({"type": "http", "method": "GET", "path": "/nowhere"}, [{"type": "http.request"}])
    assert echoed[1]["body"] == b'{"a":1}'
    assert handler_threads and handler_threads[0] != loop_thread
