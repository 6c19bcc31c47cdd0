"""A verided agent (`verided.a2a.Service` on the Velder server) driven by the reference
`a2a-sdk` client over loopback: card discovery, message and task replies, reading and
cancelling tasks, the protocol's refusals as the SDK's typed errors, and a caller's
credential reaching the handler as its principal."""

import json

import pytest

import _a2atest
from a2a.client import A2ACardResolver, ClientConfig, create_client
from a2a.helpers import get_artifact_text, get_message_text, new_text_message
from a2a.types import InternalError, TaskNotCancelableError, TaskNotFoundError, UnsupportedOperationError
from a2a.types import a2a_pb2 as pb

from a2a_support import RPC, run, sdk_http, verided_agent
from verided.a2a import Artifact, AuthorizationPolicy, Message, Part, Task, TaskState


def replies(message, context):
    """"task <id>" opens a working task with one artifact; other text is echoed."""
    text = message.parts[0].text_value
    if not text.startswith("task "):
        return Message("reply-" + message.message_id, "ROLE_AGENT", [Part.text("echo " + text)])
    artifact = Artifact("a1", [Part.text("made from " + text)], name="result")
    return Task.from_dict({"id": text.split()[1], "contextId": "set-by-the-service",
                           "status": {"state": TaskState.WORKING}, "artifacts": [artifact.to_dict()]})


def user_text(text):
    return pb.SendMessageRequest(message=new_text_message(text, role=pb.Role.ROLE_USER))


async def only_event(client, request):
    events = [event async for event in client.send_message(request)]
    assert len(events) == 1, events
    return events[0]


def test_card_is_discovered_and_read_by_the_sdk():
    async def discover(base):
        async with sdk_http() as http:
            card = await A2ACardResolver(http, base).get_agent_card()
            client = await create_client(base, client_config=ClientConfig(httpx_client=http))
            await client.close()
            return card

    with verided_agent(replies) as base:
        card = run(discover(base))
    assert (card.name, card.description, card.version) == ("verided agent", "an agent hosted by verided", "0.1.0")
    [interface] = card.supported_interfaces
    assert (interface.url, interface.protocol_binding, interface.protocol_version) == (base + RPC, "JSONRPC", "1.0")
    assert not card.capabilities.streaming and not card.capabilities.push_notifications
    assert list(card.default_input_modes) == list(card.default_output_modes) == ["text/plain"]
    assert [(s.id, list(s.tags)) for s in card.skills] == [("verided agent", ["verided agent"])]


def test_message_reply_reaches_the_sdk_client():
    seen = []

    def handler(message, context):
        seen.append((message.message_id, message.role, message.parts[0].text_value, context["context_id"]))
        return replies(message, context)

    async def exchange(base):
        async with sdk_http() as http:
            client = await create_client(base, client_config=ClientConfig(httpx_client=http))
            request = user_text("hello")
            event = await only_event(client, request)
            return request.message, event

    with verided_agent(handler) as base:
        sent, event = run(exchange(base))
    assert event.WhichOneof("payload") == "message"
    reply = event.message
    [(message_id, role, text, context_id)] = seen
    assert (message_id, role, text) == (sent.message_id, "ROLE_USER", "hello")
    assert (reply.message_id, reply.role, get_message_text(reply)) == (
        "reply-" + sent.message_id, pb.Role.ROLE_AGENT, "echo hello")
    # The service gives a reply without a context the one it chose for the conversation.
    assert reply.context_id == context_id and context_id.startswith("ctx")


