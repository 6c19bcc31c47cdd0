"""verided's MCP server over stdio, for a standard MCP client to spawn: tools add and boom
(raises ZeroDivisionError), a fixed and a dynamic resource, and a prompt with one argument."""

from verided._verided import McpServer

server = McpServer("verided-interop", "3.2.1")
server.register_tool("add", "Adds a and b", lambda args: {"sum": args["a"] + args["b"]},
                     schema={"type": "object", "properties": {"a": {"type": "integer"}, "b": {"type": "integer"}},
                             "required": ["a", "b"]})
server.register_tool("boom", "Always raises", lambda args: 1 / 0)
server.register_resource("mem://greeting", "Greeting", "hello from verided", description="a greeting",
                         mime_type="text/plain")
server.register_dynamic_resource("dyn://echo", "Echo", lambda uri: "you read " + uri)
server.register_prompt("greet", lambda args: [{"role": "user", "content": "Say hello to " + args["name"]}],
                       description="Greets someone", arguments=[{"name": "name", "description": "who"}])
server.serve_stdio("unauthenticated")
