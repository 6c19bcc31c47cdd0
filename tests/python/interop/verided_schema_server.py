"""verided's McpServer over stdio with the tools named in the environment variable
VERIDED_TEST_TOOL_SCHEMAS (a JSON object: tool name -> input schema); each tool answers
{"ok": true}. The argument-schema tests register a peer's schemas here verbatim."""

import json
import os

from verided._verided import McpServer

server = McpServer("verided-schemas", "1.0.0")
for name, schema in json.loads(os.environ["VERIDED_TEST_TOOL_SCHEMAS"]).items():
    server.register_tool(name, f"the {name} tool", lambda args: {"ok": True}, schema=schema)
server.serve_stdio("unauthenticated")
