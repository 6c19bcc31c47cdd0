"""WebSocket routes with Python callbacks, served by start() on loopback and driven by the
`websockets` client: welcome frames, replies in order, the connect-info dict, broadcasts
that skip their sender, send_to, on_disconnect, raising and unusable callbacks, a slow
callback beside other connections; RFC 6455 at the edges over raw sockets (handshake keys,
binary messages, a client that keeps its socket after the close handshake); and the
WsBroadcaster class on its own."""

import contextlib
import http.client
import os
import socket
import struct
import subprocess
import sys
import textwrap
import threading
import time

import pytest
from websockets.exceptions import ConnectionClosedError
from websockets.sync.client import connect

from verided._verided import WsBroadcaster

from velder_support import loopback_app, post, serving

RECV_TIMEOUT = 10


class Calls:
    """Keeps what the callbacks received, for the test thread to wait on."""

    def __init__(self):
        self.cond = threading.Condition()
        self.items = []

    def add(self, item):
        with self.cond:
            self.items.append(item)
            self.cond.notify_all()

    def wait_for(self, n, timeout=RECV_TIMEOUT):
        with self.cond:
            assert self.cond.wait_for(lambda: len(self.items) >= n, timeout), self.items
            return list(self.items)


def ws_url(port, path):
    return f"ws://127.0.0.1:{port}{path}"


def open_client(port, path, **kwargs):
    return connect(ws_url(port, path), proxy=None, compression=None, open_timeout=RECV_TIMEOUT, **kwargs)


def wait_until(predicate, deadline=RECV_TIMEOUT):
    end = time.monotonic() + deadline
    while not predicate():
        assert time.monotonic() < end, "condition not reached"
        time.sleep(0.01)


def welcome_and_id(ws):
    text = ws.recv(RECV_TIMEOUT)
    assert text.startswith("welcome ")
    return text.removeprefix("welcome ")


def chat_app(**callbacks):
    """An app with one route whose on_connect sends 'welcome <id>'; returns (app, broadcaster, calls)."""
    app = loopback_app()
    calls = Calls()

    def on_connect(cid, info):
        calls.add(("connect", cid, info))
        return f"welcome {cid}"

    def on_disconnect(cid, status):
        calls.add(("disconnect", cid, status))
        return "ignored"

    kwargs = {"on_connect": on_connect, "on_disconnect": on_disconnect}
    kwargs.update(callbacks)
    on_message = kwargs.pop("on_message", lambda cid, text: f"echo:{text}")
    broadcaster = app.register_websocket("/ws", on_message, **kwargs)
    return app, broadcaster, calls


# ---- registration

def test_registration_results_counts_and_argument_errors():
    app = loopback_app()
    assert (app.ws_route_count(), app.sse_route_count()) == (0, 0)
    b = app.register_websocket("/a", lambda c, m: None)
    assert isinstance(b, WsBroadcaster) and repr(b) == "WsBroadcaster(connections=0)"
    assert app.register_websocket("/b", 5, on_connect=None, on_disconnect=None, capacity=1) is not None
    assert app.register_sse("/s", lambda ctx: iter(())) is None
    assert (app.ws_route_count(), app.sse_route_count()) == (2, 1)

    with pytest.raises(ValueError, match="broadcast channel capacity cannot be zero"):
        app.register_websocket("/c", print, capacity=0)
    with pytest.raises(Exception, match="capacity"):
        app.register_websocket("/c", print, capacity=2**63)
    for bad, exc in ((-1, OverflowError), ("8", TypeError)):
        with pytest.raises(exc) as info:
            app.register_websocket("/c", print, capacity=bad)
        assert "while processing 'capacity'" in info.value.__notes__
    with pytest.raises(TypeError) as info:
        app.register_websocket(b"/c", print)
    assert "while processing 'path'" in info.value.__notes__
    with pytest.raises(ValueError, match=r"^register_sse: capacity must be >= 1$"):
        app.register_sse("/t", print, capacity=0)
    with pytest.raises(OverflowError) as info:
        app.register_sse("/t", print, capacity=-1)
    assert "while processing 'capacity'" in info.value.__notes__
    # Paths the router cannot serve are refused, and nothing is registered.
    for register in (app.register_websocket, app.register_sse):
        for path in ("no-slash", "/x/:id"):
            with pytest.raises(ValueError, match=path):
                register(path, print)
    assert (app.ws_route_count(), app.sse_route_count()) == (2, 1)


