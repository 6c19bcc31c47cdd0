"""McpServer and McpAuthenticator from Python: registration and inspection, transports and
their addresses, resources and prompts read back directly, authentication dictionaries, and
serve_stdio answering line-delimited JSON-RPC requests from a subprocess until stdin closes."""

import base64
import hashlib
import hmac
import json
import os
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import verided._verided as native


def test_construction_transports_and_repr():
    server = native.McpServer("my-app", "1.0")
    assert (server.name, server.version, server.transport()) == ("my-app", "1.0", "stdio")
    assert server.get_transport_config() == {"host": "127.0.0.1", "port": 3000}
    assert repr(server) == 'McpServer(name="my-app", tools=0, resources=0, prompts=0, transport="stdio")'
    assert native.McpServer("a", "1", transport="HTTP").get_transport_config()["port"] == 8080
    assert native.McpServer("a", "1", "sse").get_transport_config()["port"] == 3000
    assert repr(native.McpServer('q"x', "1")).startswith('McpServer(name="q\\"x"')
    for text in ("websocket", "WebSocket"):
        with pytest.raises(ValueError) as caught:
            native.McpServer("a", "1", transport=text)
        assert str(caught.value) == 'invalid input: unknown transport: "websocket", expected one of: stdio, sse, http'
    server.set_transport("HTTP")
    assert (server.transport(), server.get_transport_config()) == ("http", {"host": "127.0.0.1", "port": 8080})
    server.set_http_config("0.0.0.0", 9000)
    server.set_transport("sse")
    assert server.get_transport_config() == {"host": "127.0.0.1", "port": 3000}
    server.set_sse_config("10.0.0.1", 1)
    server.set_http_config("0.0.0.0", 2)
    assert server.get_transport_config() == {"host": "0.0.0.0", "port": 2}
    with pytest.raises(ValueError):
        server.set_transport("ftp")
    assert server.transport() == "sse"
    with pytest.raises(OverflowError) as caught:
        server.set_http_config("h", 65536)
    assert caught.value.__notes__ == ["while processing 'port'"]
    with pytest.raises(TypeError) as caught:
        native.McpServer(1, "1")
    assert caught.value.__notes__ == ["while processing 'name'"]


def test_tools_resources_and_prompts():
    server = native.McpServer("s", "1")
    server.register_tool("t", "d", print)
    server.register_tool("t", "d", print, schema={"type": "object"})
    with pytest.raises(TypeError):
        server.register_tool("t", "d", print, schema=[1])
    # A schema JSON cannot carry is refused naming the field, not listed with a null in it.
    with pytest.raises(ValueError, match="field 'properties.n.maximum' is NaN or an infinity"):
        server.register_tool("t", "d", print, schema={"properties": {"n": {"maximum": float("inf")}}})
    assert server.tool_count() == 2

    server.register_resource("mem://a", "A", "first")
    server.register_resource("mem://a", "A2", "second", description="d", mime_type="text/plain")
    server.register_dynamic_resource("dyn://x", "X", lambda uri: "read " + uri)
    server.register_dynamic_resource("dyn://bad", "B", lambda uri: 42)
    server.register_dynamic_resource("dyn://raise", "R", lambda uri: 1 / 0)
    assert server.list_resources()[0] == {"uri": "mem://a", "name": "A", "description": None, "mimeType": None}
    assert list(server.list_resources()[1]) == ["uri", "name", "description", "mimeType"]
    assert server.read_resource("mem://a") == {"uri": "mem://a", "mimeType": None, "text": "first"}
    assert server.read_resource("dyn://x")["text"] == "read dyn://x"
    for uri, text in [("dyn://bad", "invalid input: resource handler must return str, got: TypeError: "
                                    "'int' object is not an instance of 'str'"),
                      ("dyn://raise", "invalid input: Python resource handler raised: division by zero"),
                      ("nope", "handler not found: resource not found: nope")]:
        with pytest.raises(RuntimeError) as caught:
            server.read_resource(uri)
        assert str(caught.value) == text
    assert server.remove_resource("mem://a") is True and server.remove_resource("mem://a") is False
    assert server.resource_count() == 3

    seen = []

    def prompt(arguments):
        seen.append(arguments)
        return [{"role": "user", "content": "hi " + arguments.get("a", "")}]

    server.register_prompt("p", prompt, arguments=[{"name": "a", "required": "yes"}, {"name": "b", "required": False,
                                                                                        "description": 5}])
    server.register_prompt("bare", lambda a: [], description="no args")
    assert server.list_prompts() == [
        {"name": "p", "description": None, "arguments": [{"name": "a", "description": None, "required": True},
                                                         {"name": "b", "description": None, "required": False}]},
        {"name": "bare", "description": "no args", "arguments": []}]
    with pytest.raises(RuntimeError) as caught:
        server.get_prompt("p")
    assert str(caught.value) == "missing required parameter: required argument 'a' for prompt 'p'"
    assert server.get_prompt("p", {"a": 5, "extra": "x"}) == [{"role": "user", "content": "hi 5"}]
    assert seen == [{"a": "5", "extra": "x"}]
    with pytest.raises(RuntimeError) as caught:
        server.get_prompt("n")
    assert str(caught.value) == "handler not found: prompt not found: n"
    server.register_prompt("broken", lambda a: [{"role": 1, "content": "x"}])
    with pytest.raises(RuntimeError, match="^invalid input: message 'role' must be a string: "):
        server.get_prompt("broken")
    server.register_prompt("notlist", lambda a: "x")
    with pytest.raises(RuntimeError, match="prompt handler must return a list of message dicts$"):
        server.get_prompt("notlist")
    with pytest.raises(TypeError):
        server.register_prompt("p2", prompt, arguments="abc")
    with pytest.raises(ValueError) as caught:
        server.register_prompt("p2", prompt, arguments=[{}])
    assert str(caught.value) == "prompt argument dict must have 'name' key"
    assert server.prompt_count() == 4
    assert server.remove_prompt("p") is True and server.prompt_count() == 3


