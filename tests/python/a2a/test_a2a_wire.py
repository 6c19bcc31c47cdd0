"""The agent-to-agent service served on 127.0.0.1 and driven with httpx: the card route,
the JSON-RPC envelope and its refusals, authorization, caller isolation and the methods.

The agent behind the service answers "task:<id>[:<state>]" with a new task and echoes any
other text; callers are "Bearer <subject>[@<tenant>] [scope ...]".
"""

import contextlib
import email.utils
import hashlib
import json

import httpx
import pytest

import _a2atest
from spelling_support import cases

CARD = "/.well-known/agent-card.json"
RPC = "/agents/a1/rpc"
JSON_HEADERS = {"content-type": "application/json", "A2A-Version": "1.0"}
ERROR_INFO = "type.googleapis.com/google.rpc.ErrorInfo"


@contextlib.contextmanager
def served(**settings):
    port = _a2atest.start(**settings)
    try:
        with httpx.Client(base_url=f"http://127.0.0.1:{port}", timeout=10) as client:
            yield Agent(client)
    finally:
        assert _a2atest.stop(port)


class Agent:
    def __init__(self, client):
        self.client = client

    def post(self, body, headers):
        answer = self.client.post(RPC, content=body, headers=headers)
        assert answer.status_code == 200, answer.text
        return answer.json()

    def call(self, method, params=None, caller=None, headers=None, rpc_id=1):
        envelope = {"jsonrpc": "2.0", "id": rpc_id, "method": method}
        if params is not None:
            envelope["params"] = params
        sent = dict(JSON_HEADERS, **(headers or {}))
        if caller is not None:
            sent["Authorization"] = caller
        return self.post(json.dumps(envelope), sent)

    def result(self, method, params=None, caller=None, **kw):
        answer = self.call(method, params, caller, **kw)
        assert "error" not in answer, answer
        return answer["result"]

    def refusal(self, method, params=None, caller=None, **kw):
        answer = self.call(method, params, caller, **kw)
        assert "result" not in answer, answer
        return answer["error"]

    def send(self, text, caller=None, task_id=None, **extra):
        message = {"messageId": "m1", "role": "ROLE_USER", "parts": [{"text": text}]}
        if task_id is not None:
            message["taskId"] = task_id
        return self.call("SendMessage", dict({"message": message}, **extra), caller)


def reason_of(error):
    return error["data"][0]["reason"]


def push_params(task_id, config_id="p1"):
    return {"config": {"taskId": task_id, "id": config_id, "url": "https://hooks.example.com/cb",
                       "token": "tok-SECRET"}}


# -- the card route ----------------------------------------------------------------------


def test_card_carries_cache_headers_and_answers_conditionals():
    with served() as agent:
        card = agent.client.get(CARD)
        assert card.status_code == 200
        assert card.headers["cache-control"] == "public, max-age=300"
        assert card.headers["content-type"] == "application/json"
        assert card.headers["etag"] == '"' + hashlib.sha256(card.content).hexdigest() + '"'
        assert email.utils.parsedate_to_datetime(card.headers["last-modified"]).tzname() == "UTC"
        body = card.json()
        assert list(body) == sorted(body)
        assert body["supportedInterfaces"][0]["url"] == "http://127.0.0.1" + RPC
        assert body["capabilities"] == {"extendedAgentCard": False, "pushNotifications": False, "streaming": False}

        etag = card.headers["etag"]
        for if_none_match, status in [(etag, 304), ("*", 304), ('"x", ' + etag, 304),
                                      (etag.strip('"'), 200), ("W/" + etag, 200), ('"other"', 200)]:
            answer = agent.client.get(CARD, headers={"If-None-Match": if_none_match})
            assert answer.status_code == status, if_none_match
            assert answer.headers["etag"] == etag
            assert "last-modified" in answer.headers
            assert (answer.content == b"") == (status == 304)


def test_card_follows_the_served_capabilities():
    with served(streaming=True, push=True, extended=True) as agent:
        card = agent.client.get(CARD).json()
        assert card["capabilities"] == {"extendedAgentCard": True, "pushNotifications": True, "streaming": True}
        assert agent.result("GetExtendedAgentCard", caller="Bearer a")["description"] == "the extended card"


# -- the envelope ------------------------------------------------------------------------


def refused(rpc_id, code, reason, message):
    return {"jsonrpc": "2.0", "id": rpc_id,
            "error": {"code": code, "message": message,
                      "data": [{"@type": ERROR_INFO, "domain": "a2a-protocol.org", "reason": reason}]}}


