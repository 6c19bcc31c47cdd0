"""The body of a route-style endpoint (Velder.endpoint) whose handler is a Python
callable: the inputs reach it as one dict, its result comes back as JSON, and every
failure is an invalid-input error naming its step, answered with the route's 500 body.
The callable runs beside the server's workers, so a slow one stalls no other request."""

import datetime
import json
import os
import threading
import time
import uuid

import pytest

from verided._verided import HttpMethod

from velder_support import loopback_app, post, serving

POST = HttpMethod.post()
INTERNAL = {"error": "internal server error"}


class Errors:
    """Collects the error text of every handler_error event."""

    def __init__(self):
        self.lock, self.texts = threading.Lock(), []

    def __call__(self, event):
        with self.lock:
            self.texts.append(event["error"])

    def wait_one(self, deadline=5.0):
        end = time.monotonic() + deadline
        while time.monotonic() < end:
            with self.lock:
                if self.texts:
                    return self.texts[0]
            time.sleep(0.01)
        raise AssertionError("no handler_error event")


@pytest.mark.parametrize("func, body, expected", [
    (lambda d: list(d), {"b": 1, "a": 2}, ["a", "b"]),  # keys in ascending order
    (lambda d: d, {}, {}),
    (lambda d: None, {}, None),
    (lambda d: "text", {}, "text"),
    (lambda d: [1, 2.5, True, {"k": None}], {}, [1, 2.5, True, {"k": None}]),
    (lambda d: datetime.date(2024, 5, 6), {}, "2024-05-06"),
    (lambda d: uuid.UUID(int=1), {}, "00000000-0000-0000-0000-000000000001"),
])
def test_result_is_converted(func, body, expected):
    app = loopback_app()
    app.endpoint("/e", [POST], func, json_response=True)
    with serving(app) as port:
        status, _, raw = post(port, "/e", body)
        assert status == 200 and json.loads(raw) == expected


class Unprintable(Exception):
    def __str__(self):
        raise RuntimeError("no text")


def _raise(exc):
    def func(_inputs):
        raise exc
    return func


async def _coroutine(_inputs):
    return {}


@pytest.mark.parametrize("func, error", [
    (_raise(ValueError("bad input")), "handler error: bad input"),
    (_raise(KeyError), "handler error: "),
    (_raise(Unprintable()), "handler error: <unprintable Unprintable object>"),
    (5, "handler error: 'int' object is not callable"),
    (lambda: {}, "handler error: <lambda>() takes 0 positional arguments but 1 was given"),
    # A result that cannot be answered is the handler's fault, named by field and type.
    (lambda d: {1, 2}, "handler result cannot be written as JSON: the value is of Python type 'set'"),
    (lambda d: {"a": {1: "x"}}, "handler result cannot be written as JSON: field 'a': dict keys must be strings"),
    (lambda d: 2 ** 63, "handler result cannot be written as JSON: "),
])
@pytest.mark.filterwarnings("ignore::pytest.PytestUnraisableExceptionWarning")
def test_failures_name_the_step(func, error):
    app = loopback_app()
    errors = Errors()
    app.on("handler_error", errors)
    app.endpoint("/e", [POST], func, json_response=True)
    with serving(app) as port:
        status, _, raw = post(port, "/e", {})
        assert status == 500 and json.loads(raw) == INTERNAL
        shown = errors.wait_one()
        assert shown.startswith(error if error.startswith("handler result") else "invalid input: " + error), shown


def test_a_coroutine_result_is_closed_unrun_and_named():
    app = loopback_app()
    errors = Errors()
    app.on("handler_error", errors)
    app.endpoint("/e", [POST], _coroutine, json_response=True)
    with serving(app) as port:
        status, _, raw = post(port, "/e", {})
        assert status == 500 and json.loads(raw) == INTERNAL
        assert errors.wait_one() == (
            "handler returned a coroutine, which is never awaited: the Python handler's coroutine was closed "
            "without running; register an `async def` with handler_extract, which awaits it")


def test_a_slow_endpoint_stalls_no_other_request():
    # More slow calls in flight than the server has workers: a second endpoint still answers,
    # because each body runs on the blocking pool and not on a server worker.
    app = loopback_app()
    release = threading.Event()
    app.endpoint("/slow", [POST], lambda d: release.wait(30) and None, json_response=True)
    app.endpoint("/fast", [POST], lambda d: {"fast": True}, json_response=True)
    with serving(app) as port:
        callers = [threading.Thread(target=post, args=(port, "/slow", {}, 40)) for _ in range((os.cpu_count() or 2) + 2)]
        for c in callers:
            c.start()
        try:
            status, _, raw = post(port, "/fast", {}, 10)
            assert status == 200 and json.loads(raw) == {"fast": True}
        finally:
            release.set()
            for c in callers:
                c.join(40)
