"""A2AClient against real loopback servers: the project's own agent-to-agent service (served
by the test module) and scripted http.server agents for redirects, statuses and error
details. Private-network refusals are checked against 127.0.0.1 without the opt-in."""

import asyncio
import contextlib
import json
import threading

import pytest

import _a2atest
from verided._verided import (
    A2AClient,
    A2ADisclosureMetadataError,
    A2ATransportError,
    A2AValidationError,
    RequiredFieldDisclosureError,
    RequiredFieldUnavailableReason,
)

from a2a_fakes import rpc_error, rpc_result, scripted_agent

RPC = "/agents/a1/rpc"
DISCLOSURE = "https://errors.verided.dev/errors/required-field-disclosure/"
ERROR_INFO = {"@type": "type.googleapis.com/google.rpc.ErrorInfo", "domain": "a2a-protocol.org"}


@contextlib.contextmanager
def native_agent(**settings):
    settings.setdefault("authenticated", False)
    port = _a2atest.start(**settings)
    try:
        yield f"http://127.0.0.1:{port}"
    finally:
        assert _a2atest.stop(port)


def loopback(base, **kw):
    return A2AClient(base, allow_private_network_transport=True, **kw)


def message(text="hello", message_id="m-1"):
    return {"messageId": message_id, "role": "ROLE_USER", "parts": [{"text": text}]}


# ---- construction ----


@pytest.mark.parametrize(
    "base, start",
    [
        ("agent.example/a2a", "base URL is not a valid absolute URL: "),
        ("ftp://agent.example/", "base URL scheme must be http or https, got 'ftp'"),
    ],
)
def test_bad_base_urls_are_validation_errors(base, start):
    with pytest.raises(A2AValidationError) as caught:
        A2AClient(base)
    e = caught.value
    assert str(e).startswith(start)
    assert (e.code, e.reason, e.violations) == (-32602, "INVALID_PARAMS", [])
    assert not hasattr(e, "failure_kind")


def test_card_url_is_origin_rooted_and_keeps_user_info_and_port():
    client = A2AClient("HTTPS://u:p@agent.example:8443/a2a/v1?x=1#frag")
    assert client.agent_card_url == "https://u:p@agent.example:8443/.well-known/agent-card.json"


@pytest.mark.parametrize(
    "kwargs",
    [
        {"extensions": "urn:one"},
        {"allow_private_card_endpoints": 1},
        {"allow_private_network_transport": None},
        {"credential": 5},
    ],
)
def test_argument_types_are_refused(kwargs):
    with pytest.raises(TypeError):
        A2AClient("https://agent.example/", **kwargs)


def test_signature_is_introspectable():
    import inspect

    assert str(inspect.signature(A2AClient)) == (
        "(base_url, *, credential=None, extensions=None, allow_private_card_endpoints=False, "
        "allow_private_network_transport=False, timeout_secs=None)"
    )


# ---- calls against the project's own service ----


def test_card_endpoint_send_get_list_cancel_round_trip():
    with native_agent() as base:
        client = loopback(base, allow_private_card_endpoints=True)
        card = client.fetch_agent_card()
        assert card["name"] == "tester"
        assert "provider" not in card
        endpoint = f"{base}{RPC}"
        created = client.send_message(endpoint, message("task:t-1"))
        task_id = created["id"]
        got = client.get_task(endpoint, task_id)
        assert got["id"] == task_id and got["status"]["state"].startswith("TASK_STATE_")
        listed = client.list_tasks(endpoint)
        assert [t["id"] for t in listed["tasks"]] == [task_id]
        assert client.list_tasks(endpoint, None) == listed
        with pytest.raises(A2AValidationError) as missing:
            client.get_task(endpoint, "no-such-task")
        e = missing.value
        assert (e.code, e.reason, e.violations) == (-32001, "TASK_NOT_FOUND", [])
        assert not hasattr(e, "failure_kind") and not hasattr(e, "disclosure_reason")
        # `call` hands over the raw 1.0 answer; `send_message` the record inside it.
        echoed = client.call(endpoint, "SendMessage", {"message": message("plain")})
        assert list(echoed) == ["message"] and echoed["message"]["role"] == "ROLE_AGENT"
        assert client.send_message(endpoint, message("plain"))["parts"] == echoed["message"]["parts"]


def test_requests_carry_headers_ids_and_params_as_given():
    with scripted_agent(rpc_result({})) as (base, seen):
        client = loopback(base, credential="Bearer abc", extensions=["urn:a", "urn:b"])
        client.list_tasks(f"{base}/rpc")
        client.call(f"{base}/rpc", "GetExtendedAgentCard", None)
        (_, _, h1, b1), (_, _, _, b2) = seen.requests
        assert h1["a2a-version"] == "1.0"
        assert h1["content-type"] == "application/json"
        assert h1["a2a-extensions"] == "urn:a, urn:b"
        assert h1["authorization"] == "Bearer abc"
        first, second = json.loads(b1), json.loads(b2)
        assert first["method"] == "ListTasks" and first["params"] == {}
        assert "params" in second and second["params"] is None
        assert first["id"].startswith("verided-a2a-") and first["id"] != second["id"]


