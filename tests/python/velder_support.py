"""Serving a Velder application from a test: a free loopback port, start() in a thread,
JSON requests with http.client, shutdown() and join on the way out."""

import contextlib
import http.client
import json
import socket
import threading
import time

from verided._verided import Velder, VelderConfig


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def loopback_app(**kwargs):
    return Velder(VelderConfig(host="127.0.0.1", port=free_port()), **kwargs)


def port_of(app):
    return app.config.port


def post(port, path, body=None, timeout=10):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.request("POST", path, json.dumps(body if body is not None else {}),
                     {"content-type": "application/json"})
        r = conn.getresponse()
        return r.status, dict((k.lower(), v) for k, v in r.getheaders()), r.read()
    finally:
        conn.close()


def get(port, path, timeout=10):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.request("GET", path)
        r = conn.getresponse()
        return r.status, r.read()
    finally:
        conn.close()


def wait_listening(port, thread, deadline=10.0):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        if not thread.is_alive():
            return False
        with contextlib.suppress(OSError), socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
        time.sleep(0.02)
    raise AssertionError("server did not start listening")


class StartThread(threading.Thread):
    """Runs app.start() and keeps what it returned or raised."""

    def __init__(self, app):
        super().__init__(daemon=True)
        self.app, self.error, self.returned = app, None, False

    def run(self):
        try:
            self.app.start()
            self.returned = True
        except BaseException as e:  # noqa: BLE001 - the test inspects it
            self.error = e


@contextlib.contextmanager
def serving(app):
    """Yields the port while app.start() serves in a thread; stops it afterwards."""
    port = port_of(app)
    t = StartThread(app)
    t.start()
    assert wait_listening(port, t), f"start() ended early: {t.error!r}"
    try:
        yield port
    finally:
        app.shutdown()
        t.join(30)
        assert not t.is_alive()
        if t.error is not None:
            raise t.error