def test_registration_refused_once_started_and_broadcaster_outlives_the_start():
    app, broadcaster, _ = chat_app()
    with serving(app) as port:
        # start() holds the object shared while it serves: registration needs it exclusive.
        for register in (lambda: app.register_websocket("/late", print), lambda: app.register_sse("/late", print)):
            with pytest.raises(RuntimeError, match="^Already borrowed$"):
                register()
        with open_client(port, "/ws") as ws:
            cid = welcome_and_id(ws)
            broadcaster.send_to(cid, "pushed")
            assert ws.recv(RECV_TIMEOUT) == "pushed"
    with pytest.raises(RuntimeError, match="no longer mutable"):
        app.register_websocket("/late", print)
    with pytest.raises(RuntimeError, match="no longer mutable"):
        app.register_sse("/late", print)
    # The capacity check comes before the start check.
    with pytest.raises(ValueError, match="capacity must be >= 1"):
        app.register_sse("/late", print, capacity=0)
    with pytest.raises(ValueError, match="capacity cannot be zero"):
        app.register_websocket("/late", print, capacity=0)
    with pytest.raises(RuntimeError, match="no longer mutable"):
        app.ws_route_count()
    assert broadcaster.connection_count() == 0


# ---- a connection's life

def test_welcome_info_replies_in_order_and_disconnect_once():
    app, broadcaster, calls = chat_app()
    with serving(app) as port:
        with open_client(port, "/ws", additional_headers={"X-Trace": "t1", "Origin": "http://o.example"}) as ws:
            cid = welcome_and_id(ws)
            assert broadcaster.has_connection(cid) and broadcaster.connection_count() == 1
            for n in range(20):
                ws.send(f"m{n}")
            assert [ws.recv(RECV_TIMEOUT) for _ in range(20)] == [f"echo:m{n}" for n in range(20)]
        got = calls.wait_for(2)
        # The connection has left the registry before on_disconnect runs.
        assert not broadcaster.has_connection(cid)
        with pytest.raises(ValueError, match=f"^connection_id not found in registry: {cid}$"):
            broadcaster.send_to(cid, "late")
        with open_client(port, "/ws", user_agent_header=None) as ws:
            welcome_and_id(ws)
        got = calls.wait_for(4)
    kinds = [c[0] for c in got]
    assert kinds == ["connect", "disconnect", "connect", "disconnect"]
    _, first_id, info = got[0]
    assert first_id == cid and got[1] == ("disconnect", cid, "disconnected")
    assert list(info) == ["origin", "host", "user_agent", "headers"]
    assert info["origin"] == "http://o.example"
    assert info["host"] == f"127.0.0.1:{port}"
    assert info["user_agent"].startswith("Python/")
    headers = info["headers"]
    assert list(headers) == sorted(headers) and headers["x-trace"] == "t1"
    assert all(k == k.lower() for k in headers)
    assert got[2][2]["user_agent"] is None
    wait_until(lambda: broadcaster.connection_count() == 0)


def test_send_to_fails_from_on_disconnect_on_and_after_it_for_every_connection():
    # The order is fixed, not a race: the connection leaves the registry before on_disconnect
    # runs, so send_to fails inside the callback and after it, on every one of many closes.
    holder = {}

    def on_disconnect(cid, status):
        try:
            holder["b"].send_to(cid, "inside")
            outcome = "sent"
        except ValueError as e:
            outcome = str(e)
        calls.add((cid, holder["b"].has_connection(cid), outcome))

    app, broadcaster, calls = chat_app(on_disconnect=on_disconnect)
    holder["b"] = broadcaster
    closes = 30
    with serving(app) as port:
        for n in range(closes):
            with open_client(port, "/ws") as ws:
                cid = welcome_and_id(ws)
            got = calls.wait_for(2 * n + 2)[2 * n + 1]  # after this connection's ("connect", ...)
            assert got == (cid, False, f"connection_id not found in registry: {cid}")
            with pytest.raises(ValueError, match=f"^connection_id not found in registry: {cid}$"):
                broadcaster.send_to(cid, "after")
    assert broadcaster.connection_count() == 0