LIST = '{"jsonrpc":"2.0","id":1,"method":"ListTasks"}'
ENVELOPE_CASES = [
    ("not json", "1.0", "application/json", "{", refused(None, -32700, "PARSE_ERROR", "parse error")),
    ("content type before the envelope", None, "text/plain", '{"id":7}',
     refused(7, -32600, "INVALID_REQUEST", "Content-Type must be application/json, got 'text/plain'")),
    ("absent content type", "1.0", None, '{"id":"7"}',
     refused("7", -32600, "INVALID_REQUEST", "Content-Type must be application/json, got '(absent)'")),
    ("batch", "1.0", "Application/JSON; charset=utf-8", "[]",
     refused(None, -32600, "INVALID_REQUEST", "request body must be a JSON object")),
    ("no jsonrpc", "1.0", "application/json", "{}",
     refused(None, -32600, "INVALID_REQUEST", "jsonrpc member is required")),
    ("wrong jsonrpc", "1.0", "application/json", '{"jsonrpc":"2.0 ","id":1}',
     refused(1, -32600, "INVALID_REQUEST", 'jsonrpc must be "2.0", got "2.0 "')),
    ("notification", "1.0", "application/json", '{"jsonrpc":"2.0","method":"ListTasks"}',
     refused(None, -32600, "INVALID_REQUEST", "id member is required")),
    ("method not a string", "1.0", "application/json", '{"jsonrpc":"2.0","id":1,"method":3}',
     refused(1, -32600, "INVALID_REQUEST", "method member is required and must be a string")),
    ("unknown method before version", None, "application/json", '{"jsonrpc":"2.0","id":1,"method":"tasks/get"}',
     refused(1, -32601, "METHOD_NOT_FOUND", "'tasks/get' is not an A2A v1.0 method")),
    ("no version header", None, "application/json", LIST,
     refused(1, -32009, "VERSION_NOT_SUPPORTED", "A2A-Version 0.3 is not served by this interface; supported: 1.0")),
    ("later version", "1.1.5", "application/json", LIST,
     refused(1, -32009, "VERSION_NOT_SUPPORTED", "A2A-Version 1.1 is not served by this interface; supported: 1.0")),
    ("malformed version", "1", "application/json", LIST,
     refused(1, -32009, "VERSION_NOT_SUPPORTED", "malformed A2A-Version '1': minor is not a number")),
    ("not served", "1.0", "application/json", '{"jsonrpc":"2.0","id":1,"method":"SendStreamingMessage"}',
     refused(1, -32004, "UNSUPPORTED_OPERATION",
             "SendStreamingMessage is not supported by this agent at A2A-Version 1.0")),
]


def test_envelope_refusals_in_their_order_always_with_status_200():
    with served(authenticated=False) as agent:
        for name, version, content_type, body, expected in ENVELOPE_CASES:
            headers = {}
            if version is not None:
                headers["A2A-Version"] = version
            if content_type is not None:
                headers["content-type"] = content_type
            assert agent.post(body, headers) == expected, name


def test_ids_that_cannot_be_echoed_come_back_null_and_still_run():
    with served(authenticated=False) as agent:
        for raw, echoed in [("true", None), ("1.5", None), ("9223372036854775808", None), ("[1]", None),
                            ("-7", -7), ('"abc"', "abc")]:
            body = '{"jsonrpc":"2.0","method":"ListTasks","id":' + raw + "}"
            answer = agent.post(body, JSON_HEADERS)
            assert answer["id"] == echoed, raw
            assert answer["result"] == {"nextPageToken": "", "pageSize": 0, "tasks": [], "totalSize": 0}, raw


# -- who may call ------------------------------------------------------------------------


def test_policies_and_scopes_are_checked_before_params_are_read():
    cases = [
        ("deny_all", "Bearer alice", "SendMessage", 5, "caller 'alice' is not authorized for Send"),
        ("require_scopes", "Bearer r a2a:read", "GetTask", {"id": "x"}, "no task with id 'x'"),
        ("require_scopes", "Bearer r a2a:read", "ListTasks", None, "caller 'r' is not authorized for List"),
        ("require_scopes", "Bearer r A2A:READ", "GetTask", {"id": "x"}, "caller 'r' is not authorized for Read"),
        ("require_scopes", "Bearer c a2a:cancel", "CancelTask", 7, "params.id is required and must be a string"),
        ("allow_authenticated", "Basic x", "ListTasks", None, "A2A credentials were not authenticated"),
        ("allow_authenticated", None, "ListTasks", None, "A2A credentials were not authenticated"),
    ]
    for policy, caller, method, params, message in cases:
        with served(policy=policy) as agent:
            error = agent.refusal(method, params, caller)
            assert error["message"] == message, (policy, caller, method)
            assert "secret" not in json.dumps(error)


