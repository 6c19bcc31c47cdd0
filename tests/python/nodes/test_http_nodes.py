"""The HTTP node family through the Python face: the default registry offers it, and a
workflow calls a loopback server with it."""

import json
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest

import verided

HTTP_FAMILY = [
    "HTTPRequestNode",
    "GraphQLNode",
    "WebSocketNode",
    "WebhookNode",
    "HTTPBatchNode",
    "RateLimitedAPINode",
    "WebScrapingNode",
]


class _Echo(BaseHTTPRequestHandler):
    def do_POST(self):  # noqa: N802 - the handler's fixed name
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        reply = json.dumps({"path": self.path, "got": json.loads(body or b"null")}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


@pytest.fixture
def server():
    httpd = ThreadingHTTPServer(("127.0.0.1", 0), _Echo)
    thread = threading.Thread(target=httpd.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{httpd.server_address[1]}"
    httpd.shutdown()
    httpd.server_close()


def test_default_registry_offers_the_http_family():
    registry = verided.NodeRegistry()
    for name in HTTP_FAMILY:
        assert registry.has_type(name), name


def test_workflow_posts_json_and_reads_the_answer(server):
    registry = verided.NodeRegistry()
    builder = verided.WorkflowBuilder()
    builder.add_node("HTTPRequestNode", "call", {"method": "POST", "max_retries": 0})
    workflow = builder.build(registry)
    result = verided.Runtime(registry).execute(workflow, {"url": server + "/hook", "body": {"n": 1}})
    out = result["results"]["call"]
    assert out["status_code"] == 200
    assert out["body"] == {"path": "/hook", "got": {"n": 1}}


def test_unknown_configuration_key_fails_the_build_without_showing_its_value():
    registry = verided.NodeRegistry()
    builder = verided.WorkflowBuilder()
    builder.add_node("HTTPRequestNode", "call", {"timeot_ms": "s3cret"})
    with pytest.raises(RuntimeError) as raised:
        verided.Runtime(registry).execute(builder.build(registry), {"url": "http://127.0.0.1:9/"})
    assert "failed to create node 'call' (type: HTTPRequestNode)" in str(raised.value)
    assert "s3cret" not in str(raised.value)