def test_task_is_sent_read_listed_and_cancelled_from_the_sdk_client():
    async def lifecycle(base):
        async with sdk_http() as http:
            client = await create_client(base, client_config=ClientConfig(httpx_client=http))
            created = await only_event(client, user_text("task t-7"))
            got = await client.get_task(pb.GetTaskRequest(id="t-7"))
            listed = await client.list_tasks(pb.ListTasksRequest())
            cancelled = await client.cancel_task(pb.CancelTaskRequest(id="t-7"))
            after = await client.get_task(pb.GetTaskRequest(id="t-7", history_length=0))
            return created, got, listed, cancelled, after

    with verided_agent(replies) as base:
        created, got, listed, cancelled, after = run(lifecycle(base))
    assert created.WhichOneof("payload") == "task"
    task = created.task
    assert (task.id, task.status.state) == ("t-7", pb.TaskState.TASK_STATE_WORKING)
    assert task.context_id.startswith("ctx")
    assert [get_artifact_text(a) for a in task.artifacts] == ["made from task t-7"]
    assert [get_message_text(m) for m in task.history] == ["task t-7"]
    assert got == task
    assert [t.id for t in listed.tasks] == ["t-7"] and listed.total_size == 1
    assert (cancelled.id, cancelled.status.state) == ("t-7", pb.TaskState.TASK_STATE_CANCELED)
    assert cancelled.status.HasField("timestamp")
    assert after.status.state == pb.TaskState.TASK_STATE_CANCELED and len(after.history) == 0


def asks_then_finishes(message, context):
    """A first message opens a task that asks for more, with an artifact of every content
    kind; the message that continues it completes it."""
    if context["task_id"] is not None:
        return Task.from_dict({"id": context["task_id"], "contextId": "any", "status": {"state": TaskState.COMPLETED}})
    question = Message("q-1", "ROLE_AGENT", [Part.text("which format?")]).to_dict()
    parts = [Part.data({"rows": [1, 2.5, True, None]}), Part.raw(b"\x00\xffraw"), Part.url("https://files.example/r.pdf")]
    return Task.from_dict({"id": "t-ask", "contextId": "any",
                           "status": {"state": TaskState.INPUT_REQUIRED, "message": question},
                           "artifacts": [Artifact("a-1", parts, name="draft").to_dict()]})


def test_task_needing_input_is_read_and_continued_by_the_sdk_client():
    async def converse(base):
        async with sdk_http() as http:
            client = await create_client(base, client_config=ClientConfig(httpx_client=http))
            asked = (await only_event(client, user_text("report"))).task
            follow = new_text_message("pdf", role=pb.Role.ROLE_USER, task_id=asked.id, context_id=asked.context_id)
            done = (await only_event(client, pb.SendMessageRequest(message=follow))).task
            return asked, done

    with verided_agent(asks_then_finishes) as base:
        asked, done = run(converse(base))
    assert (asked.id, asked.status.state) == ("t-ask", pb.TaskState.TASK_STATE_INPUT_REQUIRED)
    assert get_message_text(asked.status.message) == "which format?"
    data, raw, url = asked.artifacts[0].parts
    assert dict(data.data.struct_value) == {"rows": [1, 2.5, True, None]}
    assert (raw.raw, url.url) == (b"\x00\xffraw", "https://files.example/r.pdf")
    assert (done.id, done.context_id, done.status.state) == (asked.id, asked.context_id,
                                                             pb.TaskState.TASK_STATE_COMPLETED)
    assert [get_message_text(m) for m in done.history] == ["report", "pdf"]


def raising(message, context):
    raise RuntimeError("secret detail of the handler")


@pytest.mark.parametrize(
    "handler, call, error, text",
    [
        (replies, lambda c: c.get_task(pb.GetTaskRequest(id="never-made")), TaskNotFoundError,
         "no task with id 'never-made'"),
        (replies, lambda c: c.cancel_task(pb.CancelTaskRequest(id="never-made")), TaskNotFoundError,
         "no task with id 'never-made'"),
        (raising, lambda c: only_event(c, user_text("hi")), InternalError,
         "A2A Python handler failed or returned an unsupported result"),
    ],
    ids=["get-missing", "cancel-missing", "raising-handler"],
)
def test_refusals_reach_the_sdk_client_as_its_typed_errors(handler, call, error, text):
    async def refused(base):
        async with sdk_http() as http:
            client = await create_client(base, client_config=ClientConfig(httpx_client=http))
            with pytest.raises(error) as caught:
                await call(client)
            return caught.value

    with verided_agent(handler) as base:
        raised = run(refused(base))
    assert str(raised) == text and "secret" not in str(raised)


