"""Typed handlers of `Velder` served on loopback: every parameter source, dependencies with
their per-request cache and overrides, coroutine handlers, the return protocol, failure
bodies, the body limit, and registration rules."""

import asyncio
import sys
import threading
from typing import Annotated, Optional

import pytest

from verided import HttpMethod
from verided.velder import _loop_bridge
from verided.velder.extractors import (
    Bytes, Depends, Headers, Path, Query, Request, State, TypedHeader, VelderHandlerError,
)
from typed_support import new_app, serving

GET = HttpMethod.get()
POST = HttpMethod.post()
REJECTED = {"error": {"code": "Bad Request", "message": "Request rejected"}}
INVALID = {"error": {"code": "Bad Request", "message": "invalid input"}}
INTERNAL = {"error": {"code": "Internal Server Error", "message": "Internal server error"}}
CONSUMED = ("Velder.start() has been called; this Velder instance is no longer mutable. Construct a new Velder() "
            "to register additional handlers, plugins, or routes.")


class Filters:
    def __init__(self, **kwargs):
        self.items = kwargs


def sources_app():
    app = new_app(state={"name": "app-state"})

    def path_forms(a: Path[int], b: Annotated[Path[int], "doc"], c: Optional[Path[int]], d: Path[int] | None,
                   raw: Path, missing: Path[int] = 5):
        return {"a": a, "b": b, "c": c, "d": d, "raw": raw, "missing": missing}

    app.endpoint_extract("path_forms", "/p/{a}/{b}/{c}/{d}/{raw}", [GET], path_forms)

    def query(q: Query, model: Query[Filters]):
        return {"q": q, "model": model.items}

    app.endpoint_extract("query", "/q", [GET], query)

    def headers(h: Headers, x_request_id: TypedHeader, x_count: TypedHeader[int], x_odd: TypedHeader):
        return {"tags": h.getall("x-tag", []), "rid": x_request_id, "count": x_count, "odd": x_odd,
                "ci": h.get("X-REQUEST-ID")}

    app.endpoint_extract("headers", "/h", [GET], headers)

    def raw_body(b: Bytes, s: State):
        return {"len": len(b), "first": b[:3].decode("latin-1"), "state": s}

    app.handler_extract("raw_body", raw_body)

    def inputs(payload, other: dict):
        return {"payload": payload, "same": payload == other, "fresh": payload is not other}

    app.handler_extract("inputs", inputs)

    def request(r1: Request, r2: Request, item: Path):
        return {"same": r1 is r2, "method": r1.method, "path": r1.path, "raw_query": r1.raw_query,
                "query": r1.query, "cookies": r1.cookies, "path_params": r1.path_params,
                "ua": r1.headers.get("user-agent")}

    app.endpoint_extract("request", "/r/{item}", [GET, POST], request)
    return app


@pytest.fixture(scope="module")
def client():
    with serving(sources_app()) as c:
        yield c


def test_path_captures_convert_through_every_annotation_form(client):
    status, body = client.json("GET", "/p/1/2/3/4/text%20x")
    assert status == 200
    # A parameter with no capture gets None, never its Python default.
    assert body == {"a": 1, "b": 2, "c": 3, "d": 4, "raw": "text x", "missing": None}
    status, body = client.json("GET", "/p/abc/2/3/4/x")
    assert (status, body) == (400, INVALID)


def test_query_dict_keeps_first_value_and_builds_a_model(client):
    status, body = client.json("GET", "/q?a=1&a=2&b=x+y")
    assert status == 200
    assert body == {"q": {"a": "1", "b": "x y"}, "model": {"a": "1", "b": "x y"}}
    assert client.json("GET", "/q?a=%00")[1] == INVALID


def test_headers_multidict_and_typed_headers(client):
    status, body = client.json("GET", "/h", headers={"X-Tag": "one", "x-tag": "two", "X-Request-Id": "r-1",
                                                     "X-Count": "7"})
    assert status == 200
    assert body == {"tags": ["one", "two"], "rid": "r-1", "count": 7, "odd": None, "ci": "r-1"}
    # A value with a byte above 0x7E reads as absent; one that does not convert is invalid input.
    status, _, raw = client.request("GET", "/h", headers={"X-Odd": "caf\u00e9".encode("latin-1")})
    assert status == 200 and b'"odd":null' in raw
    assert client.json("GET", "/h", headers={"X-Count": "many"}) == (400, INVALID)