@pytest.mark.parametrize("method", ["message/send", "sendmessage", "Bogus"])
def test_unknown_method_names_are_refused_before_sending(method):
    with scripted_agent(rpc_result({})) as (base, seen):
        with pytest.raises(ValueError, match="is not an A2A v1.0 method name; v1.0 uses PascalCase") as caught:
            loopback(base).call(f"{base}/rpc", method, {})
        assert not isinstance(caught.value, A2AValidationError)
        assert seen.requests == []


def test_streaming_methods_are_refused_without_sending():
    with scripted_agent(rpc_result({})) as (base, seen):
        with pytest.raises(A2AValidationError) as caught:
            loopback(base).call(f"{base}/rpc", "SubscribeToTask", {"id": "t"})
        assert caught.value.code == -32004
        assert seen.requests == []


def test_invalid_message_is_refused_locally():
    with scripted_agent(rpc_result({})) as (base, seen):
        client = loopback(base)
        with pytest.raises(A2AValidationError) as caught:
            client.send_message(f"{base}/rpc", {"role": "ROLE_USER", "parts": [{"text": "x"}]})
        assert ("message.messageId", "required field is missing") in caught.value.violations
        from verided._verided import A2AMessage, A2APart

        with pytest.raises(TypeError):
            client.send_message(f"{base}/rpc", A2AMessage("m", "ROLE_USER", [A2APart.text("x")]))
        assert seen.requests == []


# ---- remote errors ----


@pytest.mark.parametrize(
    "code, data, cls, attrs",
    [
        (-32603, [ERROR_INFO | {"reason": "INTERNAL_ERROR"}, {"@type": DISCLOSURE + "v1", "reason": "NULL_VALUE"}],
         RequiredFieldDisclosureError, {"code": -32603, "reason": "INTERNAL_ERROR"}),
        (-32602, [{"@type": DISCLOSURE + "v1", "reason": "NULL_VALUE"}],
         A2ADisclosureMetadataError, {"code": -32602, "reason": "INVALID_PARAMS"}),
        (-32603, [{"@type": DISCLOSURE + "v1", "reason": "null_value"}], A2ADisclosureMetadataError, {}),
        (-32603, [{"@type": DISCLOSURE + "v1", "reason": "NULL_VALUE", "extra": 1}], A2ADisclosureMetadataError, {}),
        (-32603, [{"@type": DISCLOSURE + "v1", "reason": "NULL_VALUE"}] * 2, A2ADisclosureMetadataError, {}),
        (-32603, [{"@type": DISCLOSURE + "v2", "reason": "NULL_VALUE"}], A2ADisclosureMetadataError, {}),
        (-32603, [{"@type": "https://types.verided.dev/a2a-client/a2a-client-failure/v1", "kind": "TIMED_OUT"}],
         A2AValidationError, {"code": -32603}),
    ],
)
def test_remote_error_details_choose_the_exception(code, data, cls, attrs):
    with scripted_agent(rpc_error(code, "remote text", data)) as (base, _):
        with pytest.raises(A2AValidationError) as caught:
            loopback(base).get_task(f"{base}/rpc", "t")
    e = caught.value
    assert type(e) is cls
    for name, value in attrs.items():
        assert getattr(e, name) == value
    assert e.violations == []
    if cls is RequiredFieldDisclosureError:
        assert str(e) == "Required field disclosure refused"
        assert e.disclosure_reason is RequiredFieldUnavailableReason.NullValue
    elif cls is A2ADisclosureMetadataError:
        assert str(e) == "Disclosure refusal metadata could not be determined"
        assert e.disclosure_reason is None
    else:
        # a remote agent cannot pose as this client's transport
        assert not hasattr(e, "failure_kind")


# ---- transport ----


def test_private_addresses_are_refused_without_the_opt_in():
    with scripted_agent(rpc_result({})) as (base, seen):
        client = A2AClient(base)
        for call in (client.fetch_agent_card, lambda: client.get_task(f"{base}/rpc", "t")):
            with pytest.raises(A2ATransportError) as caught:
                call()
            e = caught.value
            assert e.failure_kind == "POLICY_DENIED"
            assert (e.code, e.reason, e.violations) == (-32603, "INTERNAL_ERROR", [])
            assert isinstance(e, A2AValidationError) and isinstance(e, ValueError)
        with pytest.raises(ValueError, match="internal address") as raw:
            client.fetch_raw(f"{base}/x")
        assert not isinstance(raw.value, A2AValidationError)
        assert seen.requests == []


def test_connection_refused_is_a_connection_failure():
    from velder_support import free_port

    client = loopback("http://127.0.0.1:1/")
    with pytest.raises(A2ATransportError) as caught:
        client.get_task(f"http://127.0.0.1:{free_port()}/rpc", "t")
    assert caught.value.failure_kind == "CONNECTION_FAILED"
    assert str(caught.value).startswith("POST http://127.0.0.1:")


