"""The MCP transports and client from Python, against the line-delimited stdio fake
(`mcp_fake_server.py` run by python3) and the same fake behind an HTTP server on
127.0.0.1 reached through trusted factories: the launcher allowlist and URL guards, the
handle's states, the handshake, ping, the four calls and their `_async` twins, time-outs,
HTTP failures as McpHttpError, the interpreter lock released during a call, and the
session's own stream, answered while the client lives and closed with it."""

import asyncio
import gc
import json
import os
import threading
import time

import pytest

from verided._verided import McpClient, McpHttpError, McpTransport, http_transport, sse_transport, stdio_transport

from mcp_fake_server import serve_http

FAKE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "mcp_fake_server.py")
ALLOWED = "python, python3, uv, uvx, node, npx, deno, bun, docker"
TAIL = ("(fail-closed MCP local-server spawn safety); ")


def stdio_client(mode="ok", timeout_ms=None):
    return McpClient(stdio_transport("python3", [FAKE, mode]), timeout_ms)


@pytest.fixture
def http_fake():
    servers = []

    def start(mode="ok", status=None):
        server, url = serve_http(mode, status)
        servers.append(server)
        return url

    yield start
    for server in servers:
        server.shutdown()


# --- transports ---------------------------------------------------------------------------

@pytest.mark.parametrize("command, detail", [
    ("", "command must not be empty"),
    ("../npx", "command contains path traversal sequence '..'"),
    ("./npx", "command './npx' is a relative/CWD-relative path and was rejected " + TAIL +
     "pass a bare command name (resolved via the system PATH) or an absolute path"),
    ("C:npx", "command 'C:npx' is a relative/CWD-relative path"),
    ("bin\\node", "command 'bin\\node' is a relative/CWD-relative path"),
    ("Python", "command 'Python' is not in the allowlist and was rejected " + TAIL + "allowed commands: " +
     ALLOWED),
    ("/usr/bin/python3", "command '/usr/bin/python3' is an absolute path outside the vetted system directories "
     "and was rejected " + TAIL + "vetted directories: "),
])
def test_stdio_refuses_commands_outside_the_allowlist_before_spawning(command, detail):
    with pytest.raises(RuntimeError) as raised:
        stdio_transport(command, [FAKE])
    assert str(raised.value).startswith("MCP transport error: " + detail)


def test_stdio_spawn_failures_and_argument_types():
    with pytest.raises(RuntimeError, match=r"^MCP connection error: failed to spawn 'bun': "):
        stdio_transport("bun")  # allowlisted, not installed here
    with pytest.raises(TypeError, match="Can't extract `str` to `Vec`"):
        stdio_transport("python3", "-c")
    with pytest.raises(TypeError):
        stdio_transport(3)
    assert repr(stdio_transport("python3", None)) == "McpTransport(kind='stdio')"
    with pytest.raises(TypeError):
        McpTransport()


@pytest.mark.parametrize("factory", [http_transport, sse_transport])
@pytest.mark.parametrize("url, trusted, detail", [
    ("ftp://example.com/x", False, "unsupported URL scheme 'ftp': only http and https are allowed"),
    ("not a url", False, "invalid URL: "),
    ("http://127.0.0.1:9/mcp", False, "URL points to private network"),
    ("http://10.0.0.8/mcp", False, "URL points to private network"),
    ("http://169.254.169.254/latest", True, "URL points to a private network address that first-hop policy "
     "AllowInternalUnicastAndLoopback does not admit"),
    ("http://100.100.100.200/x", True, "URL points to a private network address that first-hop policy "
     "AllowInternalUnicastAndLoopback does not admit"),
])
def test_url_factories_guard_their_targets(factory, url, trusted, detail):
    with pytest.raises(RuntimeError) as raised:
        factory(url, trusted)
    assert str(raised.value).startswith("MCP transport error: " + detail)


