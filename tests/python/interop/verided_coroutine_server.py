"""verided's MCP server over stdio with handlers that are plain functions returning
coroutines (a tool, a dynamic resource and a prompt), and one ordinary tool, for a standard
MCP client to spawn."""

from verided._verided import McpServer


async def never_run(value):
    return {"never": value}


server = McpServer("verided-coroutines", "1.0.0")
server.register_tool("later", "Returns a coroutine", lambda args: never_run(args))
server.register_tool("now", "Answers at once", lambda args: {"now": True})
server.register_dynamic_resource("dyn://later", "Later", lambda uri: never_run(uri))
server.register_prompt("later", lambda args: never_run(args), description="Returns a coroutine")
server.serve_stdio("unauthenticated")
