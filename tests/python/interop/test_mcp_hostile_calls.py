"""Calls an attacker would send to verided's MCP servers, through the roads a user takes: the
official `mcp` client and FastMCP's client against McpServer.serve_stdio, the `mcp` client over
streamable HTTP against a Velder application's MCP channel, and raw lines where the client
libraries cannot write the message (a chosen nesting, a notification in the middle of a call).
Every limit here only catches a hang: each test asserts on the event (a ping answered while a
call is still held, a refusal that names its reason), never on elapsed time."""

import asyncio
import json
import os
import sys
import threading

import pytest
from fastmcp import Client as FastMcpClient
from fastmcp.client.transports import PythonStdioTransport
from mcp import ClientSession, MCPError, StdioServerParameters
from mcp.client.stdio import stdio_client
from mcp.client.streamable_http import streamable_http_client

from verided._verided import HandlerParam, Velder, VelderConfig

from interop_support import HERE, LineSession, child_environment, run_bounded
from velder_support import free_port, serving

HOSTILE_SERVER = f"{HERE}/verided_hostile_server.py"
DOUBLING_FAULT = 'argument "v" matches none of the schemas under anyOf: '
LOOP_REFUSAL = ('argument "v": the schema applies itself to the same value again without descending into it '
                "(a loop of references)")
NESTING_REFUSAL = "Invalid Request: the message nests deeper than 127 levels, the limit of this server's JSON reader"

# t = anyOf[array of t, array of t (maxItems 1000), integer]: the paths to the bottom double
# with each level of a value that fails there (each pair of value and schema is checked once);
# and an anyOf of two self-references, a loop that never descends.
SCHEMAS = {
    "doubling": {"type": "object", "properties": {"v": {"$ref": "#/$defs/t"}}, "$defs": {"t": {"anyOf": [
        {"type": "array", "items": {"$ref": "#/$defs/t"}},
        {"type": "array", "maxItems": 1000, "items": {"$ref": "#/$defs/t"}},
        {"type": "integer"}]}}},
    "selfref": {"type": "object", "properties": {"v": {"$ref": "#/$defs/l"}},
                "$defs": {"l": {"anyOf": [{"$ref": "#/$defs/l"}, {"$ref": "#/$defs/l"}]}}},
}


def nested(depth, leaf):
    value = leaf
    for _ in range(depth):
        value = [value]
    return value


def server_env():
    return dict(child_environment(), VERIDED_TEST_TOOL_SCHEMAS=json.dumps(SCHEMAS))


def stdio_params():
    return StdioServerParameters(command=sys.executable, args=[HOSTILE_SERVER], env=server_env())


def wait_arguments(tmp_path, name="w"):
    return {"release": str(tmp_path / f"{name}.release"), "returned": str(tmp_path / f"{name}.returned")}


def release(arguments):
    with open(arguments["release"], "w") as f:
        f.write("go")


async def ping_while_held(session, call, ping, arguments):
    """Starts the held call, has `ping` answered while it is held, then releases it."""
    held = asyncio.ensure_future(call())
    await ping()
    assert not held.done()  # the call still waits for its release: the ping went past it
    release(arguments)
    return await held


# --- one call never holds the session ----------------------------------------------------

def test_sdk_stdio_ping_and_calls_are_answered_while_a_call_is_held_and_hostile_calls_are_refused(tmp_path):
    arguments = wait_arguments(tmp_path)

    async def walk():
        async with stdio_client(stdio_params()) as (read, write), ClientSession(read, write) as session:
            await session.initialize()

            async def fast_then_ping():
                assert json.loads((await session.call_tool("fast", {})).content[0].text) == {"fast": True}
                await session.send_ping()

            held = await ping_while_held(session, lambda: session.call_tool("wait", arguments), fast_then_ping,
                                         arguments)
            assert json.loads(held.content[0].text) == {"waited": True}
            # Hostile calls come back refused, and the session goes on.
            for tool, value, told in [("doubling", nested(40, "x"), DOUBLING_FAULT), ("selfref", 1, LOOP_REFUSAL)]:
                with pytest.raises(MCPError) as refused:
                    await session.call_tool(tool, {"v": value})
                assert refused.value.error.code == -32602
                assert refused.value.error.message.startswith(f"invalid arguments for tool {tool}: {told}")
            passing = await session.call_tool("doubling", {"v": nested(40, 1)})  # anyOf stops at its first pass
            assert json.loads(passing.content[0].text) == {"ok": True}
            await session.send_ping()

    run_bounded(walk(), 120)


def test_raw_ping_is_answered_while_a_hostile_call_is_checked():
    session = LineSession([HOSTILE_SERVER], server_env())
    try:
        session.initialize()
        hostile = json.dumps({"name": "doubling", "arguments": {"v": nested(60, "x")}})
        for i in range(1, 5):
            session.request(i, "tools/call", hostile)
        session.request(10, "ping")
        session.request(11, "tools/call", '{"name":"fast","arguments":{}}')
        assert session.reply(10)["result"] == {}
        assert session.reply(11)["result"]["content"][0]["text"] == '{"fast":true}'
        for i in range(1, 5):
            assert session.reply(i)["error"]["message"].startswith(f"invalid arguments for tool doubling: {DOUBLING_FAULT}")
    finally:
        session.close()