def test_a_handler_cannot_change_the_server_it_serves():
    server = native.McpServer("s", "1")
    errors = []

    def reader(uri):
        try:
            server.register_resource("x", "x", "x")
        except RuntimeError as e:
            errors.append(str(e))
        return "ok"

    server.register_dynamic_resource("r://1", "r", reader)
    assert server.read_resource("r://1")["text"] == "ok"
    assert errors == ["Already borrowed"]


def hs256(claims, secret):
    def part(obj):
        return base64.urlsafe_b64encode(json.dumps(obj).encode()).rstrip(b"=").decode()
    signing = part({"alg": "HS256", "typ": "JWT"}) + "." + part(claims)
    sig = hmac.new(secret.encode(), signing.encode(), hashlib.sha256).digest()
    return signing + "." + base64.urlsafe_b64encode(sig).rstrip(b"=").decode()


OPEN = {"authenticated": True, "identity": None, "method": None}


def test_server_authentication():
    server = native.McpServer("s", "1")
    assert server.authenticate() == OPEN
    server.with_auth({"enabled": True, "methods": [{"type": "api_key", "keys": ["k"]}]})
    assert server.authenticate("Bearer k") == {"authenticated": True, "identity": None, "method": "api_key"}
    # The scheme word compares without case.
    for header in ("  bearer k  ", "BEARER k"):
        assert server.authenticate(header)["method"] == "api_key"
    for header in (None, "Token k", "Bearer", "Bearer    ", "k"):
        with pytest.raises(ValueError) as caught:
            server.authenticate(header)
        assert str(caught.value) == "Authentication failed"
    secret = "s3cret-of-at-least-thirty-two-bytes"  # no token verifies under a shorter HS256 key
    token = hs256({"sub": "ada", "exp": int(time.time()) + 600}, secret)
    server.with_auth({"enabled": True, "methods": [{"type": "jwt", "secret": secret}, {"type": "api_key", "keys": ["k"]}]})
    assert server.authenticate("Bearer " + token) == {"authenticated": True, "identity": "ada", "method": "jwt"}
    assert server.authenticate("Bearer k")["method"] == "api_key"
    bad = [
        ({"methods": []}, ValueError, "auth config missing required field: 'enabled'"),
        ({"enabled": True}, ValueError, "auth config missing required field: 'methods'"),
        ({"enabled": 1, "methods": []}, TypeError, None),
        ({"enabled": True, "methods": [1]}, ValueError, "each auth method must be a dict"),
        ({"enabled": True, "methods": [{}]}, ValueError, "auth method missing required field: 'type'"),
        ({"enabled": True, "methods": [{"type": "JWT"}]}, ValueError,
         "unknown auth method type: \"JWT\", expected 'api_key' or 'jwt'"),
        ({"enabled": True, "methods": [{"type": "jwt"}]}, ValueError, "jwt method missing required field: 'secret'"),
        ({"enabled": True, "methods": [{"type": "jwt", "secret": "s", "issuer": None}]}, TypeError, None),
        ({"enabled": True, "methods": [{"type": "api_key"}]}, ValueError, "api_key method missing required field: 'keys'"),
        ({"enabled": True, "methods": [{"type": "api_key", "keys": "k"}]}, TypeError, None),
        # A misspelt check is refused, never left off: "audiance" would accept any audience.
        ({"enabled": True, "methods": [{"type": "jwt", "secret": secret, "audiance": "api"}]}, ValueError,
         'unknown key(s) for McpServer jwt auth method: ["audiance"] (known: ["type", "secret", "issuer", '
         '"audience"]) (did you mean "audience"?)'),
        ({"enabled": True, "methods": [{"type": "jwt", "secret": secret, "Issuer": "me"}]}, ValueError, None),
        ({"enabled": True, "methods": [{"type": "jwt", "secret": secret, "issuer ": "me"}]}, ValueError, None),
        ({"enabled": True, "methods": [{"type": "api_key", "key": ["k"]}]}, ValueError, None),
        ({"enabeld": True, "methods": []}, ValueError,
         'unknown key(s) for McpServer auth config: ["enabeld"] (known: ["enabled", "methods"]) '
         '(did you mean "enabled"?)'),
    ]
    for config, error, message in bad:
        with pytest.raises(error) as caught:
            server.with_auth(config)
        if message:
            assert str(caught.value) == message
    assert server.authenticate("Bearer k")["method"] == "api_key", "a failed with_auth keeps the installed one"
    server.with_auth({"enabled": True, "methods": []})
    with pytest.raises(ValueError):
        server.authenticate("Bearer k")
    server.disable_auth()
    assert server.authenticate("anything") == OPEN
    assert native.McpServer("t", "1").disable_auth() is None