def test_each_exchange_is_bounded_by_the_configured_time_out():
    import concurrent.futures

    import verided.a2a
    from support.silent_server import silent_server

    assert verided.a2a.Client is A2AClient
    pool = concurrent.futures.ThreadPoolExecutor(1)
    try:
        with silent_server() as port:
            base = f"http://127.0.0.1:{port}"
            client = loopback(base, allow_private_card_endpoints=True, timeout_secs=0.2)
            calls = [client.fetch_agent_card, lambda: client.get_task(f"{base}/rpc", "t"),
                     lambda: client.fetch_raw(f"{base}/x")]
            for call in calls:
                with pytest.raises((A2ATransportError, ValueError)) as caught:
                    pool.submit(call).result(60)  # the outer limit only catches a hang
                if isinstance(caught.value, A2ATransportError):
                    assert caught.value.failure_kind == "TIMED_OUT"
                else:  # fetch_raw reports the failure's text
                    assert "timed out" in str(caught.value)
    finally:
        pool.shutdown(wait=False)  # a hung call must fail the test, not hold it
    for bad in (0, -1.0, -0.0, float("nan"), float("inf"), True):
        with pytest.raises(ValueError, match="^timeout_secs must be a "):
            loopback("http://127.0.0.1:1/", timeout_secs=bad)
    with pytest.raises(TypeError):
        loopback("http://127.0.0.1:1/", timeout_secs="1")
    for fine in (None, 1, 2.5, 1e308, 2**64):  # None: the 30 s default; a huge one saturates
        loopback("http://127.0.0.1:1/", timeout_secs=fine)


def test_fetch_raw_statuses_redirects_and_methods():
    def reply(method, path, headers, body):
        if path == "/moved":
            return 302, {"location": "http://u:secret@elsewhere.example/"}, ""
        return 404, {}, f"{method} not here"

    with scripted_agent(reply) as (base, seen):
        client = loopback(base)
        assert client.fetch_raw(f"{base}/x") == {"status": 404, "body": "GET not here"}
        assert client.fetch_raw(f"{base}/x", "post") == {"status": 404, "body": "POST not here"}
        assert seen.requests[-1][3] == ""
        with pytest.raises(ValueError, match="redirect") as moved:
            client.fetch_raw(f"{base}/moved")
        assert "secret" not in str(moved.value)
        assert [r[1] for r in seen.requests].count("/moved") == 1
        for method, shown in (("put", "PUT"), ("", "")):
            with pytest.raises(ValueError) as bad:
                client.fetch_raw(f"{base}/x", method)
            assert str(bad.value) == f"unsupported HTTP method '{shown}'; the A2A JSON-RPC binding uses GET and POST"


# ---- endpoint choice ----


def card(*interfaces, **extra):
    out = {
        "name": "a",
        "description": "d",
        "version": "1",
        "supportedInterfaces": [
            {"url": url, "protocolBinding": binding, "protocolVersion": version} for binding, version, url in interfaces
        ],
        "capabilities": {},
        "defaultInputModes": ["text/plain"],
        "defaultOutputModes": ["text/plain"],
        "skills": [],
    }
    out.update(extra)
    return out


def test_rpc_endpoint_choice_and_refusals():
    client = A2AClient("https://agent.example/")
    assert client.rpc_endpoint(card(("GRPC", "1.0", "https://g/"), ("JSONRPC", "0.3", "https://old/"),
                                    ("JSONRPC", "1.0", "https://new/"))) == "https://new/"
    with pytest.raises(A2AValidationError, match=r"bindings present: GRPC, HTTP\+JSON\)") as none:
        client.rpc_endpoint(card(("GRPC", "1.0", "x"), ("HTTP+JSON", "1.0", "y")))
    assert none.value.code == -32004
    with pytest.raises(A2ATransportError) as private:
        client.rpc_endpoint(card(("JSONRPC", "1.0", "http://10.0.0.5/rpc")))
    assert private.value.failure_kind == "POLICY_DENIED" and private.value.code == -32006
    assert A2AClient("https://a.example/", allow_private_card_endpoints=True).rpc_endpoint(
        card(("JSONRPC", "1.0", "http://10.0.0.5/rpc"))) == "http://10.0.0.5/rpc"
    broken = card(("JSONRPC", "1.0", "https://x/"))
    del broken["capabilities"]
    with pytest.raises(ValueError, match="^not a valid AgentCard: .*capabilities") as invalid:
        client.rpc_endpoint(broken)
    assert not isinstance(invalid.value, A2AValidationError)


# ---- the blocking bridge ----


def test_calls_release_the_lock_and_work_inside_an_event_loop():
    release = threading.Event()
    progressed = []

    def reply(method, path, headers, body):
        release.wait(10)
        return rpc_result({"tasks": []})(method, path, headers, body)

    with scripted_agent(reply) as (base, _):
        client = loopback(base)
        results = []
        caller = threading.Thread(target=lambda: results.append(client.list_tasks(f"{base}/rpc")))
        caller.start()
        # This thread runs Python while the call waits on the agent.
        progressed.append(sum(range(1000)))
        release.set()
        caller.join(20)
        assert results == [{"tasks": []}] and progressed

        async def inside_loop():
            return client.list_tasks(f"{base}/rpc")

        assert asyncio.run(inside_loop()) == {"tasks": []}
