"""Serving an ASGI application under uvicorn from a test: a free loopback port, the server
in a daemon thread until it has started, and its exit joined on the way out."""

import contextlib
import threading
import time

import pytest

from velder_support import free_port


@contextlib.contextmanager
def uvicorn_serving(app):
    """Yields the loopback port uvicorn serves `app` on; skips when uvicorn is missing."""
    uvicorn = pytest.importorskip("uvicorn")
    port = free_port()
    server = uvicorn.Server(uvicorn.Config(app, host="127.0.0.1", port=port, log_level="warning", lifespan="on"))
    thread = threading.Thread(target=server.run, daemon=True)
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
    assert not thread.is_alive()
