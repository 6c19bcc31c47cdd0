"""VelderAsgiEngine: construction from a Velder (the consumed rule) and `dispatch` of ASGI
http requests through the application's router, with its scope and message errors."""

import threading

import numpy
import pytest

import verided._verided as native


def make_engine(**handlers):
    app = native.Velder()
    for name, func in handlers.items():
        app.handler(name, func)
    return native.VelderAsgiEngine(app)


def echo(inputs):
    return {"got": inputs}


def request(body=b"", more_body=False):
    return {"type": "http.request", "body": body, "more_body": more_body}


JSON = [(b"content-type", b"application/json")]
POST_ECHO = {"type": "http", "method": "POST", "path": "/api/echo", "headers": JSON}


@pytest.fixture(scope="module")
def engine():
    return make_engine(echo=echo)


def test_construction_consumes_the_velder():
    app = native.Velder()
    app.handler("echo", echo)
    engine = native.VelderAsgiEngine(velder=app)
    assert repr(app) == "Velder(<consumed by start()>)"
    with pytest.raises(RuntimeError, match=r"^Velder\.start\(\) \(or an ASGI-app construction\) has already been called; "
                                           r"this Velder instance is consumed\.$"):
        native.VelderAsgiEngine(app)
    with pytest.raises(RuntimeError, match="consumed"):
        app.start()
    # The engine keeps the runtime it shares with the released Velder.
    del app
    out = engine.dispatch(POST_ECHO, [request(b'{"a": 1}')])
    assert out[1]["body"] == b'{"got":{"a":1}}'


def test_construction_refuses_other_objects():
    with pytest.raises(TypeError) as caught:
        native.VelderAsgiEngine(5)
    assert str(caught.value) == "'int' object is not an instance of 'Velder'"
    assert caught.value.__notes__ == ["while processing 'velder'"]
    assert native.VelderAsgiEngine.__text_signature__ in (None, "(velder)")
    assert native.VelderAsgiEngine.dispatch.__text_signature__ == "($self, scope, request_messages, serving_loop=None)"


def test_cached_middleware_is_reapplied():
    def conflict(inputs):
        raise type("Conflict", (Exception,), {})("taken")

    handler_config = native.ErrorHandlerConfig()
    handler_config.register_exception("Conflict", 409, "CONFLICT")
    enterprise = native.EnterpriseMiddlewareConfig(auth=native.EntAuthConfig(required=False),
                                                   error_handler=handler_config)
    app = native.Velder()
    app.set_middleware(native.MiddlewareConfig().with_enterprise(enterprise))
    app.handler("conflict", conflict)
    engine = native.VelderAsgiEngine(app)
    out = engine.dispatch(dict(POST_ECHO, path="/api/conflict"), [request(b"{}")])
    assert out[0]["status"] == 409 and b'"CONFLICT"' in out[1]["body"]
    # With a cached configuration a second engine meets the consumed-mutable message.
    with pytest.raises(RuntimeError) as caught:
        native.VelderAsgiEngine(app)
    assert str(caught.value).startswith("Velder.start() has been called; this Velder instance is no longer mutable.")


def test_a_router_that_cannot_be_built_still_consumes():
    app = native.Velder()
    app.handler("guarded", echo, guard=native.AuthGuard.require_auth())
    with pytest.raises(RuntimeError, match="^failed to build ASGI router from Velder: configuration error: auth guards"):
        native.VelderAsgiEngine(app)
    assert repr(app) == "Velder(<consumed by start()>)"


def test_dispatch_answers_with_messages(engine):
    out = engine.dispatch(POST_ECHO, [request(b'{"a": ', True), request(bytearray(b'"b"}'))], None)
    assert out == [
        {"type": "http.response.start", "status": 200,
         "headers": [(b"content-type", b"application/json"), (b"content-length", b"17")]},
        {"type": "http.response.body", "body": b'{"got":{"a":"b"}}', "more_body": False},
    ]
    assert [list(m) for m in out] == [["type", "status", "headers"], ["type", "body", "more_body"]]

    # Unknown routes and refused methods are the router's answers, not exceptions.
    missing = engine.dispatch({"method": "GET", "path": "/nowhere"}, [{"type": "http.request"}])
    assert missing[0]["status"] == 404 and missing[1] == {"type": "http.response.body", "body": b"", "more_body": False}
    assert engine.dispatch({"method": "GET", "path": "/api/echo"}, [request()])[0]["status"] == 405
    # A non-empty raw_path wins over path; None counts as absent everywhere.
    raw = dict(POST_ECHO, path="/nowhere", raw_path=b"/api/echo", query_string=None, client=None)
    assert engine.dispatch(raw, [request(b"{}")])[0]["status"] == 200
    # Scope type in capitals, a client without a port, a disconnect after the terminal
    # request and a numpy bool are all accepted.
    loose = dict(POST_ECHO, type="HTTP", client=("1.2.3.4", None), server=("h", 80), headers=JSON + [[b"x-a", b"1", b"extra"]])
    out = engine.dispatch(loose, [request(b"{", numpy.bool_(True)), request(b"}"), {"type": "http.disconnect"}],
                          serving_loop=None)
    assert out[0]["status"] == 200


