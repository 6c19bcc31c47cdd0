"""Python functions as MCP tools: served over stdio by `McpServer` in a child process that
the official `mcp` client starts and talks to, then the same functions as handlers of a
Velder app, whose MCP channel the same client reaches over streamable HTTP.

    make build && PYTHONPATH=build/release/python python3 examples/mcp_tools.py
"""

import asyncio
import os
import socket
import sys
import threading
import time

from mcp import ClientSession, StdioServerParameters
from mcp.client.stdio import stdio_client
from mcp.client.streamable_http import streamable_http_client

import verided


def add(args):
    return {"sum": args["a"] + args["b"]}


def shout(args):
    return {"text": args["text"].upper() + "!"}


def serve_stdio():
    """The child process: both functions as tools on stdin and stdout."""
    server = verided.McpServer("example-tools", "1.0.0")
    numbers = {"a": {"type": "integer"}, "b": {"type": "integer"}}
    server.register_tool("add", "Adds a and b", add,
                         schema={"type": "object", "properties": numbers, "required": ["a", "b"]})
    server.register_tool("shout", "Upper-cases a text", shout,
                         schema={"type": "object", "properties": {"text": {"type": "string"}}})
    server.serve_stdio("unauthenticated")


def make_app(port):
    """The same functions as Velder handlers: the app's MCP channel serves them as tools.
    (Registering plain handlers prints a deprecation notice on stderr; typed handlers,
    registered with handler_extract, are MCP tools too: see docs/velder/extractors.md.)"""
    config = verided.VelderConfig(host="127.0.0.1", port=port,
                                  mcp_allowed_hosts=[f"127.0.0.1:{port}"],
                                  mcp_allow_absent_origin=True)  # the SDK client sends no Origin
    app = verided.Velder(config)
    app.handler("add", add, [verided.HandlerParam("a", "integer", True, "first"),
                             verided.HandlerParam("b", "integer", True, "second")], "Adds a and b")
    app.handler("shout", shout, [verided.HandlerParam("text", "string", True, "what to say")],
                "Upper-cases a text")
    return app


async def use_tools(label, read, write):
    async with ClientSession(read, write) as session:
        info = await session.initialize()
        tools = await session.list_tools()
        print(f"{label}: {info.server_info.name}, tools {[tool.name for tool in tools.tools]}")
        for name, arguments in [("add", {"a": 2, "b": 40}), ("shout", {"text": "hello"})]:
            result = await session.call_tool(name, arguments)
            print(f"{label}: {name} -> {result.content[0].text}")


async def over_stdio():
    here = os.path.abspath(__file__)
    child = StdioServerParameters(command=sys.executable, args=[here, "serve"], env=dict(os.environ))
    async with stdio_client(child) as (read, write):
        await use_tools("stdio", read, write)


async def over_http(port):
    async with streamable_http_client(f"http://127.0.0.1:{port}/mcp/message") as (read, write):
        await use_tools("velder", read, write)


# ---- serving the app from a thread

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port):
    for _ in range(500):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.02)
    raise SystemExit("the server did not start")


def main():
    asyncio.run(over_stdio())
    port = free_port()
    app = make_app(port)
    server = threading.Thread(target=app.start)
    server.start()
    try:
        wait_listening(port)
        asyncio.run(over_http(port))
    finally:
        app.shutdown()
        server.join()


if __name__ == "__main__":
    serve_stdio() if sys.argv[1:] == ["serve"] else main()