@pytest.mark.parametrize("name, spelt", [c for c in cases("a2a:cancel") if c.values[1].isascii()
                                          and not any(ch.isspace() for ch in c.values[1])])
def test_a_scope_grants_only_as_written(name, spelt):
    with served(policy="require_scopes") as agent:
        assert agent.refusal("CancelTask", {"id": "x"}, f"Bearer c {name}")["message"] == "no task with id 'x'"
        assert agent.refusal("CancelTask", {"id": "x"}, f"Bearer c {spelt}")["message"] == \
            "caller 'c' is not authorized for Cancel"


@pytest.mark.parametrize("name, spelt", cases("ListTasks"))
def test_a_method_is_named_only_as_written(name, spelt):
    with served(authenticated=False) as agent:
        error = agent.refusal(spelt)
        assert (error["code"], error["message"]) == (-32601, f"'{spelt}' is not an A2A v1.0 method")


CALLERS = ["Bearer alice", "Bearer alice@t1", "Bearer alice@", "Bearer bob"]


def probes(task_id):
    """What a caller other than the creator sees of the creator's task, exactly as if the
    task or configuration did not exist."""
    return [
        ("GetTask", {"id": task_id}, f"no task with id '{task_id}'"),
        ("CancelTask", {"id": task_id}, f"no task with id '{task_id}'"),
        ("SubscribeToTask", {"id": task_id}, "cannot subscribe: no such task"),
        ("CreateTaskPushNotificationConfig", push_params(task_id, "p2"), f"no task with id '{task_id}'"),
        ("GetTaskPushNotificationConfig", {"taskId": task_id, "id": "p1"},
         f"no push config 'p1' for task '{task_id}'"),
        ("ListTaskPushNotificationConfigs", {"taskId": task_id}, {"configs": [], "nextPageToken": ""}),
        ("DeleteTaskPushNotificationConfig", {"taskId": task_id, "id": "p1"}, {"removed": False}),
        ("ListTasks", None, {"nextPageToken": "", "pageSize": 0, "tasks": [], "totalSize": 0}),
    ]


def test_tasks_never_cross_principals():
    for creator in CALLERS:
        for other in CALLERS:
            if creator == other:
                continue
            with served(streaming=True, push=True) as agent:
                assert "result" in agent.send("task:t1", creator)
                agent.result("CreateTaskPushNotificationConfig", push_params("t1"), creator)
                missing = refused(1, -32001, "TASK_NOT_FOUND", "no task with id 'missing'")["error"]
                assert agent.refusal("GetTask", {"id": "missing"}, other) == missing
                for method, params, expected in probes("t1"):
                    answer = agent.call(method, params, other)
                    seen = answer["error"]["message"] if "error" in answer else answer["result"]
                    assert seen == expected, (creator, other, method)
                continued = agent.send("more", other, task_id="t1")
                assert continued["error"]["message"] == "no task with id 't1'", (creator, other)

                # The creator still reaches all of it, unchanged by the other's attempts.
                task = agent.result("GetTask", {"id": "t1"}, creator)
                assert task["status"]["state"] == "TASK_STATE_WORKING"
                assert len(task["history"]) == 1
                assert agent.result("ListTasks", None, creator)["totalSize"] == 1
                configs = agent.result("ListTaskPushNotificationConfigs", {"taskId": "t1"}, creator)["configs"]
                assert configs == [{"authenticationConfigured": False, "id": "p1", "taskId": "t1",
                                    "url": "https://hooks.example.com/cb"}]


def test_open_service_shares_every_task_between_callers():
    with served(authenticated=False) as agent:
        assert "result" in agent.send("task:t1", "Bearer alice")
        assert agent.result("GetTask", {"id": "t1"}, "Bearer bob")["id"] == "t1"
        assert agent.result("GetTask", {"id": "t1"})["id"] == "t1"
        assert agent.result("ListTasks", None, "Bearer carol")["totalSize"] == 1


# -- the methods -------------------------------------------------------------------------


