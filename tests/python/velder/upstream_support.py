"""A loopback HTTP server for the outbound client tests. It answers from a route table
(path -> (status, body, extra headers)) and records what it received. Requests that come
through it as a forward proxy (absolute-form targets) are answered the same way, keyed by
the target's path, so a client whose first hop is a public address can be pointed at it
with HTTP_PROXY."""

import http.server
import json
import threading
import urllib.parse


class Upstream:
    def __init__(self):
        self.routes = {}
        self.seen = []
        upstream = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def _answer(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length).decode() if length else ""
                target = urllib.parse.urlsplit(self.path)
                path = target.path or "/"
                upstream.seen.append({"method": self.command, "target": self.path, "path": path, "body": body,
                                      "headers": self.headers.items()})
                if path in upstream.routes:
                    status, payload, extra = upstream.routes[path]
                else:
                    status, extra = 200, []
                    payload = json.dumps({"method": self.command, "path": path, "body": body})
                data = payload.encode() if isinstance(payload, str) else payload
                self.send_response(status)
                for name, value in extra:
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = do_get = _answer

            def log_message(self, *args):
                pass

        self._httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self._httpd.server_address[1]
        self.url = f"http://127.0.0.1:{self.port}"
        self._thread = threading.Thread(target=self._httpd.serve_forever, daemon=True)
        self._thread.start()

    def close(self):
        self._httpd.shutdown()
        self._httpd.server_close()
