"""The HTTP node family through the Python face: the default registry offers it, and a
workflow calls a loopback server with it."""

import json
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import httpx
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
        reply = json.dumps({"path": self.path, "got": json.loads(body or b"null"),
                            "headers": {k.lower(): v for k, v in self.headers.items()}}).encode()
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
    assert (out["body"]["path"], out["body"]["got"]) == ("/hook", {"n": 1})


def test_unknown_configuration_key_fails_the_build_without_showing_its_value():
    registry = verided.NodeRegistry()
    builder = verided.WorkflowBuilder()
    builder.add_node("HTTPRequestNode", "call", {"timeot_ms": "s3cret"})
    with pytest.raises(RuntimeError) as raised:
        verided.Runtime(registry).execute(builder.build(registry), {"url": "http://127.0.0.1:9/"})
    assert "failed to create node 'call' (type: HTTPRequestNode)" in str(raised.value)
    assert "s3cret" not in str(raised.value)


def test_query_parameters_and_headers_go_out_as_httpx_sends_them(server):
    # Lists repeat their key and booleans are lower-case words, as httpx writes them; a null is
    # no value given, so it is left out (as requests leaves it out); a header value given as
    # bytes is sent as it is. A value of another kind is refused, never dropped.
    params = {"a": 1, "b": True, "c": [1, "two"], "d": "x y", "gone": None}
    headers = {"X-Text": "t", "X-Raw": b"r"}
    registry = verided.NodeRegistry()
    builder = verided.WorkflowBuilder()
    builder.add_node("HTTPRequestNode", "call", {"method": "POST", "max_retries": 0})
    workflow = builder.build(registry)
    inputs = {"url": server + "/hook", "body": None, "query_params": params, "headers": headers}
    out = verided.Runtime(registry).execute(workflow, inputs)["results"]["call"]
    expected = httpx.URL(server + "/hook", params={k: v for k, v in params.items() if v is not None})
    assert out["body"]["path"] == expected.raw_path.decode()
    assert out["body"]["headers"]["x-text"] == "t" and out["body"]["headers"]["x-raw"] == "r"

    for given, refused in [({"query_params": {"q": {"a": 1}}}, "query_params.q"),
                           ({"headers": {"X-Count": 5}}, "headers.X-Count")]:
        with pytest.raises(RuntimeError, match=rf"invalid input '{refused}'"):
            verided.Runtime(registry).execute(workflow, {"url": server + "/hook", "body": None, **given})
