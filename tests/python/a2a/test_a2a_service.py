"""A2AService built in Python, mounted on the server and called over loopback with httpx and
with A2AClient: the handler's message and read-only context, refused results and callbacks
turned into fixed protocol errors, construction checks, and caller isolation."""

import contextlib
import json

import httpx
import pytest

from verided._verided import (
    A2AClient,
    A2AMessage,
    A2APart,
    A2AService,
    A2ATask,
    A2AValidationError,
    RequiredFieldDisclosureError,
    RequiredFieldUnavailableError,
    RequiredFieldUnavailableReason,
    Velder,
    VelderConfig,
)
from velder_support import free_port, serving

RPC = "/agents/py/rpc"


def echo(message, context):
    return A2AMessage("reply-" + message.message_id, "ROLE_AGENT", [A2APart.text("echo")])


@contextlib.contextmanager
def hosted(handler=echo, **kw):
    port = free_port()
    service = A2AService("py agent", "a Python agent", f"http://127.0.0.1:{port}{RPC}", handler, **kw)
    app = Velder(VelderConfig(host="127.0.0.1", port=port, a2a_allow_absent_origin=True))
    app.set_a2a_service(service)
    with serving(app):
        with httpx.Client(base_url=f"http://127.0.0.1:{port}", timeout=10) as client:
            yield client, service


def rpc(client, method, params, caller=None, rpc_id=1):
    headers = {"content-type": "application/json", "A2A-Version": "1.0"}
    if caller:
        headers["Authorization"] = caller
    answer = client.post(RPC, content=json.dumps({"jsonrpc": "2.0", "id": rpc_id, "method": method,
                                                  "params": params}), headers=headers)
    assert answer.status_code == 200, answer.text
    return answer.json()


def send(client, text="hi", caller=None, message_id="m1"):
    msg = {"messageId": message_id, "role": "ROLE_USER", "parts": [{"text": text}]}
    return rpc(client, "SendMessage", {"message": msg}, caller)


def test_handler_gets_the_message_and_a_read_only_context():
    seen = []

    def handler(message, context):
        seen.append((message, dict(context)))
        with pytest.raises(TypeError):
            context["task_id"] = "x"
        return echo(message, context)

    with hosted(handler) as (client, service):
        card = client.get("/.well-known/agent-card.json").json()
        assert card["name"] == "py agent" and card["skills"][0]["tags"] == ["py agent"]
        answer = send(client)
        assert "error" not in answer and "reply-m1" in json.dumps(answer["result"])
    message, context = seen[0]
    assert isinstance(message, A2AMessage) and message.message_id == "m1"
    assert list(context) == ["task_id", "context_id", "extensions", "blocking", "accepted_output_modes", "principal"]
    assert context["principal"] is None and isinstance(context["extensions"], tuple)
    assert (service.auth_enforced, service.authentication, service.authorization_policy) == (
        False, "UNENFORCED", "DENY_ALL")


async def async_result(message, context):
    return None


def coroutine_returner(message, context):
    return async_result(message, context)


@pytest.mark.parametrize(
    "handler",
    [
        lambda m, c: {"not": "a record"},
        lambda m, c: None,
        coroutine_returner,
        lambda m, c: 1 / 0,
    ],
)
def test_unsupported_results_and_raising_handlers_are_fixed_errors(handler):
    with hosted(handler) as (client, _):
        error = send(client)["error"]
    assert error["code"] == -32603
    assert error["message"] == "A2A Python handler failed or returned an unsupported result"
    assert "division" not in json.dumps(error)


def test_disclosure_refusal_reaches_the_python_client_typed():
    def typed(message, context):
        e = RequiredFieldUnavailableError("nope")
        e.reason = RequiredFieldUnavailableReason.ClearanceAbsent
        raise e

    with hosted(typed) as (client, _):
        base = str(client.base_url)
        a2a = A2AClient(base, allow_private_network_transport=True)
        with pytest.raises(RequiredFieldDisclosureError) as caught:
            a2a.send_message(base + RPC, {"messageId": "m", "role": "ROLE_USER", "parts": [{"text": "x"}]})
        assert caught.value.disclosure_reason is RequiredFieldUnavailableReason.ClearanceAbsent
        assert str(caught.value) == "Required field disclosure refused"

    def untyped(message, context):
        raise RequiredFieldUnavailableError("no typed reason")

    with hosted(untyped) as (client, _):
        error = send(client)["error"]
    assert error["message"] == "A2A Python handler failed or returned an unsupported result"
    assert "disclosure" not in json.dumps(error)


