"""What verided sends to a peer as JSON, read by the peer: a server handler's numpy, tuple and
path results as the values they stand for; a number JSON cannot carry refused naming its
field (never sent as null), on a handler's response and on an HTTP node's body; the
BatchProcessorNode's throughput finite however quick the batch; and the MCP channel's tool
listing, whose input schemas the JSON Schema meta-schema accepts, called by the `mcp` SDK."""

import http.server
import json
import math
import pathlib
import threading

import jsonschema
import numpy as np
import pytest
from mcp import ClientSession
from mcp.client.streamable_http import streamable_http_client

import verided as v
from verided._verided import HandlerParam, Velder, VelderConfig

from error_support import chain_text
from interop_support import run_bounded
from velder_support import free_port, post, serving


class Recorder(http.server.BaseHTTPRequestHandler):
    bodies = []

    def do_POST(self):
        self.bodies.append(self.rfile.read(int(self.headers["Content-Length"])).decode())
        self.send_response(200)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"{}")

    def log_message(self, *args):
        pass


@pytest.fixture
def recorder():
    Recorder.bodies = []
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Recorder)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{server.server_address[1]}", Recorder.bodies
    server.shutdown()
    server.server_close()


RESULT = {"count": np.int64(3), "ratio": np.float32(0.5), "flag": np.bool_(True), "pair": (1, "a"),
          "grid": np.array([[1, 2], [3, 4]]), "where": pathlib.Path("/srv/out.csv")}
PLAIN = {"count": 3, "ratio": 0.5, "flag": True, "pair": [1, "a"], "grid": [[1, 2], [3, 4]], "where": "/srv/out.csv"}


def velder_app():
    port = free_port()
    app = Velder(VelderConfig(host="127.0.0.1", port=port, mcp_allowed_hosts=[f"127.0.0.1:{port}"],
                              mcp_allow_absent_origin=True))
    app.handler("stats", lambda _i: dict(RESULT))
    app.handler("rate", lambda _i: {"per_second": {"now": float("inf")}})
    app.handler("typed", lambda i: {"seen": i}, [
        HandlerParam("name", "string", True, "a name"), HandlerParam("count", "integer", False),
        HandlerParam("ratio", "float", False), HandlerParam("flag", "bool", False),
        HandlerParam("doc", "object", False), HandlerParam("items", "array", False),
        HandlerParam("anything", "any", False, "a value of any kind")])
    return app


def test_handler_results_reach_the_client_as_the_values_they_stand_for_and_inf_is_refused():
    app = velder_app()
    with serving(app) as port:
        status, _, body = post(port, "/api/stats", {})
        assert status == 200 and json.loads(body) == PLAIN
        status, _, body = post(port, "/api/rate", {})
        assert status == 500
        assert b"null" not in body


def test_mcp_tool_listing_schemas_are_json_schemas_and_tool_results_are_plain():
    app = velder_app()

    async def walk(url):
        async with streamable_http_client(url) as (read, write), ClientSession(read, write) as session:
            await session.initialize()
            tools = {t.name: t for t in (await session.list_tools()).tools}
            for tool in tools.values():
                jsonschema.Draft202012Validator.check_schema(tool.input_schema)
            schema = tools["typed"].input_schema
            jsonschema.validate({"name": "a", "anything": [1, {"x": None}]}, schema)
            with pytest.raises(jsonschema.ValidationError):
                jsonschema.validate({"name": 5}, schema)
            called = await session.call_tool("stats", {})
            assert json.loads(called.content[0].text) == PLAIN

    with serving(app) as port:
        run_bounded(walk(f"http://127.0.0.1:{port}/mcp/message"))


def run_nodes(url, build, inputs=None, body=None):
    """Runs the nodes `build` adds after a node that gives the HTTP node its `url` (and a node
    "Body" that gives `body`)."""
    registry = v.NodeRegistry()
    registry.register_callback("Target", lambda _i: {"url": url}, [], ["url"])
    registry.register_callback("Body", lambda _i: {"body": body}, [], ["body"])
    builder = v.WorkflowBuilder()
    builder.add_node("Target", "target")
    builder.add_node("HTTPRequestNode", "send", {"method": "POST", "max_retries": 0, "allow_private_targets": True})
    builder.connect("target", "url", "send", "url")
    build(builder)
    return v.Runtime(registry).execute(builder.build(registry), inputs or {})["results"]


def test_a_quick_batchs_throughput_is_finite_and_reaches_the_peer_as_a_number(recorder):
    url, bodies = recorder

    def build(builder):
        builder.add_node("BatchProcessorNode", "batch", {"batch_size": 10})
        builder.connect("batch", "throughput_ops_per_sec", "send", "body")

    results = run_nodes(url, build, {"items": [1, 2, 3]})
    rate = results["batch"]["throughput_ops_per_sec"]
    assert math.isfinite(rate) and rate > 0
    assert [json.loads(b) for b in bodies] == [rate]


@pytest.mark.parametrize("body, field", [
    ({"rate": float("inf")}, "body.rate"),
    ({"series": [1.0, float("nan")]}, "body.series[1]"),
    (float("-inf"), "body"),
])
def test_an_http_body_json_cannot_carry_is_refused_naming_the_field_and_not_sent(recorder, body, field):
    url, bodies = recorder

    def build(builder):
        builder.add_node("Body", "body")
        builder.connect("body", "body", "send", "body")

    with pytest.raises(Exception) as info:
        run_nodes(url, build, body=body)
    assert f"field '{field}' is NaN or an infinity" in chain_text(info.value)
    assert bodies == []
