"""verided's MCP server over stdio for the values table: tool "give" answers {"v": VALUES[name]},
tool "echo" answers the arguments it was given with the Python type of each."""

from verided._verided import McpServer

from json_values_table import VALUES

server = McpServer("verided-values", "1.0.0")
server.register_tool("give", "The named value", lambda args: {"v": VALUES[args["name"]]()})
server.register_tool("echo", "The arguments and their types",
                     lambda args: {"args": args, "types": {k: type(v).__name__ for k, v in args.items()}})
server.serve_stdio("unauthenticated")