def test_cancelling_a_finished_task_is_refused():
    async def twice(base):
        async with sdk_http() as http:
            client = await create_client(base, client_config=ClientConfig(httpx_client=http))
            await only_event(client, user_text("task t-1"))
            await client.cancel_task(pb.CancelTaskRequest(id="t-1"))
            with pytest.raises(TaskNotCancelableError) as caught:
                await client.cancel_task(pb.CancelTaskRequest(id="t-1"))
            return caught.value

    with verided_agent(replies) as base:
        raised = run(twice(base))
    assert str(raised) == "task 't-1' is in terminal state Canceled and cannot be canceled"


def bearer(credential):
    if credential is None or not credential.startswith("Bearer "):
        raise PermissionError("no bearer token")
    return {"subject": credential.removeprefix("Bearer "), "scopes": ["a2a:send"]}


def test_the_sdk_clients_credential_becomes_the_handlers_principal():
    principals = []

    def handler(message, context):
        principals.append(dict(context["principal"]))
        return replies(message, context)

    async def send_as(base, headers):
        async with sdk_http(headers) as http:
            client = await create_client(base, client_config=ClientConfig(httpx_client=http))
            return await only_event(client, user_text("hi"))

    async def read_as(base, headers):
        async with sdk_http(headers) as http:
            client = await create_client(base, client_config=ClientConfig(httpx_client=http))
            with pytest.raises(UnsupportedOperationError) as caught:
                await client.get_task(pb.GetTaskRequest(id="t"))
            return caught.value

    with verided_agent(handler, authenticator=bearer, policy=AuthorizationPolicy.REQUIRE_SCOPES) as base:
        event = run(send_as(base, {"Authorization": "Bearer alice"}))
        # The scope a2a:send admits sending only; reading needs a2a:read.
        unread = run(read_as(base, {"Authorization": "Bearer alice"}))
        anonymous = run(read_as(base, None))
    assert get_message_text(event.message) == "echo hi"
    assert principals == [{"subject": "alice", "scopes": ("a2a:send",), "tenant": None}]
    assert str(unread) == "caller 'alice' is not authorized for Read"
    assert str(anonymous) == "A2A credentials were not authenticated"


def test_streaming_agent_answers_the_sdk_clients_stream_requests():
    """With streaming on (a service built in C++; the Python-built one has it off) the SDK
    client picks the streaming methods; each answer is the stream's first event."""
    sent = []

    async def record(request):
        if request.method == "POST":
            sent.append(json.loads(request.content)["method"])

    async def stream(base):
        async with sdk_http() as http:
            http.event_hooks["request"] = [record]
            card = await A2ACardResolver(http, base).get_agent_card()
            assert card.capabilities.streaming
            # The scripted agent's card names its endpoint without the test's port.
            card.supported_interfaces[0].url = base + "/agents/a1/rpc"
            client = await create_client(card, client_config=ClientConfig(httpx_client=http, streaming=True))
            created = [e async for e in client.send_message(user_text("task:t-s"))]
            echoed = [e async for e in client.send_message(user_text("hi"))]
            followed = [e async for e in client.subscribe(pb.SubscribeToTaskRequest(id="t-s"))]
            return created, echoed, followed

    port = _a2atest.start(authenticated=False, streaming=True)
    try:
        created, echoed, followed = run(stream(f"http://127.0.0.1:{port}"))
    finally:
        assert _a2atest.stop(port)
    assert sent == ["SendStreamingMessage", "SendStreamingMessage", "SubscribeToTask"]
    [task_event] = created
    assert (task_event.task.id, task_event.task.status.state) == ("t-s", pb.TaskState.TASK_STATE_WORKING)
    [message_event] = echoed
    assert get_message_text(message_event.message) == "echo hi"
    [subscribed] = followed
    assert subscribed.task.id == "t-s" and [get_message_text(m) for m in subscribed.task.history] == ["task:t-s"]
