"""An MCP server fake for the binding tests: line-delimited JSON-RPC over standard input
and output when run as a script (`python3 mcp_fake_server.py <mode>`), and the same
answers behind a local HTTP server on 127.0.0.1 (`serve_http`).

Modes: ok; anon (serverInfo without name and version); hang (answers only initialize);
stream (over HTTP only: initialize hands out a session id, and a GET opens the session's
stream, which carries one ping request of the server and is then held open until the client
closes it; the server's `answers` and its events `answered` and `stream_closed` tell what
came of it);
odd (listings that are no objects or lack their member); deep (tools/call answered with a
result nested 200 deep); paged (tools on two pages, the
first with a next-page cursor); loop (a tools page whose cursor names itself); badcursor (a
cursor that is no string); nullresult (tools/list answered with a null result).
Tools: echo (returns the raw request line and the arguments), fail (JSON-RPC error -32000
"boom"), badparams (-32602 "bad params"), badarg (-32602 "unknown tool argument 'x'"), ghost
(-32602 "Unknown tool: ghost", as servers answer a missing tool), iserror (a result with
isError true); any other name is answered with -32601 "unknown tool".
When the environment names MCP_FAKE_RECEIVED, every line the stdio fake reads is appended to
that file; the HTTP fake keeps every body it is posted in its `received` list.
"""
import http.server
import json
import os
import sys
import threading


def _result(message_id, result):
    return {"jsonrpc": "2.0", "id": message_id, "result": result}


def _error(message_id, code, text):
    return {"jsonrpc": "2.0", "id": message_id, "error": {"code": code, "message": text}}


def _tool_call(message_id, params, raw, mode="ok"):
    name = params.get("name")
    if mode == "deep":
        value = 1
        for _ in range(200):
            value = [value]
        return _result(message_id, {"content": [{"type": "text", "text": "deep"}], "deep": value})
    if name == "echo":
        return _result(message_id, {"raw": raw, "arguments": params.get("arguments"), "zeta": 1, "alpha": 2})
    if name == "fail":
        return _error(message_id, -32000, "boom")
    if name == "badparams":
        return _error(message_id, -32602, "bad params")
    if name == "badarg":
        return _error(message_id, -32602, "unknown tool argument 'x'")
    if name == "ghost":
        return _error(message_id, -32602, "Unknown tool: ghost")
    if name == "iserror":
        return _result(message_id, {"isError": True, "content": []})
    return _error(message_id, -32601, "unknown tool")


def _tools_list(message_id, mode, params):
    if mode == "odd":
        return _result(message_id, {"notools": 1})
    if mode == "nullresult":
        return _result(message_id, None)
    tools = [{"name": "echo", "description": "Echoes", "inputSchema": {"type": "object"}}, {"name": "fail"}]
    result = {"tools": tools}
    if mode == "paged":
        second = (params or {}).get("cursor") == "page-2"
        result = {"tools": tools[1:]} if second else {"tools": tools[:1], "nextCursor": "page-2"}
    if mode == "loop":
        result = {"tools": tools[:1], "nextCursor": "page-2"}
    if mode == "badcursor":
        result = {"tools": tools[:1], "nextCursor": 2}
    return _result(message_id, result)


def answer(raw, mode):
    """The reply to one message text, or None when none is due."""
    message = json.loads(raw)
    if "id" not in message:
        return None
    message_id = message["id"]
    method = message.get("method")
    if method == "initialize":
        info = {} if mode == "anon" else {"name": "fake", "version": "1.0"}
        return _result(message_id, {"protocolVersion": "2025-11-25",
                                    "capabilities": {"tools": {"listChanged": True}}, "serverInfo": info})
    if mode == "hang":
        return None
    if method == "ping":
        return _result(message_id, {})
    if method == "tools/list":
        return _tools_list(message_id, mode, message.get("params"))
    if method == "tools/call":
        return _tool_call(message_id, message.get("params", {}), raw, mode)
    if method == "resources/list":
        if mode == "odd":
            return _result(message_id, [1, 2])
        return _result(message_id, {"resources": [{"uri": "file:///a.txt", "name": "a", "mimeType": "text/plain"}]})
    if method == "resources/read":
        uri = message.get("params", {}).get("uri")
        return _result(message_id, {"contents": [{"uri": uri, "text": "hello"}]})
    return _error(message_id, -32601, "Method not found: %s" % method)


def serve_stdio(mode):
    received = os.environ.get("MCP_FAKE_RECEIVED")
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        if received:
            with open(received, "a") as log:
                log.write(line + "\n")
        reply = answer(line, mode)
        if reply is not None:
            sys.stdout.write(json.dumps(reply) + "\n")
            sys.stdout.flush()


def serve_http(mode="ok", status=None):
    """A threaded HTTP server on 127.0.0.1 answering POSTs as the stdio fake does, or with
    `status` and a short body for every request. Returns (server, url)."""

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            if mode != "stream":
                self._send(405, b"", "text/plain")
                return
            self.send_response(200)
            self.send_header("Content-Type", "text/event-stream")
            self.end_headers()
            ping = {"jsonrpc": "2.0", "id": "srv-1", "method": "ping"}
            self.wfile.write(("data: %s\n\n" % json.dumps(ping)).encode())
            self.wfile.flush()
            while self.rfile.read(1):  # held open until the client closes it
                pass
            self.server.stream_closed.set()

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", 0))).decode()
            self.server.received.append(body)
            if status is not None:
                self._send(status, b"nope", "text/plain")
                return
            message = json.loads(body)
            if "method" not in message and ("result" in message or "error" in message):
                self.server.answers.append(message)
                self.server.answered.set()
                self._send(202, b"", "application/json")
                return
            reply = answer(body, mode)
            if mode == "stream" and message.get("method") == "initialize":
                self._send(200, json.dumps(reply).encode(), "application/json", {"Mcp-Session-Id": "s-1"})
                return
            if reply is None:
                if mode == "hang" and "\"id\"" in body:
                    threading.Event().wait(30)
                self._send(202, b"", "application/json")
                return
            self._send(200, json.dumps(reply).encode(), "application/json")

        def _send(self, code, payload, content_type, headers=None):
            try:
                self.send_response(code)
                self.send_header("Content-Type", content_type)
                for name, value in (headers or {}).items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(payload)))
                self.end_headers()
                self.wfile.write(payload)
            except OSError:
                pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.answers, server.answered, server.stream_closed = [], threading.Event(), threading.Event()
    server.received = []
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, "http://127.0.0.1:%d/mcp" % server.server_address[1]


if __name__ == "__main__":
    serve_stdio(sys.argv[1] if len(sys.argv) > 1 else "ok")