def test_send_message_refusals_before_the_handler():
    with served(authenticated=False) as agent:
        bad = {"messageId": 5, "parts": [{"text": None}], "role": "x"}
        error = agent.refusal("SendMessage", {"message": bad})
        assert (error["code"], error["message"]) == (-32602, "3 field violations")
        assert [v["field"] for v in error["data"][1]["fieldViolations"]] == [
            "message.messageId", "message.parts[0].text", "message.role"]
        assert error["data"][1]["@type"] == "type.googleapis.com/google.rpc.BadRequest"

        missing = agent.refusal("SendMessage", {})
        assert missing["message"] == "params.message is required"
        assert missing["data"][1]["fieldViolations"] == [
            {"description": "required field is missing", "field": "params.message"}]

        message = {"messageId": "m1", "role": "ROLE_USER", "parts": [{"text": "hi"}]}
        extension = agent.refusal("SendMessage", {"message": message}, headers={"A2A-Extensions": "urn:x"})
        assert extension["message"] == 'unsupported extensions requested: ["urn:x"]'
        modes = agent.refusal("SendMessage", {"message": message,
                                              "configuration": {"acceptedOutputModes": ["application/json"]}})
        assert modes["code"] == -32005


def test_send_message_replies_contexts_and_continuation():
    with served(authenticated=False) as agent:
        # The 1.0 answer names its kind: {"message": ...} or {"task": ...}, nothing beside it.
        answer = agent.send("hi")["result"]
        assert list(answer) == ["message"]
        reply = answer["message"]
        assert reply["messageId"] == "reply"
        assert reply["parts"] == [{"text": "echo hi"}]
        assert reply["contextId"].startswith("ctx-")

        answer = agent.send("task:t1", configuration={"historyLength": 0})["result"]
        assert list(answer) == ["task"]
        task = answer["task"]
        assert "history" not in task
        context = task["contextId"]
        assert context != "ignored-by-the-service"

        wrong = {"messageId": "m2", "role": "ROLE_USER", "parts": [{"text": "next"}], "taskId": "t1",
                 "contextId": "other"}
        assert agent.refusal("SendMessage", {"message": wrong})["message"] == (
            f"contextId 'other' does not match task 't1', which belongs to context '{context}'")
        continued = agent.send("task:ignored:TASK_STATE_INPUT_REQUIRED", task_id="t1")["result"]["task"]
        assert (continued["id"], continued["status"]["state"], len(continued["history"])) == (
            "t1", "TASK_STATE_INPUT_REQUIRED", 2)
        assert agent.send("task:t1")["error"]["message"] == "task id already exists"

        assert agent.result("CancelTask", {"id": "t1"})["status"]["state"] == "TASK_STATE_CANCELED"
        assert agent.refusal("CancelTask", {"id": "t1"})["message"] == (
            "task 't1' is in terminal state Canceled and cannot be canceled")
        assert agent.send("more", task_id="t1")["error"]["message"] == (
            "task is terminal or store does not support atomic continuation")
        last = agent.result("GetTask", {"id": "t1", "historyLength": 1})["history"]
        assert [m["parts"] for m in last] == [[{"text": "task:ignored:TASK_STATE_INPUT_REQUIRED"}]]


def test_list_tasks_filters_and_pages():
    with served(authenticated=False) as agent:
        ids = [f"t{i}" for i in range(5)]
        for i, task_id in enumerate(ids):
            state = "TASK_STATE_COMPLETED" if i % 2 else "TASK_STATE_WORKING"
            assert "result" in agent.send(f"task:{task_id}:{state}")
        seen, token = [], ""
        while True:
            page = agent.result("ListTasks", {"pageSize": 2, "pageToken": token, "historyLength": 0})
            assert page["totalSize"] == 5 and page["pageSize"] == len(page["tasks"]) <= 2
            assert all("history" not in t for t in page["tasks"])
            seen += [t["id"] for t in page["tasks"]]
            token = page["nextPageToken"]
            if not token:
                break
        assert sorted(seen) == ids
        done = agent.result("ListTasks", {"status": "TASK_STATE_COMPLETED"})
        assert sorted(t["id"] for t in done["tasks"]) == ["t1", "t3"] and done["totalSize"] == 2
        assert agent.result("ListTasks", {"contextId": "nothing"})["totalSize"] == 0
        bad = agent.refusal("ListTasks", {"pageToken": "x"})
        assert (bad["code"], bad["message"]) == (-32602, "pageToken 'x' is not a valid cursor")


# A count the caller sets that is no count: read as "absent" it would answer the whole
# history, so each is refused as invalid params naming its field.
HOSTILE_COUNTS = [-1, -(2**63), -0.0, 2.5, 0.0, 1e308, 2**64, True, False, "2", [1], {"n": 1}]


