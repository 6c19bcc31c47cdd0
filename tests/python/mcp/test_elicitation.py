"""The elicitation system from Python: requests through a Python send callable answered
from inside the callback, the schema check, cancellation, rebinding failing the pending
request, time-outs leaving nothing pending, and the binding to the creating thread."""

import gc
import json
import re
import sys
import threading

import pytest

from verided._verided import (ElicitationCancelledError, ElicitationSchemaValidationError, ElicitationSystem,
                              ElicitationTimeoutError, ElicitationTransportReboundError)

UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


class Responder:
    """A send callable that records each request text and then runs `act(system, id)`."""

    def __init__(self, act=None):
        self.texts = []
        self.act = act
        self.system = None
        self.seen_pending = []

    def __call__(self, text):
        self.texts.append(text)
        request_id = json.loads(text)["params"]["requestId"]
        self.seen_pending.append(self.system.pending_count())
        if self.act is not None:
            return self.act(self.system, request_id)
        return None


def system_with(act=None):
    responder = Responder(act)
    system = ElicitationSystem(responder)
    responder.system = system
    return system, responder


def test_exceptions_have_their_bases():
    assert issubclass(ElicitationTimeoutError, TimeoutError)
    assert issubclass(ElicitationSchemaValidationError, ValueError)
    assert issubclass(ElicitationCancelledError, RuntimeError)
    assert issubclass(ElicitationTransportReboundError, RuntimeError)


def test_without_transport():
    system = ElicitationSystem()
    assert system.cancel_request.__text_signature__ == '($self, request_id, reason="cancelled")'
    assert (system.is_transport_bound(), system.pending_count()) == (False, 0)
    with pytest.raises(RuntimeError, match="^MCP transport error: no elicitation transport bound$"):
        system.request_input("x")
    for bad in (42, None):
        with pytest.raises(ValueError, match="^send callback must be callable$"):
            system.bind_transport(bad)
    with pytest.raises(ValueError, match="^send callback must be callable$"):
        ElicitationSystem(42)


def test_request_text_and_time_out_leave_nothing_pending():
    system, responder = system_with()
    with pytest.raises(ElicitationTimeoutError) as raised:
        system.request_input("What's your name?", {"type": "object", "required": []}, 0.01)
    [text] = responder.texts
    assert text.startswith('{"jsonrpc":"2.0","method":"elicitation/create","params":{"prompt":"What\'s your name?",'
                           '"requestId":"')
    message = json.loads(text)
    assert list(message) == ["jsonrpc", "method", "params", "id"]
    assert list(message["params"]) == ["prompt", "requestId", "schema"]
    assert list(message["params"]["schema"]) == ["required", "type"]
    request_id = message["id"]
    assert request_id == message["params"]["requestId"] and UUID.match(request_id)
    assert str(raised.value) == "elicitation timed out (request_id=%s)" % request_id
    assert system.pending_count() == 0 and responder.seen_pending == [1]
    assert system.provide_input(request_id, {"late": True}) is False
    assert system.cancel_request(request_id) is False
    with pytest.raises(ElicitationTimeoutError):
        system.request_input("p", timeout_secs=-1)
    assert list(json.loads(responder.texts[-1])["params"]) == ["prompt", "requestId"]


def test_answer_from_inside_the_callback():
    system, _ = system_with(lambda s, rid: s.provide_input(rid, {"name": "Ada", "n": [1, 2.5]}))
    assert system.request_input("who?", {"type": "object", "required": ["name"]}, timeout_secs=0) == {
        "n": [1, 2.5], "name": "Ada"}
    assert system.pending_count() == 0


@pytest.mark.parametrize("schema, answer, reason", [
    ({"type": "object", "required": ["name"]}, {}, "missing required field 'name'"),
    ({"type": "integer"}, 5.0, "type mismatch: schema requires 'integer', got 'number'"),
    ({"type": "integer"}, True, "type mismatch: schema requires 'integer', got 'boolean'"),
    ({"required": []}, "text", "required fields declared but value is not an object"),
])
def test_schema_refusals(schema, answer, reason):
    ids = []

    def answer_with(s, rid):
        ids.append(rid)
        s.provide_input(rid, answer)

    system, _ = system_with(answer_with)
    with pytest.raises(ElicitationSchemaValidationError) as raised:
        system.request_input("p", schema, 5)
    assert str(raised.value) == "schema validation failed (request_id=%s): %s" % (ids[0], reason)


@pytest.mark.parametrize("schema, answer", [({"type": "integer"}, 5), (True, "anything"), ({"type": 3}, None)])
def test_schema_acceptance(schema, answer):
    system, _ = system_with(lambda s, rid: s.provide_input(rid, answer))
    assert system.request_input("p", schema, 5) == answer


@pytest.mark.parametrize("reason, kwargs", [("cancelled", {}), ("user left", {"reason": "user left"})])
def test_cancel_from_the_callback(reason, kwargs):
    ids = []

    def cancel(s, rid):
        ids.append(rid)
        assert s.cancel_request(rid, **kwargs) is True

    system, _ = system_with(cancel)
    with pytest.raises(ElicitationCancelledError) as raised:
        system.request_input("p", None, 5)
    assert str(raised.value) == "elicitation cancelled (request_id=%s): %s" % (ids[0], reason)


@pytest.mark.parametrize("rebind", [lambda s: s.bind_transport(print), lambda s: s.unbind_transport()])
def test_rebinding_fails_the_pending_request(rebind):
    system, _ = system_with(lambda s, rid: rebind(s))
    with pytest.raises(ElicitationTransportReboundError,
                       match=r"^elicitation transport rebound; 1 pending request\(s\) failed$"):
        system.request_input("p", None, 5)
    assert system.pending_count() == 0


def test_send_failure_and_argument_errors():
    def boom(s, rid):
        raise ValueError("boom")

    system, _ = system_with(boom)
    with pytest.raises(RuntimeError, match="^MCP transport error: python send callback: ValueError: boom$"):
        system.request_input("p", None, 5)
    assert system.pending_count() == 0
    with pytest.raises(ValueError, match=r"^timeout_secs must be a finite, non-negative duration value representable "
                                         r"as a Duration \(got NaN\)$"):
        system.request_input("p", None, float("nan"))
    with pytest.raises(ValueError, match=r"\(got inf\)$"):
        system.request_input("p", None, float("inf"))
    with pytest.raises(TypeError):
        system.request_input("p", None, None)
    with pytest.raises(ValueError, match="^not JSON-serializable: "):
        system.request_input("p", {"x": float("nan")})
    with pytest.raises(TypeError, match="which JSON cannot carry"):
        system.provide_input("id", {1, 2})
    with pytest.raises(TypeError):
        system.cancel_request("id", None)


def test_bound_to_its_creating_thread():
    system = ElicitationSystem()
    raised = []

    def use():
        try:
            system.pending_count()
        except BaseException as error:  # noqa: BLE001 - the panic exception is a BaseException
            raised.append(error)

    worker = threading.Thread(target=use)
    worker.start()
    worker.join()
    assert len(raised) == 1 and "PyElicitationSystem is unsendable, but sent to another thread" in str(raised[0])
    assert system.pending_count() == 0

    seen = []
    old_hook = sys.unraisablehook
    sys.unraisablehook = lambda report: seen.append(str(report.exc_value))
    try:
        holder = [ElicitationSystem(print)]
        worker = threading.Thread(target=holder.clear)
        worker.start()
        worker.join()
        gc.collect()
    finally:
        sys.unraisablehook = old_hook
    assert seen == ["PyElicitationSystem is unsendable, but is being dropped on another thread"]