def test_url_factories_show_masked_normalised_endpoints():
    assert repr(http_transport("HTTP://EXAMPLE.COM")) == "McpTransport(kind='http', endpoint='http://example.com/')"
    assert repr(http_transport("http://user:pw@127.0.0.1:8080/mcp", trusted=True)) == (
        "McpTransport(kind='http', endpoint='http://***@127.0.0.1:8080/mcp')")
    assert repr(http_transport("HTTP://10.1.2.3/x", True)) == "McpTransport(kind='http', endpoint='http://10.1.2.3/x')"
    assert repr(sse_transport("https://example.com/sse///")) == (
        "McpTransport(kind='sse', base='https://example.com/sse')")
    with pytest.raises(TypeError):
        http_transport("https://example.com", trusted=1)


# --- the client session -------------------------------------------------------------------

def test_a_transport_backs_one_client_only():
    transport = stdio_transport("python3", [FAKE])
    client = McpClient(transport)
    assert repr(client) == "McpClient(timeout_ms=30000)"
    assert repr(transport) == "McpTransport(kind='consumed')"
    with pytest.raises(ValueError, match="^McpTransport already consumed — each transport may back only one McpClient$"):
        McpClient(transport)
    with pytest.raises(TypeError):
        McpClient("stdio")


def test_two_threads_race_for_one_transport():
    transport = stdio_transport("python3", [FAKE])
    outcomes = []
    barrier = threading.Barrier(2)

    def build():
        barrier.wait()
        try:
            outcomes.append(McpClient(transport))
        except ValueError as error:
            outcomes.append(error)

    threads = [threading.Thread(target=build) for _ in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert sorted(type(o).__name__ for o in outcomes) == ["McpClient", "ValueError"]


@pytest.mark.parametrize("value, error", [(-1, OverflowError), (2**64, OverflowError), ("10", TypeError)])
def test_timeout_argument_is_checked(value, error):
    transport = stdio_transport("python3", [FAKE])
    with pytest.raises(error):
        McpClient(transport, value)
    assert repr(transport) == "McpTransport(kind='stdio')"
    assert repr(McpClient(transport, timeout_ms=1500)) == "McpClient(timeout_ms=1500)"


def test_initialize_ping_and_close_over_stdio():
    client = stdio_client()
    info = client.initialize()
    assert (info.name, info.version) == ("fake", "1.0")
    assert info.capabilities.has_tools() and not info.capabilities.has_resources()
    for _ in range(2):
        assert client.close() is None
    assert client.ping() is None
    anon = stdio_client("anon").initialize()
    assert (anon.name, anon.version) == ("unknown", "0.0.0")


def test_calls_over_stdio():
    client = stdio_client()
    client.initialize()
    tools = client.list_tools()
    assert [(t.name, t.description, t.input_schema) for t in tools] == [
        ("echo", "Echoes", {"type": "object"}), ("fail", "", None)]
    for omitted in ({}, {"arguments": None}):
        result = client.call_tool("echo", **omitted)
        assert '"params":{"arguments":{},"name":"echo"}' in result["raw"]
    result = client.call_tool("echo", {"b": 1, "a": [1.5, None], "7": "x", "big": 2**64 + 1})
    assert result["arguments"] == {"7": "x", "a": [1.5, None], "b": 1, "big": 2**64 + 1}
    assert list(result) == ["alpha", "arguments", "raw", "zeta"]
    assert client.call_tool("echo", [1, 2])["arguments"] == [1, 2]
    assert client.call_tool("iserror") == {"content": [], "isError": True}
    [resource] = client.list_resources()
    assert (resource.uri, resource.name, resource.mime_type) == ("file:///a.txt", "a", "text/plain")
    assert client.read_resource(uri="file:///a.txt") == {"contents": [{"text": "hello", "uri": "file:///a.txt"}]}


def test_call_failures_and_argument_errors():
    client = stdio_client()
    with pytest.raises(RuntimeError, match="^MCP tool not found: nope: unknown tool$"):
        client.call_tool("nope")
    # -32602 is Invalid params: the tool is reported unknown only when the server says so.
    for name, text in [("badparams", "MCP tool invalid params: badparams: bad params"),
                       ("badarg", "MCP tool invalid params: badarg: unknown tool argument 'x'"),
                       ("ghost", "MCP tool not found: ghost: Unknown tool: ghost")]:
        with pytest.raises(RuntimeError) as refused:
            client.call_tool(name)
        assert str(refused.value) == text
    with pytest.raises(RuntimeError, match="^MCP tool execution error: boom$"):
        client.call_tool("fail")
    with pytest.raises(ValueError, match="^argument not JSON-serializable: "):
        client.call_tool("echo", {"x": float("nan")})
    with pytest.raises(TypeError, match="which JSON cannot carry"):
        client.call_tool("echo", {"x": {1, 2}})
    with pytest.raises(TypeError) as raised:
        client.call_tool(5)
    assert "while processing 'name'" in raised.value.__notes__
    with pytest.raises(TypeError):
        client.read_resource()


@pytest.mark.parametrize("mode, tools, resources", [("odd", [], []), ("paged", ["echo", "fail"], ["a"])])
def test_listings_follow_the_cursor_to_the_last_page(mode, tools, resources):
    client = stdio_client(mode)
    assert [t.name for t in client.list_tools()] == tools
    assert [r.name for r in client.list_resources()] == resources


@pytest.mark.parametrize("mode, error", [
    ("loop", 'MCP protocol error: the server\'s tools/list listing gave the cursor "page-2" a second time; the listing '
             "was abandoned instead of looping"),
    ("badcursor", "MCP serialization error: nextCursor: invalid type: expected a string"),
])
def test_a_cursor_that_cannot_lead_on_fails_the_listing(mode, error):
    with pytest.raises(RuntimeError) as raised:
        stdio_client(mode).list_tools()
    assert str(raised.value) == error


def test_null_listing_result_is_a_protocol_error():
    with pytest.raises(RuntimeError, match="^MCP protocol error: response missing result$"):
        stdio_client("nullresult").list_tools()


def test_async_twins_under_asyncio_run():
    client = stdio_client()
    with pytest.raises(TypeError):
        client.call_tool_async(5)  # raised by the call, before any awaitable exists

    async def drive():
        info = await client.initialize_async()
        tools, result, resources, payload = await asyncio.gather(
            client.list_tools_async(), client.call_tool_async("echo", {"k": 1}), client.list_resources_async(),
            client.read_resource_async("file:///a.txt"))
        return info, tools, result, resources, payload

    info, tools, result, resources, payload = asyncio.run(drive())
    assert info.name == "fake"
    assert [t.name for t in tools] == ["echo", "fail"]
    assert result["arguments"] == {"k": 1}
    assert [r.uri for r in resources] == ["file:///a.txt"]
    assert payload["contents"][0]["text"] == "hello"

    async def failing():
        await client.call_tool_async("fail")

    with pytest.raises(RuntimeError, match="^MCP tool execution error: boom$"):
        asyncio.run(failing())


def test_awaitable_keeps_its_client_alive():
    client = stdio_client()
    pending = client.call_tool_async("echo", {"x": 1})
    del client

    async def drive():
        return await pending

    assert asyncio.run(drive())["arguments"] == {"x": 1}


def test_time_out_releases_the_interpreter_lock_meanwhile():
    client = stdio_client("hang", timeout_ms=1000)
    client.initialize()
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(1)
            time.sleep(0.01)

    ticker = threading.Thread(target=tick)
    ticker.start()
    try:
        with pytest.raises(RuntimeError, match="^MCP operation timed out after 1000ms$"):
            client.call_tool("echo")
    finally:
        stop.set()
        ticker.join()
    # The other thread ticked on while the call waited: with the lock held it could not
    # have ticked more than around the call's two ends.
    assert len(ticks) > 5
    with pytest.raises(RuntimeError, match="^MCP operation timed out after 1000ms$"):
        client.ping()


# --- over HTTP ------------------------------------------------------------------------------

def test_calls_over_http(http_fake):
    client = McpClient(http_transport(http_fake(), trusted=True), 5000)
    assert client.initialize().name == "fake"
    assert client.ping() is None
    assert [t.name for t in client.list_tools()] == ["echo", "fail"]
    assert client.call_tool("echo", {"q": "x"})["arguments"] == {"q": "x"}
    assert client.read_resource("file:///a.txt")["contents"][0]["uri"] == "file:///a.txt"


def test_http_status_becomes_mcp_http_error(http_fake):
    client = McpClient(http_transport(http_fake(status=401), trusted=True))
    with pytest.raises(McpHttpError) as raised:
        client.initialize()
    error = raised.value
    assert isinstance(error, RuntimeError)
    assert error.status == 401
    assert str(error).startswith("MCP HTTP error: status=401 ")
    assert "127.0.0.1" not in str(error)
    assert type(error.__cause__) is RuntimeError and str(error.__cause__) == str(error)


def test_http_time_out(http_fake):
    client = McpClient(http_transport(http_fake("hang"), trusted=True), timeout_ms=800)
    client.initialize()
    with pytest.raises(RuntimeError, match="^MCP operation timed out after 800ms$"):
        client.list_resources()


def test_the_session_stream_is_answered_and_closed_with_its_client():
    server, url = serve_http("stream")
    try:
        client = McpClient(http_transport(url, trusted=True), 5000)
        client.initialize()
        # After the handshake the client opens the session's stream and answers the ping on it.
        assert server.answered.wait(30)
        assert server.answers == [{"jsonrpc": "2.0", "id": "srv-1", "result": {}}]
        assert not server.stream_closed.is_set()
        assert [t.name for t in client.list_tools()] == ["echo", "fail"]
        del client
        gc.collect()
        assert server.stream_closed.wait(30)
    finally:
        server.shutdown()


def test_sse_transport_posts_to_the_message_path(http_fake):
    base = http_fake().rsplit("/", 1)[0]
    client = McpClient(sse_transport(base + "/", trusted=True), 5000)
    assert client.initialize().version == "1.0"
    assert client.call_tool("echo", {"n": 2})["arguments"] == {"n": 2}


# --- replies too deep to read; time-outs cancel ---------------------------------------------

DEEP_REPLY = "the server's reply to request id {} nests deeper than 127 levels, the limit of this client's JSON reader"


def test_a_reply_nested_past_the_reader_limit_is_reported_as_such(http_fake):
    for transport in (stdio_transport("python3", [FAKE, "deep"]), http_transport(http_fake("deep"), trusted=True)):
        client = McpClient(transport, 30000)
        client.initialize()
        with pytest.raises(RuntimeError) as raised:
            client.call_tool("echo")
        assert str(raised.value).endswith(DEEP_REPLY.format(2)), str(raised.value)
        assert client.ping() is None  # the session goes on


def wait_until(condition, seconds=60):
    """Polls an event another process causes; the limit only catches one that never comes."""
    end = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < end, "the event never came"
        time.sleep(0.02)


def cancellations(lines, request_id):
    notes = [json.loads(line) for line in lines if line.strip()]
    return [n for n in notes if n.get("method") == "notifications/cancelled"
            and n.get("params", {}).get("requestId") == request_id and "id" not in n]


def test_a_timed_out_request_is_cancelled_at_the_server(tmp_path, monkeypatch):
    received = tmp_path / "received.jsonl"
    monkeypatch.setenv("MCP_FAKE_RECEIVED", str(received))
    client = stdio_client("hang", timeout_ms=500)
    client.initialize()
    with pytest.raises(RuntimeError, match="^MCP operation timed out after 500ms$"):
        client.call_tool("echo")
    wait_until(lambda: received.exists() and cancellations(received.read_text().splitlines(), 2))

    server, url = serve_http("hang")
    try:
        client = McpClient(http_transport(url, trusted=True), timeout_ms=500)
        client.initialize()
        with pytest.raises(RuntimeError, match="^MCP operation timed out after 500ms$"):
            client.list_tools()
        wait_until(lambda: cancellations(server.received, 2))
    finally:
        server.shutdown()