@pytest.mark.parametrize("given", HOSTILE_COUNTS, ids=repr)
def test_counts_that_are_not_non_negative_integers_are_invalid_params(given):
    with served(authenticated=False) as agent:
        assert "result" in agent.send("task:t1")
        for method, params, field in [
            ("GetTask", {"id": "t1", "historyLength": given}, "params.historyLength"),
            ("ListTasks", {"historyLength": given}, "params.historyLength"),
            ("ListTasks", {"pageSize": given}, "params.pageSize"),
        ]:
            error = agent.refusal(method, params)
            assert (error["code"], error["message"]) == (-32602, f"{field} must be a non-negative integer"), method
        sent = agent.send("task:t2", configuration={"historyLength": given})
        assert (sent["error"]["code"], sent["error"]["message"]) == (
            -32602, "params.configuration.historyLength must be a non-negative integer")
        assert agent.refusal("GetTask", {"id": "t2"})["code"] == -32001, "a refused send stores no task"


def test_history_lengths_that_are_counts_trim_the_history():
    with served(authenticated=False) as agent:
        assert "result" in agent.send("task:t1:TASK_STATE_INPUT_REQUIRED")
        assert "result" in agent.send("task:ignored:TASK_STATE_INPUT_REQUIRED", task_id="t1")
        for given, kept in [(None, 2), (0, None), (1, 1), (2**64 - 1, 2)]:
            task = agent.result("GetTask", {"id": "t1", "historyLength": given})
            assert (len(task["history"]) if "history" in task else None) == kept, given
        sent = agent.send("task:t3", configuration={"historyLength": None})["result"]["task"]
        assert len(sent["history"]) == 1


def test_methods_answered_as_unsupported_when_not_served():
    with served() as agent:
        for method in ["SendStreamingMessage", "SubscribeToTask", "CreateTaskPushNotificationConfig",
                       "GetTaskPushNotificationConfig", "ListTaskPushNotificationConfigs",
                       "DeleteTaskPushNotificationConfig", "GetExtendedAgentCard"]:
            error = agent.refusal(method, {"id": "t1"}, "Bearer a")
            assert (error["code"], reason_of(error)) == (-32004, "UNSUPPORTED_OPERATION"), method
            assert error["message"] == f"{method} is not supported by this agent at A2A-Version 1.0"


def test_streaming_and_push_configurations_for_the_creator():
    with served(streaming=True, push=True) as agent:
        alice = "Bearer alice"
        event = agent.result("SendStreamingMessage",
                             {"message": {"messageId": "m1", "role": "ROLE_USER", "parts": [{"text": "task:t1"}]}},
                             alice)
        assert event["task"]["id"] == "t1"
        assert agent.result("SubscribeToTask", {"id": "t1"}, alice)["task"]["id"] == "t1"
        direct = agent.result("SendStreamingMessage",
                              {"message": {"messageId": "m2", "role": "ROLE_USER", "parts": [{"text": "hi"}]}}, alice)
        assert direct["message"]["parts"] == [{"text": "echo hi"}]

        created = agent.result("CreateTaskPushNotificationConfig", push_params("t1"), alice)
        assert "tok-SECRET" not in json.dumps(created)
        assert agent.result("GetTaskPushNotificationConfig", {"taskId": "t1", "id": "p1"}, alice) == created
        for url, message in [("", "push config url must not be empty"),
                             ("ftp://example.com/x", "push config url 'ftp://example.com/x' is not an http(s) URL")]:
            params = push_params("t1", "p3")
            params["config"]["url"] = url
            assert agent.refusal("CreateTaskPushNotificationConfig", params, alice)["message"] == message
        assert agent.result("DeleteTaskPushNotificationConfig", {"taskId": "t1", "id": "p1"}, alice) == {
            "removed": True}
        assert agent.result("DeleteTaskPushNotificationConfig", {"taskId": "t1", "id": "p1"}, alice) == {
            "removed": False}
        assert agent.result("CancelTask", {"id": "t1"}, alice)["status"]["state"] == "TASK_STATE_CANCELED"
        terminal = agent.refusal("SubscribeToTask", {"id": "t1"}, alice)
        assert terminal["message"] == "cannot subscribe to task 't1': it is already in terminal state Canceled"


@pytest.mark.parametrize("credential", ["Bearer alice secret-token", "Basic c2VjcmV0LXRva2Vu"])
def test_credentials_never_come_back_in_answers(credential):
    with served(policy="deny_all") as agent:
        answer = agent.call("GetTask", {"id": "t1"}, credential)
        text = json.dumps(answer)
        assert "secret-token" not in text and "c2VjcmV0LXRva2Vu" not in text
