"""verided's MCP servers as the official `mcp` client sees them: McpServer.serve_stdio in a
process that the client's stdio_client spawns, and the MCP channel of a Velder application
reached with the client's streamable HTTP transport. Each is walked twice: by a ClientSession
that runs the initialize handshake, and by the high-level Client in its default mode, which
first asks for the per-request protocol revision and falls back to the handshake where the
server does not offer it. Each walk checks what the client reads back: the handshake, the
tool list and calls, resources, prompts, ping, and the error a raising tool gives."""

import contextlib
import json
import sys

import pytest
from mcp import Client, ClientSession, MCPError, StdioServerParameters
from mcp.types import PaginatedRequestParams
from mcp.client.stdio import stdio_client
from mcp.client.streamable_http import streamable_http_client

from verided._verided import HandlerParam, Velder, VelderConfig

from interop_support import VERIDED_STDIO_SERVER, child_environment, run_bounded
from velder_support import free_port, serving


def text_of(result):
    assert [c.type for c in result.content] == ["text"]
    return result.content[0].text


async def assert_raising_tool_is_an_internal_error(session, name):
    with pytest.raises(MCPError) as raised:
        await session.call_tool(name, {})
    # An internal error whose text is not the handler's: that stays in the server's log.
    assert raised.value.error.code == -32603
    assert "division" not in raised.value.error.message


@contextlib.asynccontextmanager
async def connected(kind, target):
    """(client, server info, protocol version, capabilities) once the client is connected;
    `target` is a StdioServerParameters or a URL."""
    if kind == "Client":
        async with Client(target) as client:
            yield client, client.server_info, client.protocol_version, client.server_capabilities
        return
    opened = stdio_client(target) if isinstance(target, StdioServerParameters) else streamable_http_client(target)
    async with opened as (read, write), ClientSession(read, write) as session:
        init = await session.initialize()
        yield session, init.server_info, init.protocol_version, init.capabilities


async def ping_unless_retired(kind, session):
    # The high-level client retires ping with the per-request revision.
    if kind == "ClientSession":
        await session.send_ping()


@pytest.mark.parametrize("kind, version", [("ClientSession", "2025-11-25"), ("Client", "2026-07-28")])
def test_stdio_server_walked_by_the_sdk_client(kind, version):
    params = StdioServerParameters(command=sys.executable, args=[VERIDED_STDIO_SERVER], env=child_environment())

    async def walk():
        async with connected(kind, params) as (session, info, negotiated, caps):
            assert (info.name, info.version) == ("verided-interop", "3.2.1")
            assert negotiated == version
            assert caps.tools is not None and caps.resources is not None and caps.prompts is not None

            tools = (await session.list_tools()).tools
            assert [(t.name, t.description) for t in tools] == [("add", "Adds a and b"), ("boom", "Always raises")]
            assert tools[0].input_schema["required"] == ["a", "b"]
            assert tools[1].input_schema == {"type": "object", "properties": {}}

            added = await session.call_tool("add", {"a": 2, "b": 40})
            assert added.is_error is False and json.loads(text_of(added)) == {"sum": 42}
            await assert_raising_tool_is_an_internal_error(session, "boom")
            with pytest.raises(MCPError) as missing:
                await session.call_tool("absent", {})
            assert "absent" in missing.value.error.message

            resources = (await session.list_resources()).resources
            assert [(str(r.uri), r.name, r.description, r.mime_type) for r in resources] == [
                ("mem://greeting", "Greeting", "a greeting", "text/plain"), ("dyn://echo", "Echo", None, None)]
            fixed = (await session.read_resource("mem://greeting")).contents
            assert [(str(c.uri), c.mime_type, c.text) for c in fixed] == [("mem://greeting", "text/plain",
                                                                           "hello from verided")]
            dynamic = (await session.read_resource("dyn://echo")).contents
            assert [c.text for c in dynamic] == ["you read dyn://echo"]
            with pytest.raises(MCPError) as unknown:
                await session.read_resource("mem://nothing")
            assert unknown.value.error.code == -32602 and "mem://nothing" in unknown.value.error.message

            prompts = (await session.list_prompts()).prompts
            assert [(p.name, p.description) for p in prompts] == [("greet", "Greets someone")]
            assert [(a.name, a.description, a.required) for a in prompts[0].arguments] == [("name", "who", True)]
            got = await session.get_prompt("greet", {"name": "Ada"})
            assert [(m.role, m.content.text) for m in got.messages] == [("user", "Say hello to Ada")]

            await ping_unless_retired(kind, session)
            # The session is still usable after every error above.
            again = await session.call_tool("add", {"a": -1, "b": 1})
            assert json.loads(text_of(again)) == {"sum": 0}

    run_bounded(walk())


