"""The server core's load test against start() with a Python plain handler: many
keep-alive connections and fresh connections at once, every request answered once with
its own value by one handler run, no 5xx and no lost request, and the worker limit held."""

import http.client
import json
import threading

import pytest

from verided._verided import Velder, VelderConfig

from velder_support import free_port, serving

KEEP_ALIVE_CLIENTS, KEEP_ALIVE_REQUESTS = 24, 40
FRESH_CLIENTS, FRESH_REQUESTS = 8, 15


class Counting:
    """A plain handler that echoes its "i" and records how many of its runs overlapped."""

    def __init__(self):
        self.lock = threading.Lock()
        self.runs = self.now = self.peak = 0
        self.gate = threading.Event()

    def __call__(self, inputs):
        with self.lock:
            self.runs += 1
            self.now += 1
            self.peak = max(self.peak, self.now)
        self.gate.wait(0.001)  # gives up the interpreter lock so that runs can overlap
        with self.lock:
            self.now -= 1
        return inputs["i"]


def exchange(conn, ident, close=False):
    headers = {"content-type": "application/json"}
    if close:
        headers["connection"] = "close"
    conn.request("POST", "/api/count", json.dumps({"i": ident}), headers)
    r = conn.getresponse()
    return r.status, r.read()


@pytest.mark.parametrize("max_workers", [None, 4])
def test_every_request_gets_one_answer_and_one_handler_run(max_workers):
    app = Velder(VelderConfig(host="127.0.0.1", port=free_port(), max_workers=max_workers))
    handler = Counting()
    app.handler("count", handler)
    ok, failures, lock = [0], [], threading.Lock()

    def record(ident, answer):
        status, body = answer
        with lock:
            if status == 200 and body == str(ident).encode():
                ok[0] += 1
            else:
                failures.append((ident, status, body[:200]))

    def keep_alive_client(c, port):
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        try:
            for i in range(KEEP_ALIVE_REQUESTS):
                ident = c * 100000 + i
                record(ident, exchange(conn, ident))
        finally:
            conn.close()

    def fresh_client(c, port):
        for i in range(FRESH_REQUESTS):
            ident = 5000000 + c * 1000 + i
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
            try:
                record(ident, exchange(conn, ident, close=True))
            finally:
                conn.close()

    with serving(app) as port:
        threads = [threading.Thread(target=keep_alive_client, args=(c, port)) for c in range(KEEP_ALIVE_CLIENTS)]
        threads += [threading.Thread(target=fresh_client, args=(c, port)) for c in range(FRESH_CLIENTS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        assert not any(t.is_alive() for t in threads)
    total = KEEP_ALIVE_CLIENTS * KEEP_ALIVE_REQUESTS + FRESH_CLIENTS * FRESH_REQUESTS
    assert failures == []
    assert ok[0] == total and handler.runs == total
    if max_workers is not None:
        assert handler.peak <= max_workers
    assert handler.peak > 1  # the runs did overlap: the limit was exercised, not bypassed