def test_fastmcp_client_pings_while_a_call_is_held(tmp_path):
    arguments = wait_arguments(tmp_path)

    async def walk():
        transport = PythonStdioTransport(HOSTILE_SERVER, env=server_env())
        async with FastMcpClient(transport) as client:
            held = await ping_while_held(client, lambda: client.call_tool("wait", arguments), client.ping, arguments)
            assert held.data == {"waited": True} or json.loads(held.content[0].text) == {"waited": True}
            with pytest.raises(MCPError) as refused:
                await client.call_tool("selfref", {"v": 1})
            assert str(refused.value).startswith(f"invalid arguments for tool selfref: {LOOP_REFUSAL}")
            await client.ping()

    run_bounded(walk(), 120)


def held_velder_app(release_event):
    port = free_port()
    app = Velder(VelderConfig(host="127.0.0.1", port=port, mcp_allowed_hosts=[f"127.0.0.1:{port}"],
                              mcp_allow_absent_origin=True))
    app.handler("hold", lambda _i: {"held": release_event.wait(120)}, [], "Waits for the test")
    app.handler("echo", lambda i: {"got": i}, [HandlerParam("x", "int", False, "anything")], "Echoes")
    return app


@pytest.mark.filterwarnings("ignore::DeprecationWarning")
def test_sdk_http_channel_pings_while_a_call_is_held_and_answers_deep_calls_under_their_id():
    released = threading.Event()
    app = held_velder_app(released)

    async def walk(url):
        async with streamable_http_client(url) as (read, write), ClientSession(read, write) as session:
            await session.initialize()
            held = asyncio.ensure_future(session.call_tool("hold", {}))
            await session.send_ping()
            assert not held.done()
            released.set()
            assert json.loads((await held).content[0].text) == {"held": True}
            with pytest.raises(MCPError) as deep:
                await session.call_tool("echo", {"x": nested(130, 1)})
            assert (deep.value.error.code, deep.value.error.message) == (-32600, NESTING_REFUSAL)
            # A call without arguments hands the tool the empty object.
            assert json.loads((await session.call_tool("echo")).content[0].text) == {"got": {}}

    with serving(app) as port:
        run_bounded(walk(f"http://127.0.0.1:{port}/mcp/message"), 120)


# --- a call too deep to read is answered under its own id --------------------------------

def test_a_call_nested_past_the_reader_limit_is_answered_under_its_id():
    session = LineSession([HOSTILE_SERVER], server_env())
    try:
        session.initialize()
        deep = json.dumps({"name": "echo", "arguments": {"v": nested(130, 1)}})
        session.request(5, "tools/call", deep)
        session.request("text-id", "tools/call", deep)
        for message_id in (5, "text-id"):
            error = session.reply(message_id)["error"]
            assert (error["code"], error["message"], error["data"]) == (-32600, NESTING_REFUSAL, {"maxDepth": 127})
        session.request(6, "ping")
        assert session.reply(6)["result"] == {}
    finally:
        session.close()


def test_sdk_stdio_client_hears_why_a_deep_call_is_refused():
    async def walk():
        async with stdio_client(stdio_params()) as (read, write), ClientSession(read, write) as session:
            await session.initialize()
            with pytest.raises(MCPError) as deep:
                await session.call_tool("echo", {"v": nested(130, 1)})
            assert (deep.value.error.code, deep.value.error.message) == (-32600, NESTING_REFUSAL)

    run_bounded(walk())


# --- arguments as the tool gets them; cancellation --------------------------------------

def test_the_tool_gets_the_empty_object_without_arguments_and_big_integers_exactly():
    session = LineSession([HOSTILE_SERVER], server_env())
    try:
        session.initialize()
        session.request(1, "tools/call", '{"name":"echo"}')
        session.request(2, "tools/call", '{"name":"echo","arguments":null}')
        session.request(3, "tools/call", '{"name":"echo","arguments":{"n":123456789012345678901234567890,"f":1e2}}')
        for message_id in (1, 2):
            echoed = json.loads(session.reply(message_id)["result"]["content"][0]["text"])
            assert (echoed["arguments"], echoed["kind"]) == ({}, "dict")
        echoed = json.loads(session.reply(3)["result"]["content"][0]["text"])
        assert echoed["repr"] == "{'f': 100.0, 'n': 123456789012345678901234567890}"  # as the tool got them
    finally:
        session.close()


def test_a_call_cancelled_while_it_runs_is_not_answered(tmp_path):
    arguments = dict(wait_arguments(tmp_path), started=str(tmp_path / "w.started"))
    session = LineSession([HOSTILE_SERVER], server_env())
    try:
        session.initialize()
        session.request(7, "tools/call", json.dumps({"name": "wait", "arguments": arguments}))
        while not os.path.exists(arguments["started"]):  # the tool runs: the cancel cannot stop it before
            session.request(9, "ping")
            session.reply(9)
        session.send('{"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7,"reason":"test"}}')
        session.request(8, "ping")
        assert session.reply(8)["result"] == {}
        release(arguments)
        while not os.path.exists(arguments["returned"]):
            session.request(9, "ping")
            session.reply(9)
        # The tool has returned; a later call and ping are answered, the cancelled one never.
        session.request(10, "tools/call", '{"name":"fast","arguments":{}}')
        assert "result" in session.reply(10)
        session.request(11, "ping")
        session.reply(11)
        assert [m for m in session.seen if m.get("id") == 7] == []
    finally:
        session.close()
