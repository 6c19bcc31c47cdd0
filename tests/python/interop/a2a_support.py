"""The two ends of the agent-to-agent interop tests.

`verided_agent` hosts a `verided.a2a.Service` on the Velder server on a free loopback port;
`sdk_agent` serves an agent built with the `a2a-sdk` server pieces (its request handler, its
JSON-RPC and card routes on Starlette) under uvicorn in a thread, and records what that
agent was sent. `run` drives an SDK client coroutine to its end, bounded in time."""

import asyncio
import contextlib
import threading
import time

import httpx
import uvicorn
from starlette.applications import Starlette

from a2a.helpers import get_message_text, new_task_from_user_message, new_text_artifact, new_text_message
from a2a.server.agent_execution import AgentExecutor
from a2a.server.request_handlers import DefaultRequestHandler
from a2a.server.routes import create_agent_card_routes, create_jsonrpc_routes
from a2a.server.tasks import InMemoryTaskStore, TaskUpdater
from a2a.types import a2a_pb2 as pb

import verided.a2a as va2a
from velder_support import free_port, serving
from verided._verided import Velder, VelderConfig

RPC = "/agents/py/rpc"
SDK_RPC = "/rpc"
DEADLINE = 15


def run(coroutine, deadline=DEADLINE):
    """Runs one SDK client coroutine on a fresh loop; a hang fails the test instead of it."""
    return asyncio.run(asyncio.wait_for(coroutine, deadline))


@contextlib.contextmanager
def verided_agent(handler, **settings):
    """Yields the base URL of a verided agent whose handler is `handler`."""
    port = free_port()
    base = f"http://127.0.0.1:{port}"
    service = va2a.Service("verided agent", "an agent hosted by verided", base + RPC, handler, **settings)
    # The SDK client is no browser and sends no Origin header.
    app = Velder(VelderConfig(host="127.0.0.1", port=port, a2a_allow_absent_origin=True))
    app.set_a2a_service(service)
    with serving(app):
        yield base


class RecordingExecutor(AgentExecutor):
    """The SDK agent: "task ..." opens a working task with one artifact, "done ..." a
    completed one; any other text is echoed as a message. Every message it is handed is
    kept in `seen` as the SDK parsed it."""

    def __init__(self):
        self.seen = []

    async def execute(self, context, event_queue):
        message = context.message
        self.seen.append(message)
        text = get_message_text(message)
        if not text.startswith(("task", "done")):
            reply = new_text_message("echo " + text, context_id=context.context_id, role=pb.Role.ROLE_AGENT)
            await event_queue.enqueue_event(reply)
            return
        task = context.current_task or new_task_from_user_message(message)
        await event_queue.enqueue_event(task)
        updater = TaskUpdater(event_queue, task.id, task.context_id)
        await updater.add_artifact(new_text_artifact("result", "made from " + text).parts, name="result")
        if text.startswith("done"):
            await updater.complete()
        else:
            await updater.start_work()

    async def cancel(self, context, event_queue):
        await TaskUpdater(event_queue, context.task_id, context.context_id).cancel()


def sdk_card(port):
    return pb.AgentCard(
        name="sdk agent",
        description="an agent built with the reference SDK",
        version="1.0.0",
        supported_interfaces=[pb.AgentInterface(url=f"http://127.0.0.1:{port}{SDK_RPC}", protocol_binding="JSONRPC",
                                                protocol_version="1.0")],
        capabilities=pb.AgentCapabilities(streaming=False),
        default_input_modes=["text/plain"],
        default_output_modes=["text/plain"],
        skills=[pb.AgentSkill(id="echo", name="echo", description="echoes text", tags=["echo"])],
    )


class SdkAgent:
    def __init__(self, port, executor):
        self.base = f"http://127.0.0.1:{port}"
        self.executor = executor

    @property
    def seen(self):
        return self.executor.seen


@contextlib.contextmanager
def sdk_agent(fill_card=None):
    """Yields an `SdkAgent` served on loopback until the block ends; `fill_card`, when given,
    adds to the agent's card before it is served."""
    port = free_port()
    card = sdk_card(port)
    if fill_card is not None:
        fill_card(card)
    executor = RecordingExecutor()
    handler = DefaultRequestHandler(agent_executor=executor, task_store=InMemoryTaskStore(), agent_card=card)
    app = Starlette(routes=create_agent_card_routes(card) + create_jsonrpc_routes(handler, SDK_RPC))
    server = uvicorn.Server(uvicorn.Config(app, host="127.0.0.1", port=port, log_level="warning", lifespan="off"))
    thread = threading.Thread(target=server.run, daemon=True)
    thread.start()
    end = time.monotonic() + DEADLINE
    while not server.started:
        assert thread.is_alive() and time.monotonic() < end, "the SDK agent did not start"
        time.sleep(0.02)
    try:
        yield SdkAgent(port, executor)
    finally:
        server.should_exit = True
        thread.join(DEADLINE)
        assert not thread.is_alive(), "the SDK agent did not stop"


def sdk_http(headers=None):
    return httpx.AsyncClient(timeout=DEADLINE, headers=headers)