def test_broadcast_skips_the_sender_and_send_to_reaches_one():
    def on_message(cid, text):
        if text.startswith("all:"):
            broadcaster.broadcast(cid, text.removeprefix("all:"))
            return None
        return f"echo:{text}"

    app, broadcaster, _ = chat_app(on_message=on_message)
    with serving(app) as port:
        with contextlib.ExitStack() as stack:
            clients = [stack.enter_context(open_client(port, "/ws")) for _ in range(3)]
            ids = [welcome_and_id(ws) for ws in clients]
            assert broadcaster.connection_count() == 3
            assert repr(broadcaster) == "WsBroadcaster(connections=3)"
            # From Python: the sender's own subscription counts, but it gets nothing.
            assert broadcaster.broadcast(ids[0], "from-python") == 3
            assert [ws.recv(RECV_TIMEOUT) for ws in clients[1:]] == ["from-python"] * 2
            # From a callback on the first connection.
            clients[0].send("all:from-callback")
            assert [ws.recv(RECV_TIMEOUT) for ws in clients[1:]] == ["from-callback"] * 2
            # A sender id that is no connection excludes nobody.
            assert broadcaster.broadcast("nobody", "to-all") == 3
            assert [ws.recv(RECV_TIMEOUT) for ws in clients] == ["to-all"] * 3
            # send_to reaches exactly one; the first client's next frame shows it skipped
            # both broadcasts above that it sent.
            broadcaster.send_to(ids[2], "only-third")
            assert clients[2].recv(RECV_TIMEOUT) == "only-third"
            clients[0].send("ping")
            assert clients[0].recv(RECV_TIMEOUT) == "echo:ping"
            clients[1].send("ping")
            assert clients[1].recv(RECV_TIMEOUT) == "echo:ping"
            for n in range(5):
                broadcaster.send_to(ids[1], f"d{n}")
            assert [clients[1].recv(RECV_TIMEOUT) for _ in range(5)] == [f"d{n}" for n in range(5)]


class Boom(Exception):
    pass


async def async_reply(cid, text):
    return "never"


@pytest.mark.filterwarnings("ignore:coroutine 'async_reply' was never awaited")
def test_raising_and_unusable_callbacks_keep_the_connection():
    def on_message(cid, text):
        if text == "raise":
            raise Boom("bad message")
        if text == "int":
            return 7
        if text == "none":
            return None
        return f"echo:{text}"

    app = loopback_app()
    raising_connect = app.register_websocket("/raise", on_message, on_connect=lambda c, i: 1 / 0,
                                             on_disconnect=lambda c, s: 1 / 0)
    int_connect = app.register_websocket("/int", on_message, on_connect=lambda c, i: 42)
    coroutine = app.register_websocket("/async", async_reply)
    not_callable = app.register_websocket("/nc", "not callable", on_connect=3)
    with serving(app) as port:
        for path in ("/raise", "/int"):
            with open_client(port, path) as ws:
                for text in ("raise", "int", "none"):
                    ws.send(text)
                ws.send("alive")
                # No welcome and no frame for the three above: the next frame is the echo.
                assert ws.recv(RECV_TIMEOUT) == "echo:alive"
        for path, ids in (("/async", coroutine), ("/nc", not_callable)):
            with open_client(port, path) as ws:
                ws.send("x")
                ws.ping().wait(RECV_TIMEOUT)
                assert ids.connection_count() == 1
                with pytest.raises(TimeoutError):
                    ws.recv(0.3)
        # The raising on_disconnect still leaves the registry.
        wait_until(lambda: raising_connect.connection_count() == 0 and int_connect.connection_count() == 0)


