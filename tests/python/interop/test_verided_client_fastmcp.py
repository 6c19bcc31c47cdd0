"""verided's McpClient against a FastMCP server (fastmcp_peer.py), over stdio (the client
spawns it) and over streamable HTTP (a subprocess on a loopback port): what the client reads
back from listings, calls and reads; a slow server against the client's time-out, which must
end as the time-out RuntimeError within its bounds and leave the client usable; a server
that dies in the middle of a call, which must end with a connection error at once; and a
server that lists on pages of 10 and asks the client within a call (fastmcp_paged_peer.py),
whose every page must be read and whose requests must be answered."""

import asyncio
import contextlib
import json
import os
import sys
import time

import pytest

from verided._verided import McpClient, http_transport, stdio_transport

from interop_support import FASTMCP_PAGED_PEER, FASTMCP_PEER, fastmcp_http_server, run_bounded

# FastMCP answers with an event stream; a stdio FastMCP takes a second or two to start.
START_PATIENCE = 30.0


@pytest.fixture(autouse=True)
def python3_is_this_interpreter(monkeypatch):
    # The stdio transport takes a bare command name from its allowlist and finds it on PATH:
    # make that the interpreter running the tests, which has fastmcp.
    monkeypatch.setenv("PATH", os.pathsep.join([os.path.dirname(sys.executable), os.environ.get("PATH", "")]))


def stdio_client(timeout_ms, *extra, script=FASTMCP_PEER):
    return McpClient(stdio_transport("python3", [script, "stdio", *extra]), timeout_ms)


def http_client(url, timeout_ms):
    return McpClient(http_transport(url, trusted=True), timeout_ms)


def initialize_once_started(client):
    """The handshake, repeated while the spawned server is still starting (each attempt is
    bounded by the client's time-out)."""
    end = time.monotonic() + START_PATIENCE
    while True:
        try:
            return client.initialize()
        except RuntimeError as e:
            if not str(e).startswith("MCP operation timed out after") or time.monotonic() > end:
                raise


def structured(result):
    assert result["isError"] is False, result
    return result["structuredContent"]["result"]


@pytest.fixture(params=["stdio", "http"])
def client(request):
    if request.param == "stdio":
        made = stdio_client(10_000)
    else:
        made = http_client(request.getfixturevalue("fastmcp_url"), 10_000)
    info = initialize_once_started(made)
    assert (info.name, info.version) == ("fastmcp-peer", "9.1.0")
    return made


def test_listings_calls_and_reads(client):
    tools = {t.name: t for t in client.list_tools()}
    assert sorted(tools) == ["add", "die", "echo", "fail", "slow"]
    assert tools["add"].description == "Adds two integers."
    assert tools["add"].input_schema["properties"] == {"a": {"type": "integer"}, "b": {"type": "integer"}}
    assert tools["add"].input_schema["required"] == ["a", "b"]

    added = client.call_tool("add", {"a": 2, "b": 40})
    assert structured(added) == 42 and added["content"] == [{"type": "text", "text": "42"}]
    assert structured(client.call_tool("echo", {"text": "grüße \"q\""})) == "grüße \"q\""
    # A raising tool is a tool result with isError, carrying the tool's text.
    failed = client.call_tool("fail")
    assert failed["isError"] is True and "no such account" in failed["content"][0]["text"]

    resources = client.list_resources()
    assert [(r.uri, r.name, r.mime_type) for r in resources] == [("mem://greeting", "greeting", "text/plain")]
    assert client.read_resource("mem://greeting")["contents"] == [
        {"uri": "mem://greeting", "mimeType": "text/plain", "text": "hello from fastmcp"}]
    client.ping()

    async def concurrently():
        return await asyncio.gather(*(client.call_tool_async("add", {"a": n, "b": n}) for n in range(4)),
                                    client.read_resource_async("mem://greeting"))

    *sums, read = run_bounded(concurrently())
    assert [structured(s) for s in sums] == [0, 2, 4, 6]
    assert json.dumps(read).count("hello from fastmcp") == 1


TIMED_OUT = "MCP operation timed out after 700ms"


def assert_times_out(call):
    # The typed error is the event: how long it took depends on the machine's load.
    with pytest.raises(RuntimeError) as raised:
        call()
    assert type(raised.value) is RuntimeError and str(raised.value) == TIMED_OUT