# What a client (or the model behind it) gets wrong is -32602 with a text it can act on; a
# cursor these servers never issued (they list everything on one page) is one of those.
BAD_CALLS = [
    ({"a": 1}, 'invalid arguments for tool add: missing required argument "b"'),
    ({"a": "two", "b": 1}, 'invalid arguments for tool add: argument "a" must be integer, not string'),
    ({"a": 1, "b": True}, 'invalid arguments for tool add: argument "b" must be integer, not boolean'),
]
CURSOR_FAULT = "{}: invalid cursor: this server lists every entry on one page and issued no cursor"


async def assert_client_faults_are_invalid_params(session, tool, bad_calls, listings):
    for arguments, message in bad_calls:
        with pytest.raises(MCPError) as raised:
            await session.call_tool(tool, arguments)
        assert (raised.value.error.code, raised.value.error.message) == (-32602, message)
    for method, listing in listings:
        with pytest.raises(MCPError) as raised:
            await listing(params=PaginatedRequestParams(cursor="never-issued"))
        assert (raised.value.error.code, raised.value.error.message) == (-32602, CURSOR_FAULT.format(method))
        await listing()  # the list itself, without a cursor, still answers


def test_stdio_server_answers_client_faults_with_invalid_params():
    params = StdioServerParameters(command=sys.executable, args=[VERIDED_STDIO_SERVER], env=child_environment())

    async def walk():
        async with connected("ClientSession", params) as (session, _info, _version, _caps):
            await assert_client_faults_are_invalid_params(
                session, "add", BAD_CALLS, [("tools/list", session.list_tools), ("resources/list", session.list_resources),
                                            ("prompts/list", session.list_prompts)])
            added = await session.call_tool("add", {"a": 2, "b": 40})
            assert json.loads(text_of(added)) == {"sum": 42}

    run_bounded(walk())


def velder_app():
    port = free_port()
    app = Velder(VelderConfig(host="127.0.0.1", port=port, mcp_allowed_hosts=[f"127.0.0.1:{port}"],
                              mcp_allow_absent_origin=True))
    app.handler("greet", lambda i: {"message": f"Hello {i['name']}"},
                [HandlerParam("name", "string", True, "who to greet")], "Says hello")
    app.handler("fails", lambda _i: 1 / 0)
    return app


@pytest.mark.filterwarnings("ignore::DeprecationWarning")
@pytest.mark.parametrize("kind", ["ClientSession", "Client"])
def test_velder_channel_walked_by_the_sdk_streamable_http_client(kind):
    app = velder_app()

    async def walk(url):
        async with connected(kind, url) as (session, info, negotiated, caps):
            assert (info.name, info.version) == ("verided-velder", "4.47.2")
            # The channel offers no per-request revision: both kinds settle on the handshake.
            assert negotiated == "2025-11-25"
            # The channel serves the application's handlers as tools and nothing else.
            assert caps.tools is not None and caps.resources is None and caps.prompts is None

            tools = (await session.list_tools()).tools
            assert [(t.name, t.description) for t in tools] == [("greet", "Says hello"), ("fails", None)]
            assert tools[0].input_schema == {"type": "object", "required": ["name"], "properties": {
                "name": {"type": "string", "description": "who to greet"}}}

            called = await session.call_tool("greet", {"name": "Ada"})
            assert called.is_error is False and json.loads(text_of(called)) == {"message": "Hello Ada"}
            await assert_raising_tool_is_an_internal_error(session, "fails")
            with pytest.raises(MCPError) as missing:
                await session.call_tool("absent", {})
            assert missing.value.error.message == "tool not found: absent"

            assert (await session.list_resources()).resources == []
            assert (await session.list_prompts()).prompts == []
            await ping_unless_retired(kind, session)
            called = await session.call_tool("greet", {"name": "Bo"})
            assert json.loads(text_of(called)) == {"message": "Hello Bo"}

    with serving(app) as port:
        run_bounded(walk(f"http://127.0.0.1:{port}/mcp/message"))
