"""A FastMCP server that lists on pages of 10, for the interop tests, run as its own process:

    python3 fastmcp_paged_peer.py stdio
    python3 fastmcp_paged_peer.py http PORT

Listings: 25 tools (t00..t22, ask_client and ping_client), 14 resources (mem://r00..r13), 12
resource templates (tpl00://{id}..tpl11://{id}) and 11 prompts (p00..p10), so each takes two or
three pages. ask_client asks the client within its call, as a server may: a ping, then
sampling/createMessage, then elicitation/create, each sent on the call's own stream; it
returns what each came to ("answered", or the JSON-RPC error code the client gave).
ping_client pings the client as a request of the session's own, tied to no call (over HTTP
it travels on the session's GET stream)."""

import sys
import warnings

from fastmcp import Context, FastMCP
from mcp import MCPError, types
from mcp.shared.message import ServerMessageMetadata

peer = FastMCP("fastmcp-paged-peer", version="9.2.0", list_page_size=10)


def numbered_tool(n):
    def tool() -> int:
        return n

    peer.tool(tool, name=f"t{n:02d}", description=f"Tool {n}")


def numbered_resource(n):
    peer.resource(f"mem://r{n:02d}", name=f"r{n:02d}", mime_type="text/plain")(lambda: f"resource {n}")


def numbered_template(n):
    def read(id: str) -> str:
        return f"template {n} {id}"

    peer.resource(f"tpl{n:02d}://{{id}}", name=f"tpl{n:02d}")(read)


def numbered_prompt(n):
    peer.prompt(lambda: f"prompt {n}", name=f"p{n:02d}")


for n in range(23):
    numbered_tool(n)
for n in range(14):
    numbered_resource(n)
for n in range(12):
    numbered_template(n)
for n in range(11):
    numbered_prompt(n)


async def outcome_of(asking):
    try:
        await asking
        return "answered"
    except MCPError as e:
        return e.error.code


@peer.tool
async def ask_client(ctx: Context) -> dict:
    """Pings the client, then asks it to sample and to elicit."""
    session, related = ctx.session, ctx.request_id
    warnings.simplefilter("ignore")  # sampling is marked deprecated for the newest revision
    ping = session.send_request(types.PingRequest(), types.EmptyResult,
                                metadata=ServerMessageMetadata(related_request_id=related))
    sample = session.create_message(
        [types.SamplingMessage(role="user", content=types.TextContent(type="text", text="hi"))], max_tokens=5,
        related_request_id=related)
    elicit = session.elicit_form("Your name?", {"type": "object", "properties": {"name": {"type": "string"}}},
                                 related_request_id=related)
    return {"ping": await outcome_of(ping), "sampling": await outcome_of(sample),
            "elicitation": await outcome_of(elicit)}


@peer.tool
async def ping_client(ctx: Context) -> str:
    """Pings the client on the session's own stream."""
    await ctx.session.send_ping()
    return "answered"


if __name__ == "__main__":
    if sys.argv[1] == "stdio":
        peer.run("stdio", show_banner=False)
    else:
        peer.run("http", show_banner=False, host="127.0.0.1", port=int(sys.argv[2]), path="/mcp",
                 log_level="warning")