@pytest.mark.parametrize("transport", ["stdio", "http"])
def test_a_slow_tool_ends_as_the_time_out_and_the_client_goes_on(transport, request):
    if transport == "stdio":
        client = stdio_client(700)
    else:
        client = http_client(request.getfixturevalue("fastmcp_url"), 700)
    initialize_once_started(client)
    assert_times_out(lambda: client.call_tool("slow", {"seconds": 5}))

    async def awaited():
        return await client.call_tool_async("slow", {"seconds": 5})

    assert_times_out(lambda: run_bounded(awaited()))
    # The abandoned calls leave the client usable; their late answers are not taken for
    # the next call's.
    assert structured(client.call_tool("echo", {"text": "after"})) == "after"


def test_a_slow_handshake_over_an_event_stream_ends_as_the_time_out():
    # The server opens its event stream at once and sends the answer five seconds later.
    with fastmcp_http_server(handshake_delay=5) as (url, _process):
        assert_times_out(lambda: http_client(url, 700).initialize())

        async def awaited():
            return await http_client(url, 700).initialize_async()

        assert_times_out(lambda: run_bounded(awaited()))


@contextlib.contextmanager
def client_of_own_server(transport, timeout_ms):
    """(client, process of an HTTP server or None): a server that this test alone uses."""
    if transport == "stdio":
        yield stdio_client(timeout_ms), None
        return
    with fastmcp_http_server() as (url, process):
        yield http_client(url, timeout_ms), process


# What the next call meets: over stdio, the dead child's closed input, or, when its end of
# the pipe is not yet gone, the write going through and the output ending again; over HTTP a
# refused connection, or a reset one where a kept-alive connection to the dead server is
# tried first.
@pytest.mark.parametrize("transport, first, then", [
    ("stdio", "MCP connection error: EOF while awaiting a line-delimited response",
     ("MCP transport error: stdio write failed: Broken pipe",
      "MCP connection error: EOF while awaiting a line-delimited response")),
    ("http", "MCP connection error: failed to read response body: ",
     ("MCP connection error: failed to connect to ", "MCP connection error: HTTP request to ")),
], ids=["stdio", "http"])
def test_a_server_that_dies_mid_call_is_a_connection_error_at_once(transport, first, then):
    with client_of_own_server(transport, 20_000) as (client, process):
        initialize_once_started(client)
        with pytest.raises(RuntimeError) as raised:
            client.call_tool("die")
        assert str(raised.value).startswith(first), raised.value
        with pytest.raises(RuntimeError) as raised:
            client.call_tool("echo", {"text": "anyone?"})
        # Connection errors, not the 20 s time-out's error: neither call waited for it.
        assert str(raised.value).startswith(then), raised.value
        if process is not None:
            assert process.wait(timeout=10) == 3


@contextlib.contextmanager
def paged_client(transport):
    """A client of the paged peer, initialized; a server of its own for each test."""
    if transport == "stdio":
        client = stdio_client(20_000, script=FASTMCP_PAGED_PEER)
        initialize_once_started(client)
        yield client
        return
    with fastmcp_http_server(script=FASTMCP_PAGED_PEER) as (url, _process):
        client = http_client(url, 20_000)
        initialize_once_started(client)
        yield client


@pytest.mark.parametrize("transport", ["stdio", "http"])
def test_every_page_of_every_listing_is_read(transport):
    with paged_client(transport) as client:
        tools = [t.name for t in client.list_tools()]
        assert sorted(tools) == sorted([f"t{n:02d}" for n in range(23)] + ["ask_client", "ping_client"])
        assert len(set(tools)) == 25
        assert sorted(r.uri for r in client.list_resources()) == [f"mem://r{n:02d}" for n in range(14)]
        assert sorted(t["uriTemplate"] for t in client.list_resource_templates()) == [
            f"tpl{n:02d}://{{id}}" for n in range(12)]
        assert sorted(p["name"] for p in client.list_prompts()) == [f"p{n:02d}" for n in range(11)]

        async def awaited():
            return await asyncio.gather(client.list_tools_async(), client.list_resources_async(),
                                        client.list_resource_templates_async(), client.list_prompts_async())

        counts = [len(listed) for listed in run_bounded(awaited())]
        assert counts == [25, 14, 12, 11]


@pytest.mark.parametrize("transport", ["stdio", "http"])
def test_the_servers_requests_within_a_call_are_answered(transport):
    # The tool waits for each answer before it goes on: an unanswered one would hang the call
    # until the client's time-out. The client declares no sampling or elicitation, so those
    # are "Method not found".
    with paged_client(transport) as client:
        for _ in range(2):
            result = client.call_tool("ask_client")
            assert result["isError"] is False, result
            assert result["structuredContent"] == {"ping": "answered", "sampling": -32601, "elicitation": -32601}
            # A ping tied to no call: over HTTP it comes on the session's own stream.
            assert client.call_tool("ping_client")["structuredContent"]["result"] == "answered"
        assert client.call_tool("t07")["structuredContent"]["result"] == 7
