"""The MCP channel of a Python Velder: the registered plain handlers are its tools, served at
POST /mcp/message by start() on loopback, behind the Origin and Host gate of the
configuration and the application's authentication; through the ASGI engine and a mounted
sub-application the same way."""

import http.client
import json
import threading

import pytest

from verided._verided import (AuthGuard, HandlerParam, JwtConfig, Velder, VelderAsgiEngine, VelderAuthPlugin,
                              VelderConfig, VelderRouter)

from velder_support import free_port, serving

ALLOWED_ORIGIN = "http://tools.example"
SECRET = "mcp-channel-test-secret-of-32-bytes!"


def mcp_app(**config):
    port = free_port()
    settings = dict(host="127.0.0.1", port=port, mcp_allowed_origins=[ALLOWED_ORIGIN],
                    mcp_allowed_hosts=[f"127.0.0.1:{port}"], mcp_allow_absent_origin=True)
    settings.update(config)
    return Velder(VelderConfig(**settings))


def rpc(method, params=None, id_=1):
    message = {"jsonrpc": "2.0", "id": id_, "method": method}
    if params is not None:
        message["params"] = params
    return message


def send(port, message, headers=None, path="/mcp/message"):
    """POSTs one JSON-RPC message; (status, body text)."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        conn.request("POST", path, json.dumps(message), {"content-type": "application/json", **(headers or {})})
        r = conn.getresponse()
        return r.status, r.read().decode()
    finally:
        conn.close()


def result_of(port, message, headers=None, path="/mcp/message"):
    status, body = send(port, message, headers, path)
    assert status == 200, body
    answer = json.loads(body)
    assert answer["id"] == message.get("id"), answer
    return answer


def worker_name():
    with open(f"/proc/self/task/{threading.get_native_id()}/comm") as f:
        return f.read().strip()


def register_tools(app):
    app.handler("greet", lambda i: {"message": f"Hello {i['name']}"},
                [HandlerParam("name", "string", True, "who to greet")], "Says hello")
    app.handler("where", lambda _i: worker_name())
    app.handler("fails", lambda _i: 1 / 0)


def test_start_serves_the_handlers_as_mcp_tools():
    app = mcp_app()
    register_tools(app)
    group = VelderRouter()
    group.handler("routed", lambda i: {"routed": i})
    app.include_router(group)
    app.handler_extract("typed", lambda: "typed")  # a tool too, as POST /api/typed is a route
    with serving(app) as port:
        init = result_of(port, rpc("initialize", {"protocolVersion": "2025-03-26"}))["result"]
        assert init["protocolVersion"] == "2025-03-26"
        assert init["serverInfo"] == {"name": "verided-velder", "version": "4.47.2"}

        tools = result_of(port, rpc("tools/list", id_="list"))["result"]["tools"]
        assert [t["name"] for t in tools] == ["greet", "where", "fails", "routed", "typed"]
        assert tools[-1] == {"name": "typed", "inputSchema": {"type": "object", "properties": {}}}
        called = result_of(port, rpc("tools/call", {"name": "typed"}))["result"]
        assert json.loads(called["content"][0]["text"]) == "typed"
        assert tools[0] == {"description": "Says hello", "name": "greet", "inputSchema": {
            "type": "object", "required": ["name"],
            "properties": {"name": {"type": "string", "description": "who to greet"}}}}

        called = result_of(port, rpc("tools/call", {"name": "greet", "arguments": {"name": "Ada"}}))["result"]
        assert json.loads(called["content"][0]["text"]) == {"message": "Hello Ada"}
        # Like POST /api/{name}, the Python call runs on a blocking thread, never on a
        # runtime worker that serves connections.
        called = result_of(port, rpc("tools/call", {"name": "where"}))["result"]
        assert json.loads(called["content"][0]["text"]) == "verided-sqlblk"
        called = result_of(port, rpc("tools/call", {"name": "routed", "arguments": {"n": [1, 2]}}))["result"]
        assert json.loads(called["content"][0]["text"]) == {"routed": {"n": [1, 2]}}

        failed = result_of(port, rpc("tools/call", {"name": "fails"}))
        assert "result" not in failed and failed["error"]["code"] == -32603
        assert "division" not in failed["error"]["message"]  # the handler's text stays in the log
        missing = result_of(port, rpc("tools/call", {"name": "absent"}))
        assert missing["error"] == {"code": -32602, "message": "tool not found: absent"}


@pytest.mark.parametrize("headers, status, body", [
    ({"Origin": ALLOWED_ORIGIN}, 200, None),
    ({}, 200, None),  # a non-browser client sends no Origin
    ({"Origin": "http://elsewhere.example"}, 403, "origin not allowed"),
    ({"Origin": ALLOWED_ORIGIN, "Host": "rebound.example"}, 403, "host not allowed"),
])
def test_the_origin_and_host_gate_follows_the_configuration(headers, status, body):
    app = mcp_app()
    register_tools(app)
    with serving(app) as port:
        got_status, got_body = send(port, rpc("ping"), headers)
        assert got_status == status, got_body
        if body is not None:
            assert got_body == body
        else:
            assert json.loads(got_body) == {"jsonrpc": "2.0", "id": 1, "result": {}}


@pytest.mark.parametrize("config", [
    dict(enable_mcp=False),
    # No origin listed and absent origins refused: the policy admits nobody, so the
    # channel is left out rather than served to no one.
    dict(mcp_allowed_origins=[], mcp_allow_absent_origin=False),
])
def test_mcp_message_unserved_when_the_channel_is_off(config):
    app = mcp_app(**config)
    register_tools(app)
    with serving(app) as port:
        assert send(port, rpc("ping"))[0] == 404
        assert send(port, {"name": "x"}, path="/api/greet")[0] == 200  # the API channel still serves


def test_authentication_covers_the_mcp_routes_and_guards_filter_tools():
    app = mcp_app()
    app.with_auth(VelderAuthPlugin.basic_auth(JwtConfig(secret=SECRET)))
    app.handler("open", lambda _i: "open")
    app.handler("admin_only", lambda _i: "secret", guard=AuthGuard.require_role("admin"))

    def bearer(role):
        return {"Authorization": "Bearer " + JwtConfig(secret=SECRET).create_jwt({"sub": "u1", "role": role})}

    with serving(app) as port:
        assert send(port, rpc("tools/list"))[0] == 401
        for role, names in [("user", ["open"]), ("admin", ["open", "admin_only"])]:
            tools = result_of(port, rpc("tools/list"), bearer(role))["result"]["tools"]
            assert [t["name"] for t in tools] == names, role
        refused = result_of(port, rpc("tools/call", {"name": "admin_only"}), bearer("user"))
        assert refused["error"]["message"] == "tool not found: admin_only"
        allowed = result_of(port, rpc("tools/call", {"name": "admin_only"}), bearer("admin"))
        assert json.loads(allowed["result"]["content"][0]["text"]) == "secret"


def test_asgi_engine_serves_the_mcp_channel():
    app = mcp_app()
    register_tools(app)
    host = f"127.0.0.1:{app.config.port}".encode()
    engine = VelderAsgiEngine(app)
    scope = {"type": "http", "method": "POST", "path": "/mcp/message",
             "headers": [(b"content-type", b"application/json"), (b"host", host)]}

    def dispatch(message):
        start, body = engine.dispatch(scope, [{"type": "http.request", "body": json.dumps(message).encode()}])
        assert start["status"] == 200
        return json.loads(body["body"])

    assert dispatch(rpc("initialize"))["result"]["protocolVersion"] == "2025-11-25"
    called = dispatch(rpc("tools/call", {"name": "greet", "arguments": {"name": "Bo"}}))["result"]
    assert json.loads(called["content"][0]["text"]) == {"message": "Hello Bo"}


def test_a_mounted_application_brings_its_mcp_channel():
    outer = mcp_app(enable_mcp=False)
    sub = mcp_app(mcp_allowed_hosts=[])
    register_tools(sub)
    outer.mount("/sub", sub)
    with serving(outer) as port:
        assert send(port, rpc("ping"))[0] == 404
        tools = result_of(port, rpc("tools/list"), path="/sub/mcp/message")["result"]["tools"]
        assert [t["name"] for t in tools] == ["greet", "where", "fails"]


def test_the_mcp_client_tells_refused_arguments_from_an_unknown_tool():
    from verided._verided import McpClient, http_transport
    app = mcp_app()
    register_tools(app)
    with serving(app) as port:
        client = McpClient(http_transport(f"http://127.0.0.1:{port}/mcp/message", trusted=True), 10_000)
        client.initialize()
        # Both travel as -32602 (Invalid params); only the server's message tells them apart.
        for name, arguments, text in [
            ("absent", {}, "MCP tool not found: absent: tool not found: absent"),
            ("greet", {}, 'MCP tool invalid params: greet: invalid arguments for tool greet: missing required '
                          'argument "name"'),
            ("greet", {"name": 5}, 'MCP tool invalid params: greet: invalid arguments for tool greet: argument '
                                   '"name" must be string, not integer'),
        ]:
            with pytest.raises(RuntimeError) as refused:
                client.call_tool(name, arguments)
            assert type(refused.value) is RuntimeError and str(refused.value) == text
        assert json.loads(client.call_tool("greet", {"name": "Ada"})["content"][0]["text"]) == {"message": "Hello Ada"}


def test_a_number_past_the_double_range_is_answered_under_the_request_id():
    app = mcp_app()
    register_tools(app)
    with serving(app) as port:
        result_of(port, rpc("initialize", {"protocolVersion": "2025-03-26"}))
        for written, where in [("1e400", '"n"'), ("[1, -2.5e999]", '"n[1]"')]:
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            try:
                conn.request("POST", "/mcp/message",
                             '{"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"greet",'
                             f'"arguments":{{"name":"Ada","n":{written}}}}}}}', {"content-type": "application/json"})
                r = conn.getresponse()
                status, answer = r.status, json.loads(r.read().decode())
            finally:
                conn.close()
            assert status == 200 and answer["id"] == 7, answer
            assert answer["error"]["code"] == -32602, answer
            assert f"argument {where} is " in answer["error"]["message"], answer
