"""Serving a Velder application: plain Python handlers over HTTP (dict in, value out,
exceptions to statuses with the error handler's class overrides), start() and shutdown(),
a failed start, the lifespan shutdown callback's time-out, and a console interrupt sent to
a child process."""

import json
import os
import signal
import socket
import subprocess
import sys
import textwrap
import threading
import time

import pytest

from verided._verided import EntAuthConfig, EnterpriseMiddlewareConfig, ErrorHandlerConfig, MiddlewareConfig

from velder_support import StartThread, free_port, get, loopback_app, post, serving, wait_listening


class LlmTimeoutError(Exception):
    pass


class Outer:
    class Inner(Exception):
        pass


class Inner(Exception):
    pass


def raising(exc):
    def handler(_inputs):
        raise exc
    return handler


async def async_handler(_inputs):
    return {"never": "run"}


PLAIN_CASES = [
    # name, handler, body, status, response JSON (None: not checked)
    ("greet", lambda i: {"message": f"Hello {i['name']}"}, {"name": "Ada"}, 200, {"message": "Hello Ada"}),
    ("nothing", lambda i: None, {}, 200, None),
    ("listing", lambda i: [1, "two", 3.5, True], {}, 200, [1, "two", 3.5, True]),
    ("text", lambda i: "plain", {}, 200, "plain"),
    ("inputs", lambda i: sorted(i), {"b": 1, "a": 2}, 200, ["a", "b"]),
    ("a_tuple", lambda i: (1, 2), {}, 200, [1, 2]),
    # A result no response can carry is the handler's fault, named by its type.
    ("a_set", lambda i: {1}, {}, 500, {
        "error": "handler result cannot be written as JSON: the value is of Python type 'set', which JSON cannot "
                 "carry: pass a list (sorted(x))", "code": "UNWRITABLE_RESULT"}),
    ("value_error", raising(ValueError("bad")), {}, 400, {"error": "Request rejected", "code": "INVALID_INPUT"}),
    ("not_callable", 5, {}, 400, {"error": "Request rejected", "code": "INVALID_INPUT"}),
    # Never awaited: closed unrun, and the answer says why.
    ("coroutine", async_handler, {}, 500, {
        "error": "handler returned a coroutine, which is never awaited: the Python handler's coroutine was closed "
                 "without running; register an `async def` with handler_extract, which awaits it",
        "code": "UNAWAITED_COROUTINE"}),
]


def test_plain_handlers_over_http():
    app = loopback_app()
    for name, handler, _, _, _ in PLAIN_CASES:
        app.handler(name, handler)
    with serving(app) as port:
        for name, _, body, status, expected in PLAIN_CASES:
            got_status, headers, raw = post(port, f"/api/{name}", body)
            assert got_status == status, (name, raw)
            if name == "nothing":
                assert json.loads(raw) is None
            elif expected is not None:
                assert json.loads(raw) == expected, name
            if status == 400:
                assert "x-velder-error-class" not in headers
                assert b"bad" not in raw  # the handler's text goes to the log only


def enterprise_with(*overrides):
    eh = ErrorHandlerConfig()
    for cls, status, code in overrides:
        eh.register_exception(cls, status, code)
    em = EnterpriseMiddlewareConfig(auth=EntAuthConfig(required=False), error_handler=eh)
    return MiddlewareConfig().with_enterprise(em)


def test_exception_class_overrides_through_set_middleware():
    app = loopback_app()
    app.set_middleware(enterprise_with(
        ("LlmTimeoutError", 504, "UPSTREAM_TIMEOUT"),
        ("LlmTimeoutError", 502, "SHADOWED"),
        ("Conflict", 409, "CONFLICT"),
        ("Outer.Inner", 418, "NESTED"),
    ))
    app.handler("timeout", raising(LlmTimeoutError("slow upstream")))
    app.handler("conflict", raising(type("Conflict", (Exception,), {})("taken")))
    app.handler("nested", raising(Outer.Inner("x")))
    app.handler("bare_inner", raising(Inner("x")))
    app.handler("other", raising(KeyError("k")))
    with serving(app) as port:
        status, headers, raw = post(port, "/api/timeout")
        assert status == 504
        body = json.loads(raw)  # the enterprise error layer may add a request id
        assert (body["code"], body["error"]) == ("UPSTREAM_TIMEOUT", "Internal server error")
        # The enterprise error layer consumes the x-velder-error-class tag.
        assert "x-velder-error-class" not in headers
        status, headers, raw = post(port, "/api/conflict")
        body = json.loads(raw)
        assert status == 409 and (body["code"], body["error"]) == ("CONFLICT", "Request rejected")
        status, _, raw = post(port, "/api/nested")
        assert status == 418 and json.loads(raw)["code"] == "NESTED"
        assert post(port, "/api/bare_inner")[0] == 400
        assert post(port, "/api/other")[0] == 400


def test_overrides_registered_after_the_handler_and_absent_without_set_middleware():
    app = loopback_app()
    app.handler("timeout", raising(LlmTimeoutError("slow")))
    with serving(app) as port:
        assert post(port, "/api/timeout")[0] == 400


