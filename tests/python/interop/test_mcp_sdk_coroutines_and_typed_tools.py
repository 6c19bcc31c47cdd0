"""What the official `mcp` client gets from verided's MCP servers where a Python handler is
a coroutine, where an optional capability is not declared, and from a Velder application's
typed handlers: an `async def` is refused when it is registered, a coroutine that a plain
function returns is closed and answered with an error that names it (never its repr),
resources/subscribe and logging/setLevel are "Method not found" while their capability is
not declared, and `handler_extract` handlers are tools with the schema of their body."""

import dataclasses
import json
import sys
import tempfile
from typing import Optional, TypedDict

import pydantic
import pytest
from mcp import ClientSession, MCPError, StdioServerParameters
from mcp.types import PaginatedRequestParams
from mcp.client.stdio import stdio_client
from mcp.client.streamable_http import streamable_http_client

from verided._verided import HandlerParam, McpServer, ToolDef, Velder, VelderConfig
from verided.velder.extractors import TypedHeader, VelderHandlerError

from interop_support import HERE, child_environment, run_bounded
from velder_support import free_port, serving

COROUTINE_SERVER = f"{HERE}/verided_coroutine_server.py"
NAMED = "handler returned a coroutine, which is never awaited: "


async def tool_body(args):
    return {"never": "run"}


async def resource_body(uri):
    return "never"


@pytest.mark.parametrize("register", [
    lambda s: s.register_tool("t", "d", tool_body),
    lambda s: s.register_dynamic_resource("dyn://x", "X", resource_body),
    lambda s: s.register_prompt("p", tool_body),
], ids=["tool", "resource", "prompt"])
def test_async_def_handlers_are_refused_at_registration(register):
    server = McpServer("s", "1")
    with pytest.raises(ValueError) as caught:
        register(server)
    assert str(caught.value).startswith(
        "handler must be a synchronous `def`, not an `async def` or an async generator: the MCP server invokes the "
        "callback from a blocking worker")
    assert (server.tool_count(), server.resource_count(), server.prompt_count()) == (0, 0, 0)


def test_async_def_agent_tool_is_refused_at_construction():
    with pytest.raises(ValueError) as caught:
        ToolDef("t", "d", tool_body)
    assert "the agent's tool executor invokes the callback" in str(caught.value)


# The client marks subscribe and setLevel deprecated for the newest revision.
@pytest.mark.filterwarnings("ignore::mcp.shared.exceptions.MCPDeprecationWarning")
def test_returned_coroutines_and_undeclared_capabilities_over_stdio():
    params = StdioServerParameters(command=sys.executable, args=[COROUTINE_SERVER], env=child_environment())

    async def walk(errlog):
        async with stdio_client(params, errlog=errlog) as (read, write), ClientSession(read, write) as session:
            init = await session.initialize()
            assert init.capabilities.logging is None and init.capabilities.resources.subscribe is False
            failures = {}
            for name, call in [("tool", session.call_tool("later", {"x": 1})),
                               ("resource", session.read_resource("dyn://later")),
                               ("prompt", session.get_prompt("later", {}))]:
                with pytest.raises(MCPError) as caught:
                    await call
                failures[name] = caught.value.error
            for method, call in [("resources/subscribe", lambda: session.subscribe_resource("dyn://later")),
                                 ("logging/setLevel", lambda: session.set_logging_level("warning"))]:
                with pytest.raises(MCPError) as caught:
                    await call()
                assert (caught.value.error.code, caught.value.error.message) == (-32601, f"Method not found: {method}")
            # The session is still usable.
            now = await session.call_tool("now", {})
            assert json.loads(now.content[0].text) == {"now": True}
            return failures

    with tempfile.TemporaryFile("w+") as errlog:
        failures = run_bounded(walk(errlog))
        errlog.seek(0)
        stderr = errlog.read()
    # A tool's failure is an internal error; a resource or prompt handler's failure is
    # answered as the server answers every failure of those handlers.
    codes = {"tool": -32603, "resource": -32602, "prompt": -32602}
    for kind, error in failures.items():
        assert error.code == codes[kind], (kind, error)
        assert error.message == (f"{NAMED}the Python {kind} handler's coroutine was closed without running; the "
                                 "handler must be a synchronous `def`")
        assert "<coroutine" not in error.message
    assert "never awaited" not in stderr, stderr