def test_slow_callback_stalls_only_its_own_connection():
    release = threading.Event()
    entered = Calls()

    def on_message(cid, text):
        if text == "block":
            entered.add(cid)
            release.wait(20)
            return "released"
        return f"echo:{text}"

    app, broadcaster, _ = chat_app(on_message=on_message)
    app.handler("ping", lambda i: "pong")
    with serving(app) as port:
        with contextlib.ExitStack() as stack:
            stack.callback(release.set)
            blocked = []
            # More blocked callbacks than the runtime has workers.
            for _ in range((os.cpu_count() or 2) + 2):
                ws = stack.enter_context(open_client(port, "/ws"))
                welcome_and_id(ws)
                ws.send("block")
                blocked.append(ws)
            entered.wait_for(len(blocked))
            with open_client(port, "/ws") as other:
                welcome_and_id(other)
                other.send("hello")
                assert other.recv(RECV_TIMEOUT) == "echo:hello"
            assert post(port, "/api/ping")[2] == b'"pong"'
            release.set()
            assert [ws.recv(RECV_TIMEOUT) for ws in blocked] == ["released"] * len(blocked)


# ---- RFC 6455 at the edges

GOOD_KEY = "dGhlIHNhbXBsZSBub25jZQ=="


def handshake(port, keys):
    """Sends an upgrade request to /ws with these Sec-WebSocket-Key values; (status, body)."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=RECV_TIMEOUT)
    try:
        conn.putrequest("GET", "/ws")
        for name, value in (("Connection", "Upgrade"), ("Upgrade", "websocket"), ("Sec-WebSocket-Version", "13")):
            conn.putheader(name, value)
        for key in keys:
            conn.putheader("Sec-WebSocket-Key", key)
        conn.endheaders()
        response = conn.getresponse()
        return response.status, b"" if response.status == 101 else response.read()
    finally:
        conn.close()


NOT_A_NONCE = b"`Sec-WebSocket-Key` header is not a base64-encoded 16-byte value"


def test_handshake_refuses_a_key_that_is_not_one_16_byte_nonce():
    cases = [
        ([], b"`Sec-WebSocket-Key` header missing"),
        ([GOOD_KEY, GOOD_KEY], b"`Sec-WebSocket-Key` header given more than once"),
        (["not base64!"], NOT_A_NONCE),
        (["dGhlIHNhbXBsZSBub25jZSE="], NOT_A_NONCE),  # 17 bytes
        (["dGhlIHNhbXBsZSBub25jZQ"], NOT_A_NONCE),  # unpadded
        ([GOOD_KEY + ", " + GOOD_KEY], NOT_A_NONCE),
    ]
    app, broadcaster, calls = chat_app()
    with serving(app) as port:
        for keys, body in cases:
            assert handshake(port, keys) == (400, body), keys
        assert calls.items == []
        assert handshake(port, [GOOD_KEY])[0] == 101
        assert calls.wait_for(1)[0][0] == "connect"


def test_binary_messages_are_delivered_as_text_or_refused_with_1003():
    app, broadcaster, calls = chat_app()
    with serving(app) as port:
        with open_client(port, "/ws") as ws:
            cid = welcome_and_id(ws)
            ws.send("café".encode())
            assert ws.recv(RECV_TIMEOUT) == "echo:café"
            ws.send(b"\x89PNG\xff\x00")
            with pytest.raises(ConnectionClosedError) as closed:
                ws.recv(RECV_TIMEOUT)
        assert (closed.value.rcvd.code, closed.value.rcvd.reason) == (1003, "binary messages must hold UTF-8 text")
        assert calls.wait_for(2)[1] == ("disconnect", cid, "disconnected")


def masked_frame(opcode, payload):
    mask = b"\x11\x22\x33\x44"
    return bytes([0x80 | opcode, 0x80 | len(payload)]) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


def read_exactly(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        assert chunk, "the server ended the stream early"
        data += chunk
    return data


def read_frame(sock):
    """(first byte, payload) of one short unmasked server frame."""
    first, length = read_exactly(sock, 2)
    return first, read_exactly(sock, length & 0x7F)


def test_close_frame_ends_the_connection_while_the_client_keeps_its_socket():
    app, broadcaster, calls = chat_app()
    with serving(app) as port, socket.create_connection(("127.0.0.1", port), timeout=RECV_TIMEOUT) as sock:
        sock.sendall(b"GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                     b"Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: " + GOOD_KEY.encode() + b"\r\n\r\n")
        head = b""
        while not head.endswith(b"\r\n\r\n"):
            head += read_exactly(sock, 1)
        assert head.startswith(b"HTTP/1.1 101 ")
        first, welcome = read_frame(sock)
        cid = welcome.decode().removeprefix("welcome ")
        assert first == 0x81 and broadcaster.has_connection(cid)

        sock.sendall(masked_frame(0x8, struct.pack("!H", 1000) + b"bye"))
        assert read_frame(sock) == (0x88, struct.pack("!H", 1000))
        # The server ends TCP first, and the connection is gone while this socket stays open.
        assert sock.recv(16) == b""
        assert calls.wait_for(2)[1] == ("disconnect", cid, "disconnected")
        assert not broadcaster.has_connection(cid)
        with pytest.raises(ValueError, match=f"^connection_id not found in registry: {cid}$"):
            broadcaster.send_to(cid, "late")


# ---- interpreter exit

EXIT_CHILD = textwrap.dedent("""
    import http.client, sys, threading, time
    sys.path.insert(0, sys.argv[1])
    from websockets.sync.client import connect
    from velder_support import StartThread, loopback_app, port_of, wait_listening

    app = loopback_app()
    entered = threading.Event()

    def on_message(cid, text):
        entered.set()
        time.sleep(0.3)  # the interpreter starts its exit meanwhile
        return "late"

    def ticks(context):
        while True:
            time.sleep(0.02)
            yield "tick"

    app.register_websocket("/ws", on_message)
    app.register_sse("/ticks", ticks)
    port = port_of(app)
    server = StartThread(app)
    server.start()
    wait_listening(port, server)
    ws = connect(f"ws://127.0.0.1:{port}/ws", proxy=None, compression=None)
    ws.send("hi")
    stream = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    stream.request("GET", "/ticks")
    assert stream.getresponse().readline()
    assert entered.wait(10)
    print("exiting", flush=True)