def test_slow_python_handlers_do_not_starve_other_routes():
    # More slow handlers in flight than the runtime has workers: the health route must
    # still answer at once, because Python handlers run beside the runtime's workers.
    app = loopback_app()
    release = threading.Event()
    entered = []

    def slow(inputs):
        entered.append(1)
        release.wait(60)

    app.handler("slow", slow)
    n = (os.cpu_count() or 2) + 2
    with serving(app) as port:
        callers = [threading.Thread(target=post, args=(port, "/api/slow", {}, 90)) for _ in range(n)]
        for c in callers:
            c.start()
        try:
            deadline = time.monotonic() + 30
            while len(entered) < n and time.monotonic() < deadline:
                time.sleep(0.01)
            assert len(entered) == n, "the slow handlers were not all running at once"
            # Answered while every slow handler still waits: a starved route would only be
            # answered once they are released (the time-out is only a guard).
            status, _ = get(port, "/health", timeout=30)
        finally:
            release.set()
            for c in callers:
                c.join(30)
        assert status == 200


def test_handler_may_run_a_workflow_through_the_blocking_bridge():
    import verided
    registry = verided.NodeRegistry()
    b = verided.WorkflowBuilder()
    b.add_node("NoOpNode", "n0")
    workflow = b.build(registry)
    runtime = verided.Runtime(registry)
    app = loopback_app()
    app.handler("run", lambda i: runtime.execute(workflow, {"data": i["x"]})["results"]["n0"])
    with serving(app) as port:
        status, _, raw = post(port, "/api/run", {"x": [1, 2]})
        assert status == 200 and json.loads(raw) == {"data": [1, 2]}


def test_start_shutdown_and_second_start():
    app = loopback_app()
    app.shutdown()  # nothing running: a no-op
    app.handler("ping", lambda i: "pong")
    port = app.config.port
    t = StartThread(app)
    t.start()
    assert wait_listening(port, t)
    with pytest.raises(RuntimeError, match="has already been called; this Velder instance is consumed"):
        app.start()
    assert post(port, "/api/ping")[2] == b'"pong"'  # the first server keeps serving
    app.shutdown()
    t.join(30)
    assert t.returned and t.error is None
    app.shutdown()
    app.shutdown()
    with pytest.raises(OSError):
        socket.create_connection(("127.0.0.1", port), timeout=1).close()


def test_port_in_use_fails_the_start():
    app = loopback_app()
    with socket.socket() as s:
        s.bind(("127.0.0.1", app.config.port))
        s.listen()
        with pytest.raises(RuntimeError, match=r"^server start failed: "):
            app.start()
    assert repr(app) == "Velder(<consumed by start()>)"


# ---- the lifespan shutdown callback

def test_lifespan_callback_time_out():
    app = loopback_app()
    finished = threading.Event()
    gate = threading.Event()

    def slow():
        gate.wait(60)
        finished.set()

    app._set_lifespan_shutdown(slow, 1)
    port = app.config.port
    t = StartThread(app)
    t.start()
    assert wait_listening(port, t)
    t0 = time.monotonic()
    app.shutdown()
    t.join(30)
    elapsed = time.monotonic() - t0
    assert isinstance(t.error, TimeoutError)
    assert str(t.error) == "lifespan shutdown callback exceeded graceful_shutdown_timeout_secs=1"
    assert elapsed >= 0.9
    assert not finished.is_set()  # the shutdown did not wait for the callback, which runs on, detached
    gate.set()
    assert finished.wait(5)


def test_lifespan_callback_raising_after_a_clean_stop_is_only_logged():
    app = loopback_app()
    calls = []

    def failing():
        calls.append(threading.current_thread().name)
        raise ValueError("cleanup failed")

    app._set_lifespan_shutdown(failing, 5)
    with serving(app):
        pass
    assert len(calls) == 1


@pytest.mark.parametrize("cause_type", [ValueError, TimeoutError])
def test_failed_start_chains_the_lifespan_outcome(cause_type):
    done = threading.Event()

    def callback():
        try:
            if cause_type is ValueError:
                raise ValueError("cb")
            time.sleep(1.0)
        finally:
            done.set()

    app = loopback_app()
    app._set_lifespan_shutdown(callback, 0 if cause_type is TimeoutError else 5)
    with socket.socket() as s:
        s.bind(("127.0.0.1", app.config.port))
        s.listen()
        with pytest.raises(RuntimeError, match=r"^server start failed: ") as info:
            app.start()
    assert isinstance(info.value.__cause__, cause_type)
    assert done.wait(5)  # the detached callback thread ends before the test does


# ---- the console interrupt

CHILD = textwrap.dedent("""
    import signal, sys, time
    from verided._verided import Velder, VelderConfig
    app = Velder(VelderConfig(host="127.0.0.1", port=int(sys.argv[1])))
    app.handler("ping", lambda i: "pong")
    before = signal.getsignal(signal.SIGINT)
    print("ready", flush=True)
    app.start()
    print("returned", signal.getsignal(signal.SIGINT) is before, flush=True)
    try:
        signal.raise_signal(signal.SIGINT)
        time.sleep(0.5)
        print("interrupt lost", flush=True)
    except KeyboardInterrupt:
        print("KeyboardInterrupt", flush=True)
""")


def test_console_interrupt_stops_start_and_restores_the_handler():
    port = free_port()
    child = subprocess.Popen([sys.executable, "-c", CHILD, str(port)], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=dict(os.environ))
    try:
        assert child.stdout.readline().strip() == "ready"
        end = time.monotonic() + 10
        while time.monotonic() < end:
            try:
                assert post(port, "/api/ping")[2] == b'"pong"'
                break
            except OSError:
                time.sleep(0.05)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=30)
    finally:
        if child.poll() is None:
            child.kill()
    assert child.returncode == 0, err
    assert out.split() == ["returned", "True", "KeyboardInterrupt"]