def test_missing_multidict_fails_headers_as_an_internal_error(client, monkeypatch):
    monkeypatch.setitem(sys.modules, "multidict", None)
    assert client.json("GET", "/h") == (500, INTERNAL)
    # The Request object needs the multi-dictionary too.
    assert client.json("GET", "/r/x") == (500, INTERNAL)


def test_bytes_state_and_inputs_dict(client):
    payload = bytes(range(256))
    assert client.json("POST", "/api/raw_body", payload)[1] == {"len": 256, "first": "\x00\x01\x02",
                                                               "state": {"name": "app-state"}}
    assert client.json("POST", "/api/inputs", {"k": [1, 2]}) == (200, {"payload": {"k": [1, 2]}, "same": True,
                                                                       "fresh": True})
    assert client.json("POST", "/api/inputs", b"") == (200, {"payload": {}, "same": True, "fresh": True})
    assert client.json("POST", "/api/inputs", b"[1, 2]") == (400, REJECTED)
    assert client.json("POST", "/api/inputs", b"{nope") == (400, REJECTED)


def test_request_object_is_built_once_per_request(client):
    status, body = client.json("GET", "/r/it%2Fem?x=1&x=2",
                               headers={"Cookie": "sid=abc; theme=dark", "User-Agent": "probe"})
    assert status == 200
    assert body == {"same": True, "method": "GET", "path": "/r/it%2Fem", "raw_query": "x=1&x=2",
                    "query": {"x": "1"}, "cookies": {"sid": "abc", "theme": "dark"},
                    "path_params": {"item": "it/em"}, "ua": "probe"}
    assert client.json("POST", "/r/a")[1]["raw_query"] is None


# ---- dependencies

def test_dependencies_cache_per_request_and_follow_overrides():
    calls = []

    def get_db():
        calls.append("db")
        return "real-db"

    def both(a=Depends(get_db), b=Depends(get_db), c=Depends(get_db, use_cache=False)):
        return [a, b, c]

    app = new_app()
    app.handler_extract("both", both)
    with serving(app) as c:
        assert c.json("POST", "/api/both") == (200, ["real-db"] * 3)
        assert calls == ["db", "db"]
        c.json("POST", "/api/both")
        assert calls == ["db"] * 4  # the next request resolves again

        app.set_dependency_override(get_db, lambda: "fake-db")
        assert c.json("POST", "/api/both")[1] == ["fake-db"] * 3
        assert calls == ["db"] * 4

        with app.override(get_db, lambda: "scoped"):
            assert c.json("POST", "/api/both")[1] == ["scoped"] * 3
        assert c.json("POST", "/api/both")[1] == ["fake-db"] * 3
        app.clear_dependency_overrides()
        assert c.json("POST", "/api/both")[1] == ["real-db"] * 3


def test_dependency_rejection_and_coroutine_dependency():
    def guard():
        raise VelderHandlerError(403, {"detail": "no entry"})

    async def token():
        await asyncio.sleep(0)
        return "tok"

    def guarded(g=Depends(guard)):
        raise AssertionError("never called")

    def with_token(t=Depends(token)):
        return {"t": t}

    app = new_app()
    app.handler_extract("guarded", guarded)
    app.handler_extract("with_token", with_token)
    with serving(app) as c:
        assert c.json("POST", "/api/guarded") == (403, {"detail": "no entry"})
        assert c.json("POST", "/api/with_token") == (200, {"t": "tok"})


def test_state_is_the_snapshot_bound_at_registration():
    app = new_app(state={"v": 1})
    app.handler_extract("early", lambda s: s)  # unannotated: inputs dict
    app.handler_extract("early_state", _state_handler)
    app.set_state({"v": 2})
    app.handler_extract("late_state", _state_handler)
    with serving(app) as c:
        assert c.json("POST", "/api/early_state")[1] == {"v": 1}
        assert c.json("POST", "/api/late_state")[1] == {"v": 2}


def _state_handler(s: State):
    return s


