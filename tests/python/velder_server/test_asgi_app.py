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

from asgi_support import uvicorn_serving

JSON = [(b"content-type", b"application/json")]


def make_app(**handlers):
    velder = native.Velder()
    for name, func in handlers.items():
        velder.handler(name, func)
    return VelderAsgiApp(velder)


def drive(app, scope, incoming):
    """Runs one ASGI call with `incoming` as the received messages; returns what it sent.
    A receive past the end waits forever, as a connection that stays open would."""

    async def run():
        pending = list(incoming)
        sent = []

        async def receive():
            if pending:
                return pending.pop(0)
            await asyncio.Event().wait()

        async def send(message):
            sent.append(message)

        await asyncio.wait_for(app(scope, receive, send), 10)
        return sent

    return asyncio.run(run())


def test_http_request_in_pieces():
    app = make_app(echo=lambda inputs: {"got": inputs})
    scope = {"type": "http", "method": "POST", "path": "/api/echo", "headers": JSON}
    sent = drive(app, scope, [{"type": "http.request", "body": b'{"a"', "more_body": True},
                              {"type": "http.request", "body": b": 1}"}])
    assert sent == [
        {"type": "http.response.start", "status": 200, "headers": [(b"content-type", b"application/json")]},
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
    began = time.monotonic()
    with pytest.raises(RuntimeError, match="not running"):
        _loop_bridge.run_coroutine(forever(), serving_loop)
    assert time.monotonic() - began < 3


def test_loop_bridge_refuses_the_loops_own_thread():
    async def inside():
        coro = double(1)
        with pytest.raises(RuntimeError, match="own serving loop"):
            _loop_bridge.run_coroutine(coro, asyncio.get_running_loop())

    asyncio.run(inside())