class RaisingKey:
    """A dict key equal in hash to "method" whose comparison raises."""

    def __hash__(self):
        return hash("method")

    def __eq__(self, other):
        raise LookupError("comparison failed")


INCOMPLETE = ("ASGI dispatch failed: incomplete request body: the request-message stream ended while more_body was "
              "still true (terminal http.request event missing)")

SCOPE_ERRORS = [
    ({"method": 5}, TypeError, "'int' object is not an instance of 'str'"),
    ({"method": "GET", "path": b"/"}, TypeError, "'bytes' object is not an instance of 'str'"),
    ({"method": "GET", "raw_path": "/x"}, ValueError, "expected ASGI bytes/bytearray, got str"),
    ({"method": "GET", "query_string": memoryview(b"a")}, ValueError, "expected ASGI bytes/bytearray, got memoryview"),
    ({"method": "GET", "headers": [(b"x-a", "v")]}, ValueError, "expected ASGI bytes/bytearray, got str"),
    ({"method": "GET", "headers": 5}, TypeError, None),
    ({"method": "GET", "headers": [(b"x-a",)]}, IndexError, None),
    ({"method": "GET", "client": ("h", 70000)}, OverflowError, "out of range integral type conversion attempted"),
    ({"method": "GET", "client": (1, 80)}, TypeError, "'int' object is not an instance of 'str'"),
    ({"method": "GET", "server": 5}, TypeError, None),
    ({"path": "/"}, ValueError, "ASGI http scope is missing required key 'method'"),
    ({"method": None}, ValueError, "ASGI http scope is missing required key 'method'"),
    ({"type": "websocket"}, ValueError, "ASGI http scope is missing required key 'method'"),
    ({"type": "websocket", "method": "GET"}, ValueError,
     "VelderAsgiEngine.dispatch handles only 'http' scopes, got \"websocket\" (lifespan / websocket scopes are handled "
     "by the Python wrapper)"),
    ({RaisingKey(): 1}, LookupError, "comparison failed"),
]


@pytest.mark.parametrize("scope,error,message", SCOPE_ERRORS)
def test_scope_errors(engine, scope, error, message):
    with pytest.raises(error) as caught:
        engine.dispatch(scope, [request()])
    if message is not None:
        assert str(caught.value) == message


MESSAGE_ERRORS = [
    ([], RuntimeError, INCOMPLETE),
    ([request(b"a", True)], RuntimeError, INCOMPLETE),
    ([{"type": "http.disconnect"}], RuntimeError,
     "ASGI dispatch failed: unexpected ASGI message: expected http.request, got http.disconnect"),
    ([("http.request",)], ValueError, "each ASGI request message must be a dict"),
    ([{"body": b""}], ValueError, "unexpected ASGI request message type \"\" (expected 'http.request')"),
    ([{"type": "HTTP.request"}], ValueError, "unexpected ASGI request message type \"HTTP.request\" (expected 'http.request')"),
    # Every element is checked, also after the terminal one.
    ([request(), {"type": "http.response.start"}], ValueError,
     "unexpected ASGI request message type \"http.response.start\" (expected 'http.request')"),
    ([request("text")], ValueError, "expected ASGI bytes/bytearray, got str"),
    ([request(b"", 1)], TypeError, "'int' object is not an instance of 'bool'"),
]


@pytest.mark.parametrize("messages,error,message", MESSAGE_ERRORS)
def test_message_errors(engine, messages, error, message):
    with pytest.raises(error) as caught:
        engine.dispatch(POST_ECHO, messages)
    assert str(caught.value) == message


def test_malformed_requests_are_answered_400(engine):
    # What a client sent is answered as the server's own listener answers it, never raised
    # (an ASGI server turns a raised dispatch into a 500 and an error logged).
    cases = [
        dict(POST_ECHO, method=""),
        dict(POST_ECHO, path="/a b"),
        dict(POST_ECHO, raw_path=b"relative"),
        dict(POST_ECHO, headers=[(b"X-A", b"line\nfeed")]),
        dict(POST_ECHO, headers=[(b"bad name", b"v")]),
    ]
    for scope in cases:
        start, body = engine.dispatch(scope, [request(b"{}")])
        assert (start["status"], body["body"]) == (400, b"Bad Request")
    assert engine.dispatch(POST_ECHO, [request(b"{}")])[0]["status"] == 200


@pytest.mark.parametrize("scope,messages", [(5, []), ({"method": "GET"}, (request(),))])
def test_argument_types(engine, scope, messages):
    with pytest.raises(TypeError) as caught:
        engine.dispatch(scope, messages)
    assert caught.value.__notes__ == ["while processing '" + ("scope" if scope == 5 else "request_messages") + "'"]


def test_dispatch_releases_the_interpreter_lock():
    # Four requests from four threads are handled at once: each handler waits for the other
    # three, which only works while every dispatch waits without the lock.
    all_in = threading.Barrier(4, timeout=30)

    def slow(inputs):
        all_in.wait()
        return {"ok": True}

    engine = make_engine(slow=slow)
    scope = {"method": "POST", "path": "/api/slow", "headers": JSON}
    statuses = []

    def one():
        statuses.append(engine.dispatch(scope, [request(b"{}")])[0]["status"])

    threads = [threading.Thread(target=one) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert statuses == [200] * 4
