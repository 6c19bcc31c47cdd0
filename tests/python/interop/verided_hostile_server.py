"""verided's McpServer over stdio for the tests of hostile calls: the tools named in the
environment variable VERIDED_TEST_TOOL_SCHEMAS (tool name -> input schema) answer {"ok": true},
each with the check_steps VERIDED_TEST_TOOL_CHECK_STEPS names for it (tool name -> steps), if any;
"echo" answers with the arguments it was handed (their Python types and repr); "wait" writes the file named by
its argument "started" (when given), blocks until the file named by "release" exists, then
writes the file named by "returned" and answers; "fast" answers at once."""

import json
import os
import time

from verided._verided import McpServer


def wait(args):
    if "started" in args:
        with open(args["started"], "w") as marker:
            marker.write("started")
    while not os.path.exists(args["release"]):
        time.sleep(0.01)
    with open(args["returned"], "w") as marker:
        marker.write("returned")
    return {"waited": True}


def echo(args):
    return {"arguments": args, "types": {k: type(v).__name__ for k, v in (args or {}).items()},
            "kind": type(args).__name__, "repr": repr(args)}


server = McpServer("verided-hostile", "1.0.0")
check_steps = json.loads(os.environ.get("VERIDED_TEST_TOOL_CHECK_STEPS", "{}"))
for name, schema in json.loads(os.environ.get("VERIDED_TEST_TOOL_SCHEMAS", "{}")).items():
    server.register_tool(name, f"the {name} tool", lambda args: {"ok": True}, schema=schema,
                         check_steps=check_steps.get(name))
server.register_tool("echo", "Echoes its arguments", echo)
server.register_tool("wait", "Waits for a file", wait)
server.register_tool("fast", "Answers at once", lambda args: {"fast": True})
server.serve_stdio("unauthenticated")
