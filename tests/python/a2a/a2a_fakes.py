"""Loopback stand-ins for a remote agent: an http.server in a thread that answers each
request from a script (status, headers, body), recording what it was sent."""

import contextlib
import http.server
import json
import threading


class Recorded:
    def __init__(self):
        self.requests = []


@contextlib.contextmanager
def scripted_agent(reply):
    """reply(method, path, headers, body) -> (status, headers dict, body text).

    Yields (base_url, recorded) for a server on 127.0.0.1."""
    recorded = Recorded()

    class Handler(http.server.BaseHTTPRequestHandler):
        def answer(self):
            length = int(self.headers.get("content-length") or 0)
            body = self.rfile.read(length).decode() if length else ""
            headers = {k.lower(): v for k, v in self.headers.items()}
            recorded.requests.append((self.command, self.path, headers, body))
            status, out_headers, out_body = reply(self.command, self.path, headers, body)
            data = out_body.encode()
            self.send_response(status)
            for k, v in out_headers.items():
                self.send_header(k, v)
            self.send_header("content-length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        do_GET = answer
        do_POST = answer

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield f"http://127.0.0.1:{server.server_address[1]}", recorded
    finally:
        server.shutdown()
        server.server_close()
        thread.join(10)


def rpc_error(code, message, data=None):
    """A reply function answering every JSON-RPC POST with this error, echoing the id."""

    def reply(method, path, headers, body):
        rpc_id = json.loads(body)["id"] if body else None
        error = {"code": code, "message": message}
        if data is not None:
            error["data"] = data
        return 200, {"content-type": "application/json"}, json.dumps({"jsonrpc": "2.0", "id": rpc_id, "error": error})

    return reply


def rpc_result(result):
    def reply(method, path, headers, body):
        rpc_id = json.loads(body)["id"]
        return 200, {"content-type": "application/json"}, json.dumps({"jsonrpc": "2.0", "id": rpc_id, "result": result})

    return reply