# ---- coroutines

def test_coroutine_handler_without_a_serving_loop_runs_to_completion():
    async def slow(x: Path[int]):
        await asyncio.sleep(0.01)
        return {"x": x * 2}

    app = new_app()
    app.endpoint_extract("slow", "/slow/{x}", [GET], slow)
    with serving(app) as c:
        assert c.json("GET", "/slow/21") == (200, {"x": 42})


def test_typed_handlers_run_on_the_blocking_pool_not_a_runtime_worker():
    def thread_name():
        with open(f"/proc/self/task/{threading.get_native_id()}/comm") as f:
            return f.read().strip()

    app = new_app()
    app.handler_extract("where", thread_name)
    with serving(app) as c:
        assert c.json("POST", "/api/where") == (200, "verided-sqlblk")


def test_loop_bridge_runs_on_a_running_loop_and_refuses_a_stopped_one():
    loop = asyncio.new_event_loop()
    thread = threading.Thread(target=loop.run_forever, daemon=True)
    thread.start()
    try:
        async def on_loop():
            return asyncio.get_running_loop()

        assert _loop_bridge.run_coroutine(on_loop(), loop) is loop
    finally:
        loop.call_soon_threadsafe(loop.stop)
        thread.join(5)

    async def never():
        return 1

    coro = never()
    with pytest.raises(RuntimeError, match="event loop is not running"):
        _loop_bridge.run_coroutine(coro, loop)
    assert coro.cr_frame is None  # closed, so no "never awaited" warning either
    loop.close()
    assert _loop_bridge.run_coroutine(never(), None) == 1


# ---- return protocol and failures

class Unconvertible:
    pass


class WithStatusOnly(Exception):
    status_code = 404


def make_failing(kind):
    def handler():
        if kind == "value_error":
            raise ValueError("lookup table missing")
        if kind == "http_404":
            raise VelderHandlerError(404, {"detail": "no such user"})
        if kind == "status_text":
            raise VelderHandlerError("404", {"detail": "x"})
        if kind == "status_42":
            raise VelderHandlerError(42, {"detail": "x"})
        if kind == "status_150":
            raise VelderHandlerError(150, {"detail": "x"})
        if kind == "str_body":
            raise VelderHandlerError(409, Unconvertible())
        if kind == "text_body":
            raise VelderHandlerError(409, "plain text")
        if kind == "status_only":
            raise WithStatusOnly("x")
        return {
            "none": None,
            "created": (201, {"id": 7}),
            "big_status": (1000, {}),
            "text_status": ("201", {}),
            "informational": (100, {}),
            "triple": (1, 2, 3),
            "object": Unconvertible(),
            "future": _a_future(),
            "list": [1, "a", None, 1.5],
        }[kind]
    return handler


def _a_future():
    loop = asyncio.new_event_loop()
    try:
        return loop.create_future()
    finally:
        loop.close()


OUTCOMES = [
    ("none", 204, None),
    ("created", 201, {"id": 7}),
    ("big_status", 400, REJECTED),
    ("text_status", 400, REJECTED),
    ("triple", 200, [1, 2, 3]),
    # A result no JSON text carries is the handler's fault: 500, naming the value's type.
    ("object", 500, {"error": {"code": "Internal Server Error", "message":
                               "handler result cannot be written as JSON: the value is of Python type 'Unconvertible', "
                               "which JSON cannot carry: pass a dict, list, str, number, bool or None "
                               "(dataclasses.asdict(x) for a dataclass)"}}),
    ("future", 500, {"error": {"code": "Internal Server Error", "message":
                               "handler result cannot be written as JSON: the value is of Python type 'Future', "
                               "which JSON cannot carry: pass a dict, list, str, number, bool or None "
                               "(dataclasses.asdict(x) for a dataclass)"}}),
    ("list", 200, [1, "a", None, 1.5]),
    ("value_error", 400, REJECTED),
    ("http_404", 404, {"detail": "no such user"}),
    ("status_text", 500, {"detail": "x"}),
    ("status_42", 500, {"detail": "x"}),
    ("status_150", 500, {"detail": "x"}),
    ("str_body", 409, {"error": {"code": "HANDLER_ERROR", "message": "handler raised VelderHandlerError"}}),
    ("text_body", 409, "plain text"),
    ("status_only", 400, REJECTED),
]


