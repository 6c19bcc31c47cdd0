"""A small MCP server over stdio for the tests: line-delimited JSON-RPC on standard input
and output. Run as `python3 -m mcp_stdio_fake <mode>` with this folder on PYTHONPATH.

Modes: ok (answers everything), noisy (sends a notification before each reply), hang
(never answers tools/call), badversion (answers initialize with a revision the client
refuses), slow (reads nothing for half a second, so a large request fills the pipe). A line
that is no JSON is answered with the null-id parse error -32700. Tools: echo (returns its arguments as text, with this process's id), fail
(JSON-RPC error -32000 "boom"); any other name is answered with -32601.
"""
import json
import os
import sys
import time


def reply(message_id, result=None, error=None):
    body = {"jsonrpc": "2.0", "id": message_id}
    if error is not None:
        body["error"] = error
    else:
        body["result"] = result
    sys.stdout.write(json.dumps(body) + "\n")
    sys.stdout.flush()


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else "ok"
    if mode == "slow":
        time.sleep(0.5)
    for line in sys.stdin:
        if not line.strip():
            continue
        try:
            message = json.loads(line)
        except ValueError:
            reply(None, error={"code": -32700, "message": "Parse error"})
            continue
        method = message.get("method")
        if "id" not in message:
            continue  # a notification
        if mode == "noisy":
            sys.stdout.write(json.dumps({"jsonrpc": "2.0", "method": "notifications/message", "params": {}}) + "\n")
        if method == "initialize":
            version = "2026-07-28" if mode == "badversion" else "2025-11-25"
            reply(message["id"], {"protocolVersion": version, "capabilities": {"tools": {}},
                                  "serverInfo": {"name": "fake", "version": "1.0"}})
        elif method == "tools/call":
            if mode == "hang":
                continue
            params = message.get("params", {})
            name = params.get("name")
            if name == "echo":
                reply(message["id"], {"content": [{"type": "text", "text": json.dumps(params.get("arguments"))}],
                                      "isError": False, "pid": os.getpid(), "mode": mode})
            elif name == "fail":
                reply(message["id"], error={"code": -32000, "message": "boom"})
            else:
                reply(message["id"], error={"code": -32601, "message": "unknown tool"})
        else:
            reply(message["id"], error={"code": -32601, "message": "Method not found: %s" % method})


if __name__ == "__main__":
    main()