def authenticate(credential):
    if credential is None or not credential.startswith("Bearer "):
        raise PermissionError("no")
    subject = credential[len("Bearer "):]
    return {"subject": subject, "scopes": ["b", "a", "b"]}


def task_handler(message, context):
    return A2ATask.from_dict({"id": "task-" + message.message_id, "contextId": context["context_id"],
                              "status": {"state": "TASK_STATE_COMPLETED"}})


def test_callers_do_not_see_each_others_tasks():
    principals = []

    def handler(message, context):
        principals.append(dict(context["principal"]))
        return task_handler(message, context)

    with hosted(handler, authenticator=authenticate, policy="allow_authenticated") as (client, service):
        assert (service.authentication, service.authorization_policy) == ("ENFORCED", "ALLOW_AUTHENTICATED")
        created = send(client, caller="Bearer alice")["result"]
        task_id = created["task"]["id"]
        assert rpc(client, "GetTask", {"id": task_id}, "Bearer alice")["result"]["id"] == task_id
        other = rpc(client, "GetTask", {"id": task_id}, "Bearer bob")["error"]
        missing = rpc(client, "GetTask", {"id": "never-made"}, "Bearer bob")["error"]
        assert other["code"] == missing["code"] == -32001
        assert other["message"] == missing["message"].replace("never-made", task_id)
        refused = send(client, caller="Basic x")["error"]
        assert refused["message"] == "A2A credentials were not authenticated"
    assert principals == [{"subject": "alice", "scopes": ("a", "b"), "tenant": None}]


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        (("n", "d", "ftp://x/rpc", echo), {}, "name must be nonempty; base_url must be HTTP(S) without credentials, "
                                              "query or fragment"),
        (("n", "d", "http://u@x/rpc", echo), {}, "name must be nonempty"),
        (("n", "d", "http://x/rpc?", echo), {}, "name must be nonempty"),
        (("n", "d", "http://x/rpc#", echo), {}, "name must be nonempty"),
        ((" ", "d", "http://x/rpc", echo), {}, "name must be nonempty"),
        (("n", "d", "rpc", echo), {}, "base_url must be an absolute HTTP(S) URL"),
        (("n", "d", "http://x/rpc", None), {}, "handler must be callable"),
        (("n", "d", "http://x/rpc", async_result), {}, "handler must be a synchronous `def`"),
        (("n", "d", "http://x/rpc", echo), {"skill_tags": []}, "skill_tags must contain at least one nonblank"),
        (("n", "d", "http://x/rpc", echo), {"skill_tags": ["a", " "]}, "skill_tags must contain"),
        (("n", "d", "http://x/rpc", echo), {"policy": "DENY_ALL"}, "policy requires an authenticator"),
        (("n", "d", "http://x/rpc", echo), {"policy": "bogus"}, "policy requires an authenticator"),
        (("n", "d", "http://x/rpc", echo), {"authenticator": authenticate, "policy": "bogus"},
         "'bogus' is not an A2A AuthorizationPolicy; expected one of [\"DENY_ALL\", \"REQUIRE_SCOPES\", "
         "\"ALLOW_AUTHENTICATED\"]"),
    ],
)
def test_construction_refusals(args, kwargs, message):
    with pytest.raises(ValueError) as caught:
        A2AService(*args, **kwargs)
    assert str(caught.value).startswith(message)


def test_construction_accepts_and_reports():
    s = A2AService(" n ", "", "https://x.example/rpc", coroutine_returner, authenticator=authenticate,
                   policy="require_scopes")
    assert (s.auth_enforced, s.authorization_policy) == (True, "REQUIRE_SCOPES")
    with pytest.raises(TypeError):
        A2AService("n", "d", "http://x/rpc", echo, skill_tags="tag")


def test_set_a2a_service_refuses_other_objects():
    app = Velder(VelderConfig(host="127.0.0.1", port=free_port()))
    with pytest.raises(TypeError):
        app.set_a2a_service(object())