@pytest.fixture(scope="module")
def outcomes_client():
    app = new_app()
    for kind, _, _ in OUTCOMES:
        app.handler_extract(kind, make_failing(kind))
    with serving(app) as c:
        yield c


@pytest.mark.parametrize("kind,status,body", OUTCOMES, ids=[o[0] for o in OUTCOMES])
def test_return_protocol_and_failure_bodies(outcomes_client, kind, status, body):
    got_status, headers, raw = outcomes_client.request("POST", f"/api/{kind}")
    assert got_status == status
    if status == 204:
        assert raw == b"" and "content-type" not in headers
        return
    assert headers["content-type"] == "application/json"
    import json
    assert json.loads(raw) == body
    assert b"lookup table" not in raw


def test_body_limit_of_typed_handlers():
    app = new_app()
    app.handler_extract("raw", _raw_len)
    with serving(app) as c:
        limit = 16_785_408
        assert c.json("POST", "/api/raw", b"x" * limit) == (200, limit)
        status, body = c.json("POST", "/api/raw", b"x" * (limit + 1))
        assert status == 400
        assert body == {"error": "Request rejected", "code": "INVALID_INPUT"}
        assert "16785408" not in str(body)


def _raw_len(b: Bytes):
    return len(b)


# ---- registration

def test_registration_arguments_and_the_consumed_rule():
    app = new_app()
    with pytest.raises(TypeError):
        app.endpoint_extract("x", "/x", "GET", lambda: None)
    with pytest.raises(TypeError, match="HttpMethod"):
        app.endpoint_extract("x", "/x", ["GET"], lambda: None)
    with pytest.raises(TypeError):
        app.endpoint("/x", [GET], lambda d: d, json_response=1)
    with pytest.raises(TypeError):
        app.handler_extract("bad_marker", _bad_marker)
    # Duplicates and an empty list are accepted here; the router judges them at start.
    new_app().endpoint_extract("dup", "/dup", (GET, GET), lambda: {"ok": 1})
    new_app().endpoint_extract("none", "/none", [], lambda: None)
    app.endpoint_extract("tuple", "/tuple", (GET, POST), lambda: {"ok": 1})
    app.endpoint("/legacy", [POST], lambda d: {"got": d}, json_response=True)
    with serving(app) as c:
        assert c.json("GET", "/tuple") == (200, {"ok": 1})
        assert c.json("POST", "/legacy", {"a": 1}) == (200, {"got": {"a": 1}})
    with pytest.raises(RuntimeError) as info:
        app.handler_extract("later", lambda: None)
    assert str(info.value) == CONSUMED
    # The signature is read first: an unintrospectable callable still raises TypeError.
    with pytest.raises(TypeError):
        app.handler_extract("later", 42)


def _bad_marker(x=Depends(len, use_cache="yes")):
    return x


def test_postponed_annotations_with_a_local_type_warn_once():
    namespace = {}
    exec(  # noqa: S102 - a module with postponed annotations, built for the test
        "from __future__ import annotations\n"
        "from verided.velder.extractors import Path\n"
        "def build():\n"
        "    class Local(int):\n"
        "        pass\n"
        "    def handler(x: Path[Local]):\n"
        "        return {'x': x}\n"
        "    return handler\n", namespace)
    handler = namespace["build"]()
    app = new_app()
    with pytest.warns(UserWarning, match="handler 'postponed' parameter 'x' annotated 'Path\\[Local\\]'"):
        app.endpoint_extract("postponed", "/pp/{x}", [GET], handler)
    with warnings_as_list() as caught:
        app.endpoint_extract("postponed", "/pp2/{x}", [GET], handler)
    assert not [w for w in caught if "postponed" in str(w.message)]
    app2 = new_app()
    app2.endpoint_extract("postponed", "/pp/{x}", [GET], handler)
    with serving(app2) as c:
        assert c.json("GET", "/pp/12") == (200, {"x": "12"})  # raw text: the coercion was dropped


def warnings_as_list():
    import warnings
    return warnings.catch_warnings(record=True)