class AddArgs(TypedDict):
    a: int
    b: int


@dataclasses.dataclass
class Note:
    text: str
    tags: list[str]
    pinned: Optional[bool] = None


class Search(pydantic.BaseModel):
    text: str
    limit: int = 10
    lang: Optional[str] = None


class Paging:
    """A plain class: a class attribute is its field's default."""
    page: int
    size: int = 20


def typed_add(numbers: AddArgs):
    return {"sum": numbers["a"] + numbers["b"]}


def typed_note(note: Note, user_agent: TypedHeader):
    return 201, {"saved": note["text"], "tags": len(note["tags"]), "agent": user_agent}


def typed_search(search: Search):
    return {"text": search["text"], "limit": search.get("limit", 10)}


def typed_page(paging: Paging):
    return {"page": paging["page"]}


def typed_echo(body):
    return body


def typed_refuses(body):
    raise VelderHandlerError(409, {"error": "taken"})


async def typed_async(body):
    return {"awaited": body["x"]}


async def legacy_async(inputs):
    return {"never": "run"}


def typed_app():
    port = free_port()
    app = Velder(VelderConfig(host="127.0.0.1", port=port, mcp_allowed_hosts=[f"127.0.0.1:{port}"],
                              mcp_allow_absent_origin=True))
    app.handler("greet", lambda i: {"message": f"Hello {i['name']}"},
                [HandlerParam("name", "string", True, "who to greet")], "Says hello")
    app.handler("legacy_async", legacy_async)
    for name, func in [("typed_add", typed_add), ("typed_note", typed_note), ("typed_echo", typed_echo),
                       ("typed_refuses", typed_refuses), ("typed_async", typed_async), ("typed_search", typed_search),
                       ("typed_page", typed_page)]:
        app.handler_extract(name, func)
    return app


@pytest.mark.filterwarnings("ignore::DeprecationWarning")
@pytest.mark.filterwarnings("ignore::mcp.shared.exceptions.MCPDeprecationWarning")
def test_velder_channel_lists_and_calls_typed_handlers_and_names_a_coroutine():
    app = typed_app()

    async def walk(url):
        async with streamable_http_client(url) as (read, write), ClientSession(read, write) as session:
            await session.initialize()
            tools = {t.name: t for t in (await session.list_tools()).tools}
            assert list(tools) == ["greet", "legacy_async", "typed_add", "typed_note", "typed_echo", "typed_refuses",
                                   "typed_async", "typed_search", "typed_page"]
            assert tools["typed_add"].input_schema == {
                "type": "object", "required": ["a", "b"],
                "properties": {"a": {"type": "integer"}, "b": {"type": "integer"}}}
            assert tools["typed_note"].input_schema == {
                "type": "object", "required": ["text", "tags"],
                "properties": {"text": {"type": "string"}, "tags": {"type": "array"}, "pinned": {"type": ["boolean", "null"]}}}
            assert tools["typed_echo"].input_schema == {"type": "object", "properties": {}}

            added = await session.call_tool("typed_add", {"a": 2, "b": 40})
            assert added.is_error is False and json.loads(added.content[0].text) == {"sum": 42}
            noted = await session.call_tool("typed_note", {"text": "hi", "tags": ["a", "b"]})
            # The typed handler sees the call as a POST of its arguments, without the MCP request's headers.
            assert json.loads(noted.content[0].text) == {"saved": "hi", "tags": 2, "agent": None}
            assert json.loads((await session.call_tool("typed_echo", {})).content[0].text) == {}
            assert json.loads((await session.call_tool("typed_async", {"x": 7})).content[0].text) == {"awaited": 7}
            with pytest.raises(MCPError) as refused:
                await session.call_tool("typed_refuses", {})
            assert (refused.value.error.code, refused.value.error.message) == (
                -32603, 'tool typed_refuses answered status 409: {"error":"taken"}')
            with pytest.raises(MCPError) as coroutine:
                await session.call_tool("legacy_async", {})
            assert coroutine.value.error.code == -32603
            assert coroutine.value.error.message.startswith(NAMED) and "<coroutine" not in coroutine.value.error.message
            for method, call in [("resources/subscribe", lambda: session.subscribe_resource("mem://x")),
                                 ("logging/setLevel", lambda: session.set_logging_level("warning"))]:
                with pytest.raises(MCPError) as caught:
                    await call()
                assert caught.value.error.code == -32601 and method in caught.value.error.message

    with serving(app) as port:
        run_bounded(walk(f"http://127.0.0.1:{port}/mcp/message"))
        # The same typed handler over its own route.
        import http.client
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        conn.request("POST", "/api/typed_add", json.dumps({"a": 1, "b": 2}), {"content-type": "application/json"})
        answer = conn.getresponse()
        assert (answer.status, json.loads(answer.read())) == (200, {"sum": 3})
        conn.close()