def test_authenticator_class():
    default = native.McpAuthenticator()
    assert (default.is_enabled(), default.authenticate(), repr(default)) == (False, OPEN, "McpAuthenticator(enabled=false)")
    with pytest.raises(ValueError, match="^Authentication failed$"):
        native.McpAuthenticator(enabled=True).authenticate("Bearer x")
    secret = "shh-a-secret-of-thirty-two-bytes!"
    token = hs256({"sub": "svc", "iss": "me", "exp": int(time.time()) + 600}, secret)
    auth = native.McpAuthenticator(True, api_keys=[], jwt_secret=secret, jwt_issuer="me")
    assert repr(auth) == "McpAuthenticator(enabled=true)" and "shh" not in repr(auth)
    assert auth.authenticate("Bearer " + token) == {"authenticated": True, "identity": "svc", "method": "jwt"}
    with pytest.raises(ValueError):
        auth.authenticate("Bearer " + hs256({"sub": "svc", "iss": "me", "exp": int(time.time()) + 600}, secret[::-1]))
    keyed = native.McpAuthenticator(enabled=True, api_keys=("k1", "k2"), jwt_issuer="ignored")
    assert keyed.authenticate(" Bearer k2 ")["method"] == "api_key"
    keyed.disable()
    assert (keyed.is_enabled(), keyed.authenticate(), repr(keyed)) == (False, OPEN, "McpAuthenticator(enabled=false)")
    numpy = pytest.importorskip("numpy")
    assert native.McpAuthenticator(numpy.bool_(True)).is_enabled() is True
    for kwargs, argument in [({"enabled": 1}, "enabled"), ({"enabled": None}, "enabled"),
                             ({"api_keys": "k"}, "api_keys"), ({"jwt_secret": 5}, "jwt_secret")]:
        with pytest.raises(TypeError) as caught:
            native.McpAuthenticator(**kwargs)
        assert caught.value.__notes__ == [f"while processing '{argument}'"]


def test_serve_stdio_postures_touch_nothing():
    server = native.McpServer("s", "1")
    with pytest.raises(ValueError) as caught:
        server.serve_stdio("Unauthenticated")
    assert str(caught.value) == ("McpServer.serve_stdio(caller=\"Unauthenticated\"): unknown caller posture. "
                                 "Expected 'unauthenticated' or 'verified'.")
    with pytest.raises(RuntimeError, match=r"^McpServer\.serve_stdio\(caller='verified'\): "):
        server.serve_stdio("verified")