""")


def test_interpreter_exit_with_callbacks_in_flight_ends_cleanly():
    # A callback's or a generator's thread comes back into the interpreter while it exits;
    # that used to abort the process in about one run out of three, so a few runs show it.
    support = os.path.dirname(sys.modules["velder_support"].__file__)
    for _ in range(4):
        child = subprocess.run([sys.executable, "-W", "ignore", "-c", EXIT_CHILD, support],
                               capture_output=True, text=True, timeout=60, env=dict(os.environ))
        assert (child.returncode, child.stdout) == (0, "exiting\n"), child.stderr


# ---- WsBroadcaster on its own

def test_standalone_broadcaster():
    b = WsBroadcaster()
    assert b.connection_count() == 0 and repr(b) == "WsBroadcaster(connections=0)"
    assert b.broadcast("anyone", "hello") == 0
    assert b.has_connection("x") is False
    with pytest.raises(ValueError, match="^connection_id not found in registry: abc$"):
        b.send_to("abc", "hi")
    with pytest.raises(ValueError, match="^connection_id not found in registry: abc$"):
        b.send_to(connection_id="abc", content="hi")
    assert WsBroadcaster(1).connection_count() == 0
    assert WsBroadcaster(capacity=300).broadcast(sender_id="a", content="b") == 0
    with pytest.raises(ValueError, match="^broadcast channel capacity cannot be zero$"):
        WsBroadcaster(0)
    with pytest.raises(ValueError, match="capacity"):
        WsBroadcaster(2**63)
    for args, name in ((("a", 1), "content"), ((1, "a"), "sender_id")):
        with pytest.raises(TypeError) as info:
            b.broadcast(*args)
        assert f"while processing '{name}'" in info.value.__notes__
    with pytest.raises(TypeError) as info:
        b.send_to(None, "a")
    assert "while processing 'connection_id'" in info.value.__notes__
    with pytest.raises(OverflowError):
        WsBroadcaster(-1)