# A field with a default is not required, whatever the body class: a pydantic model, a
# dataclass, a plain class with a class attribute; a TypedDict says so itself.
TYPED_REQUIRED = {"typed_add": ["a", "b"], "typed_note": ["text", "tags"], "typed_search": ["text"],
                  "typed_page": ["page"]}
BAD_CALLS = [
    ("typed_add", {"a": 1}, 'missing required argument "b"'),
    ("typed_add", {"a": "one", "b": 2}, 'argument "a" must be integer, not string'),
    ("typed_search", {"limit": 3}, 'missing required argument "text"'),
    ("typed_search", {"text": "q", "limit": "ten"}, 'argument "limit" must be integer, not string'),
    ("typed_note", {"text": "hi", "tags": "a,b"}, 'argument "tags" must be array, not string'),
    ("greet", {}, 'missing required argument "name"'),
    ("greet", {"name": 5}, 'argument "name" must be string, not integer'),
    # A null passes only where the schema names null (an Optional field does).
    ("typed_add", {"a": None, "b": 2}, 'argument "a" must be integer, not null'),
    ("typed_search", {"text": None}, 'argument "text" must be string, not null'),
    ("typed_note", {"text": "hi", "tags": None}, 'argument "tags" must be array, not null'),
    ("greet", {"name": None}, 'argument "name" must be string, not null'),
]
CURSOR_FAULT = "{}: invalid cursor: this server lists every entry on one page and issued no cursor"


@pytest.mark.filterwarnings("ignore::DeprecationWarning")
def test_velder_channel_answers_client_faults_with_invalid_params():
    app = typed_app()

    async def walk(url):
        async with streamable_http_client(url) as (read, write), ClientSession(read, write) as session:
            await session.initialize()
            tools = {t.name: t for t in (await session.list_tools()).tools}
            assert {name: tools[name].input_schema.get("required") for name in TYPED_REQUIRED} == TYPED_REQUIRED
            assert tools["typed_search"].input_schema["properties"] == {
                "text": {"type": "string"}, "limit": {"type": "integer"}, "lang": {"type": ["string", "null"]}}
            for tool, arguments, fault in BAD_CALLS:
                with pytest.raises(MCPError) as raised:
                    await session.call_tool(tool, arguments)
                assert (raised.value.error.code, raised.value.error.message) == (
                    -32602, f"invalid arguments for tool {tool}: {fault}")
            for method, listing in [("tools/list", session.list_tools), ("resources/list", session.list_resources),
                                    ("prompts/list", session.list_prompts)]:
                with pytest.raises(MCPError) as raised:
                    await listing(params=PaginatedRequestParams(cursor="never-issued"))
                assert (raised.value.error.code, raised.value.error.message) == (-32602, CURSOR_FAULT.format(method))
            # Defaults may be left out, and an optional field may be null.
            searched = await session.call_tool("typed_search", {"text": "q", "lang": None})
            assert json.loads(searched.content[0].text) == {"text": "q", "limit": 10}
            assert json.loads((await session.call_tool("typed_page", {"page": 2})).content[0].text) == {"page": 2}

    with serving(app) as port:
        run_bounded(walk(f"http://127.0.0.1:{port}/mcp/message"))
