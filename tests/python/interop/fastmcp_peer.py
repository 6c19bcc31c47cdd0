"""A FastMCP server for the interop tests, run as its own process:

    python3 fastmcp_peer.py stdio [HANDSHAKE_DELAY_SECONDS]
    python3 fastmcp_peer.py http PORT [HANDSHAKE_DELAY_SECONDS]

With a delay the server holds back its answer to initialize. Tools: add (a + b), echo (its text back), slow (sleeps `seconds`, then answers), die (the
process exits at once, in the middle of the call), fail (raises ValueError "no such
account"). Resource: mem://greeting (text "hello from fastmcp"). Prompt: greet(name)."""

import asyncio
import os
import sys
import time

from fastmcp import FastMCP
from fastmcp.server.middleware import Middleware


class SlowHandshake(Middleware):
    def __init__(self, seconds):
        self.seconds = seconds

    async def on_initialize(self, context, call_next):
        await asyncio.sleep(self.seconds)
        return await call_next(context)


peer = FastMCP("fastmcp-peer", version="9.1.0")


@peer.tool
def add(a: int, b: int) -> int:
    """Adds two integers."""
    return a + b


@peer.tool
def echo(text: str) -> str:
    """Returns its text."""
    return text


@peer.tool
def slow(seconds: float) -> str:
    """Sleeps, then answers."""
    time.sleep(seconds)
    return "late"


@peer.tool
def die() -> str:
    """Ends the server process while the call is open."""
    sys.stdout.flush()
    os._exit(3)


@peer.tool
def fail() -> str:
    """Always raises."""
    raise ValueError("no such account")


@peer.resource("mem://greeting", mime_type="text/plain")
def greeting() -> str:
    return "hello from fastmcp"


@peer.prompt
def greet(name: str) -> str:
    """Greets someone."""
    return f"Say hello to {name}"


if __name__ == "__main__":
    delay = sys.argv[3 if sys.argv[1] == "http" else 2:]
    if delay:
        peer.add_middleware(SlowHandshake(float(delay[0])))
    if sys.argv[1] == "stdio":
        peer.run("stdio", show_banner=False)
    else:
        peer.run("http", show_banner=False, host="127.0.0.1", port=int(sys.argv[2]), path="/mcp",
                 log_level="warning")
