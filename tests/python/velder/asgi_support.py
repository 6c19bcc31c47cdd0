"""Serving an ASGI application under uvicorn from a test: a loopback socket bound to a port
of its own, the server in a daemon thread until it has started, and its exit joined on the
way out. And one ASGI call driven in process, with no server."""

import asyncio
import contextlib
import socket
import threading
import time

import pytest


@contextlib.contextmanager
def uvicorn_serving(app):
    """Yields the loopback port uvicorn serves `app` on; skips when uvicorn is missing."""
    uvicorn = pytest.importorskip("uvicorn")
    # Bound here and handed over, so no other test can take the port in between.
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    port = listener.getsockname()[1]
    server = uvicorn.Server(uvicorn.Config(app, log_level="warning", lifespan="on"))
    thread = threading.Thread(target=server.run, kwargs={"sockets": [listener]}, daemon=True)
    thread.start()
    try:
        deadline = time.monotonic() + 10
        while not server.started:
            assert time.monotonic() < deadline, "uvicorn did not start"
            assert thread.is_alive(), "uvicorn stopped before it started"
            time.sleep(0.02)
        yield port
    finally:
        server.should_exit = True
        thread.join(10)
        listener.close()
    assert not thread.is_alive()


def run_call(app, scope, receive, limit=10):
    """Runs one ASGI call of `app` with this receive coroutine on a loop of its own; returns
    the messages it sent. `limit` (seconds) only catches a call that never ends."""

    async def run():
        sent = []

        async def send(message):
            sent.append(message)

        await asyncio.wait_for(app(scope, receive, send), limit)
        return sent

    return asyncio.run(run())
