"""Requests with any method, headers and raw or JSON bodies against a `Velder` application
served by `velder_support.serving`."""

import contextlib
import http.client
import json

from velder_support import loopback_app
from velder_support import serving as serving_port

new_app = loopback_app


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
    with serving_port(app) as port:
        yield Client(port)