SERVER_SCRIPT = textwrap.dedent("""
    import sys
    import verided._verided as native

    server = native.McpServer("stdio-test", "2.0")
    server.register_tool("add", "Adds a and b", lambda args: {"sum": args["a"] + args["b"]},
                         schema={"type": "object", "big": 2**63, "t": (1, 2), "flag": True})
    server.register_tool("boom", "Raises", lambda args: 1 / 0)
    server.register_resource("mem://greeting", "Greeting", "hello", mime_type="text/plain")
    server.register_prompt("hi", lambda args: [{"role": "user", "content": "hi " + args["who"]}],
                           arguments=[{"name": "who"}])
    server.serve_stdio("unauthenticated")
    sys.stderr.write("served\\n")
""")


def frame(message):
    return json.dumps(message).encode() + b"\n"


def read_frame(stream):
    line = stream.readline()
    assert line, "the server closed stdout early"
    return json.loads(line)


def test_serve_stdio_answers_line_delimited_requests_until_stdin_closes():
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    child = subprocess.Popen([sys.executable, "-c", SERVER_SCRIPT], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=env)
    try:
        def ask(message):
            child.stdin.write(frame(message))
            child.stdin.flush()
            return read_frame(child.stdout)

        init = ask({"jsonrpc": "2.0", "id": 1, "method": "initialize",
                    "params": {"protocolVersion": "2025-06-18", "capabilities": {},
                               "clientInfo": {"name": "t", "version": "1"}}})
        assert init["result"]["serverInfo"] == {"name": "stdio-test", "version": "2.0"}
        assert init["result"]["protocolVersion"] == "2025-06-18"
        child.stdin.write(frame({"jsonrpc": "2.0", "method": "notifications/initialized"}))
        tools = ask({"jsonrpc": "2.0", "id": 2, "method": "tools/list"})["result"]["tools"]
        assert [t["name"] for t in tools] == ["add", "boom"]
        assert tools[0]["inputSchema"] == {"big": 9223372036854775808, "flag": True, "t": [1, 2], "type": "object"}
        assert tools[1]["inputSchema"] == {"properties": {}, "type": "object"}
        called = ask({"jsonrpc": "2.0", "id": "c", "method": "tools/call", "params": {"name": "add",
                                                                                  "arguments": {"a": 2, "b": 3}}})
        assert called["id"] == "c" and json.loads(called["result"]["content"][0]["text"]) == {"sum": 5}
        failed = ask({"jsonrpc": "2.0", "id": 4, "method": "tools/call", "params": {"name": "boom", "arguments": {}}})
        assert failed["error"]["code"] == -32603, "a raising tool is an internal error; its text stays in the server"
        missing = ask({"jsonrpc": "2.0", "id": 5, "method": "tools/call", "params": {"name": "nope"}})
        assert "error" in missing
        read = ask({"jsonrpc": "2.0", "id": 6, "method": "resources/read", "params": {"uri": "mem://greeting"}})
        assert read["result"]["contents"] == [{"mimeType": "text/plain", "text": "hello", "uri": "mem://greeting"}]
        prompt = ask({"jsonrpc": "2.0", "id": 7, "method": "prompts/get", "params": {"name": "hi",
                                                                                 "arguments": {"who": "ada"}}})
        assert prompt["result"]["messages"][0]["role"] == "user"
        foreign = ask({"jsonrpc": "2.0", "id": 8, "method": "tools/list",
                       "params": {"_meta": {"io.modelcontextprotocol/protocolVersion": "2024-01-01"}}})
        assert "2026-07-28" in json.dumps(foreign["error"])
        unknown = ask({"jsonrpc": "2.0", "id": 9, "method": "nothing/here"})
        assert unknown["error"]["code"] == -32601
        assert ask({"jsonrpc": "2.0", "id": 10, "method": "ping"})["result"] == {}
        child.stdin.close()
        assert child.wait(timeout=20) == 0
        assert b"served" in child.stderr.read()
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()


def test_serving_holds_the_server_shared():
    read_fd, write_fd = os.pipe()
    saved = os.dup(0)
    server = native.McpServer("s", "1")
    os.dup2(read_fd, 0)
    try:
        thread = threading.Thread(target=server.serve_stdio, args=("unauthenticated",))
        thread.start()
        time.sleep(0.2)
        with pytest.raises(RuntimeError, match="^Already borrowed$"):
            server.register_tool("t", "d", print)
        assert server.tool_count() == 0
        os.close(write_fd)
        thread.join(timeout=10)
        assert not thread.is_alive()
    finally:
        os.dup2(saved, 0)
        os.close(saved)
        os.close(read_fd)
