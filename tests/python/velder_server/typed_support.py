"""Serving a `Velder` application on a free loopback port for the duration of a test."""

import contextlib
import http.client
import json
import socket
import threading
import time

from verided import Velder, VelderConfig


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def new_app(**kwargs):
    return Velder(config=VelderConfig(host="127.0.0.1", port=free_port()), **kwargs)


class Client:
    def __init__(self, port):
        self.port = port

    def request(self, method, path, body=b"", headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            headers = dict(headers or {})
            if isinstance(body, (dict, list)):
                body = json.dumps(body).encode()
                headers.setdefault("Content-Type", "application/json")
            conn.request(method, path, body=body, headers=headers)
            resp = conn.getresponse()
            return resp.status, dict((k.lower(), v) for k, v in resp.getheaders()), resp.read()
        finally:
            conn.close()

    def json(self, method, path, body=b"", headers=None):
        status, _, raw = self.request(method, path, body, headers)
        return status, (json.loads(raw) if raw else None)


@contextlib.contextmanager
def serving(app):
    port = app.config.port
    failure = []

    def run():
        try:
            app.start()
        except BaseException as exc:  # noqa: BLE001 - reported to the test below
            failure.append(exc)

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    deadline = time.monotonic() + 20
    while True:
        if failure:
            raise failure[0]
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                break
        except OSError:
            if time.monotonic() > deadline:
                raise TimeoutError("server did not start")
            time.sleep(0.02)
    try:
        yield Client(port)
    finally:
        app.shutdown()
        thread.join(30)
