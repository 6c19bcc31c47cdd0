"""WebSocket sessions through the ASGI engine: its six ws_* methods driven by hand, the
connect check against the application's authentication, permission and rate-limit
layers, VelderAsgiApp with hand-made websocket scopes, and once under uvicorn with the
`websockets` client on loopback."""

import asyncio
import threading
import time

import pytest

import verided._verided as native
from verided._verided import ApiKeyConfig, AuthRateLimitConfig, RbacConfig, VelderAuthPlugin, VelderAsgiEngine
from verided.velder.asgi import VelderAsgiApp

from asgi_support import uvicorn_serving

SECRET = "z" * 32


class Chat:
    """A route's callbacks, recording what they saw. `on_message` answers "echo:<text>",
    stays silent for "quiet" and broadcasts to the others for "all:<text>"."""

    def __init__(self, welcome="welcome"):
        self.welcome = welcome
        self.connects = []
        self.disconnects = []
        self.broadcaster = None
        self.push_on_connect = None

    def on_connect(self, connection_id, info):
        self.connects.append((connection_id, info))
        if self.push_on_connect is not None:
            self.broadcaster.send_to(connection_id, self.push_on_connect)
            self.broadcaster.broadcast(connection_id, "own broadcast")
        return self.welcome

    def on_message(self, connection_id, text):
        if text == "quiet":
            return None
        if text.startswith("all:"):
            self.broadcaster.broadcast(connection_id, text[4:])
            return None
        return "echo:" + text

    def on_disconnect(self, connection_id, status):
        self.disconnects.append((connection_id, status))
        return "ignored"


def chat_velder(path="/chat", chat=None, **route):
    chat = chat or Chat()
    velder = native.Velder()
    chat.broadcaster = velder.register_websocket(path, chat.on_message, on_connect=chat.on_connect,
                                                 on_disconnect=chat.on_disconnect, **route)
    return velder, chat


def chat_engine(**route):
    velder, chat = chat_velder(**route)
    return VelderAsgiEngine(velder), chat


def scope(path="/chat", headers=(), **extra):
    return {"type": "websocket", "path": path, "headers": list(headers), **extra}


def connection_id(chat, index=-1):
    return chat.connects[index][0]


# ---- opening a session

@pytest.mark.parametrize("kind", ["websocket", "WebSocket", "WEBSOCKET"])
def test_connect_accepts_the_scope_type_in_any_case(kind):
    engine, chat = chat_engine()
    assert engine.ws_connect({"type": kind, "path": "/chat"}) == (True, 1, ["welcome"])
    assert chat.broadcaster.connection_count() == 1


@pytest.mark.parametrize("bad, shown", [("http", '"http"'), (None, '""'), ('we"b\n', '"we\\"b\\n"')])
def test_connect_refuses_other_scope_types(bad, shown):
    engine, _ = chat_engine()
    with pytest.raises(ValueError) as raised:
        engine.ws_connect({"type": bad, "path": "/chat"})
    assert str(raised.value) == "VelderAsgiEngine.ws_connect handles only 'websocket' scopes, got " + shown


@pytest.mark.parametrize("path", ["/chat/", "/Chat", "/other"])
def test_connect_without_a_route_at_the_exact_path(path):
    engine, chat = chat_engine()
    # The headers of an unknown path are never read: malformed ones change nothing.
    assert engine.ws_connect(scope(path, headers=[("not", "bytes")])) == (False, 0, [])
    assert engine.ws_connect(scope()) == (True, 1, ["welcome"])  # the refusal took no id
    assert len(chat.connects) == 1


def test_connect_without_a_path_uses_the_root_route():
    velder, _ = chat_velder(path="/")
    velder.set_builtin_root_route(False)  # "/" is the WebSocket route's
    engine = VelderAsgiEngine(velder)
    assert engine.ws_connect({"type": "websocket"}) == (True, 1, ["welcome"])
    assert engine.ws_connect({"type": "websocket", "path": None}) == (True, 2, ["welcome"])


def test_connect_argument_errors_register_nothing():
    engine, chat = chat_engine()
    with pytest.raises(ValueError, match="^expected ASGI bytes/bytearray, got str$"):
        engine.ws_connect(scope(headers=[(b"host", "x")]))
    with pytest.raises(TypeError):
        engine.ws_connect({"type": "websocket", "path": 3})
    with pytest.raises(TypeError):
        engine.ws_connect([("type", "websocket")])
    assert chat.connects == [] and chat.broadcaster.connection_count() == 0
    assert engine.ws_connect(scope())[1] == 1


def test_connect_info_from_the_scope_headers():
    engine, chat = chat_engine()
    headers = [(b"Origin", b"https://a.example"), (b"origin", b"https://b.example"), (bytearray(b"Host"), b"h:1"),
               (b"x-raw", b"\xff!")]
    engine.ws_connect(scope(headers=headers))
    conn_id, info = chat.connects[0]
    assert len(conn_id) == 36 and conn_id == conn_id.lower() and conn_id[14] == "4"
    assert info == {"origin": "https://a.example", "host": "h:1", "user_agent": None,
                    "headers": {"host": "h:1", "origin": "https://a.example", "x-raw": "\ufffd!"}}


def test_welcome_frames_hold_the_reply_then_what_was_pushed_meanwhile():
    velder, chat = chat_velder()
    chat.push_on_connect = "pushed during connect"
    engine = VelderAsgiEngine(velder)
    # Its own broadcast (sender id = its connection id) never comes back to it.
    assert engine.ws_connect(scope()) == (True, 1, ["welcome", "pushed during connect"])
    chat.welcome = None
    chat.push_on_connect = None
    assert engine.ws_connect(scope()) == (True, 2, [])


# ---- frames in and out

def test_receive_replies_and_pushes_leave_through_the_outbound_half():
    engine, chat = chat_engine()
    _, first, _ = engine.ws_connect(scope())
    _, second, _ = engine.ws_connect(scope())
    assert engine.ws_receive(first, "hi") == ["echo:hi"]
    assert engine.ws_receive(first, "quiet") == []
    assert engine.ws_receive(first, "all:news") == []  # a broadcast to the others is no reply
    chat.broadcaster.send_to(connection_id(chat, 1), "direct-1")
    chat.broadcaster.send_to(connection_id(chat, 1), "direct-2")
    # Direct frames first, then broadcasts, each in send order; nothing left afterwards.
    assert engine.ws_poll(second) == ["direct-1", "direct-2", "news"]
    assert engine.ws_poll(second) == []
    assert engine.ws_poll(first) == []  # the sender never gets its own broadcast


@pytest.mark.parametrize("session_id", [0, 5])
def test_unknown_sessions(session_id):
    engine, chat = chat_engine()
    engine.ws_connect(scope())
    with pytest.raises(RuntimeError, match=f"^unknown websocket session id {session_id}$"):
        engine.ws_receive(session_id, "x")
    assert engine.ws_poll(session_id) == []
    assert engine.ws_wait_outbound(session_id) is None
    assert engine.ws_disconnect(session_id) is None
    assert chat.disconnects == []
    with pytest.raises(OverflowError):
        engine.ws_poll(-1)
    with pytest.raises(OverflowError):
        engine.ws_receive(2 ** 64, "x")


def test_disconnect_runs_on_disconnect_once_and_leaves_the_route():
    engine, chat = chat_engine()
    _, session, _ = engine.ws_connect(scope())
    conn = connection_id(chat)
    assert engine.ws_disconnect(session) is None
    assert engine.ws_disconnect(session) is None
    assert chat.disconnects == [(conn, "disconnected")]
    assert not chat.broadcaster.has_connection(conn)
    with pytest.raises(RuntimeError, match=f"unknown websocket session id {session}"):
        engine.ws_receive(session, "x")
    with pytest.raises(ValueError):
        chat.broadcaster.send_to(conn, "late")
    assert engine.ws_connect(scope())[1] == session + 1  # ids are never reissued


def test_disconnect_during_a_receive_closes_the_session_when_the_receive_returns():
    # A cancelled ASGI task disconnects from another executor thread while its receive
    # still runs `on_message`: the session must still close, not outlive both calls.
    chat = Chat()
    entered, release = threading.Event(), threading.Event()

    def slow_on_message(connection_id, text):
        entered.set()
        release.wait(10)
        return "late:" + text

    chat.on_message = slow_on_message
    engine, chat = chat_engine(chat=chat)
    _, session, _ = engine.ws_connect(scope())
    conn = connection_id(chat)
    replies = []
    receiver = threading.Thread(target=lambda: replies.append(engine.ws_receive(session, "x")))
    receiver.start()
    assert entered.wait(10)
    assert engine.ws_disconnect(session) is None
    release.set()
    receiver.join(10)
    assert not receiver.is_alive() and replies == [["late:x"]]
    assert chat.disconnects == [(conn, "disconnected")]
    assert not chat.broadcaster.has_connection(conn)
    with pytest.raises(RuntimeError, match=f"unknown websocket session id {session}"):
        engine.ws_receive(session, "y")
    assert engine.ws_disconnect(session) is None
    assert chat.disconnects == [(conn, "disconnected")]


def test_wait_outbound_returns_a_batch_and_ends_on_disconnect():
    engine, chat = chat_engine()
    _, session, _ = engine.ws_connect(scope())
    chat.broadcaster.send_to(connection_id(chat), "a")
    chat.broadcaster.send_to(connection_id(chat), "b")
    assert engine.ws_wait_outbound(session) == ["a", "b"]

    # A waiter ends with None whether the disconnect finds it waiting or comes first.
    waited = []
    waiter = threading.Thread(target=lambda: waited.append(engine.ws_wait_outbound(session)))
    waiter.start()
    assert engine.ws_receive(session, "hi") == ["echo:hi"]  # the inbound half works meanwhile
    engine.ws_disconnect(session)
    waiter.join(10)
    assert not waiter.is_alive() and waited == [None]
    assert engine.ws_wait_outbound(session) is None


def test_outbound_pump_hands_batches_to_the_loop_then_the_closed_sentinel():
    engine, chat = chat_engine()
    _, session, _ = engine.ws_connect(scope())
    conn = connection_id(chat)

    async def run():
        loop = asyncio.get_running_loop()
        queue = asyncio.Queue()
        engine.ws_start_outbound_pump(session, loop, queue.put_nowait)
        second = asyncio.Queue()
        engine.ws_start_outbound_pump(session, loop, second.put_nowait)
        assert await asyncio.wait_for(second.get(), 10) is None  # the half is taken already
        chat.broadcaster.send_to(conn, "one")
        got = []
        while len(got) < 2:
            got += await asyncio.wait_for(queue.get(), 10)
            if len(got) == 1:
                chat.broadcaster.broadcast("someone-else", "two")
        await loop.run_in_executor(None, engine.ws_disconnect, session)
        assert await asyncio.wait_for(queue.get(), 10) is None
        await asyncio.sleep(0.05)
        return got, queue.empty()

    got, drained = asyncio.run(run())
    assert got == ["one", "two"] and drained  # the sentinel came exactly once
    assert not chat.broadcaster.has_connection(conn)


def test_pump_on_an_unknown_session_schedules_the_sentinel_at_once():
    engine, _ = chat_engine()

    class ClosedLoop:
        def call_soon_threadsafe(self, callback, arg):
            raise RuntimeError("Event loop is closed")

    with pytest.raises(RuntimeError, match="Event loop is closed"):
        engine.ws_start_outbound_pump(9, ClosedLoop(), print)
    seen = []

    class InlineLoop:
        def call_soon_threadsafe(self, callback, arg):
            callback(arg)

    assert engine.ws_start_outbound_pump(9, InlineLoop(), seen.append) is None
    assert seen == [None]


# ---- the connect check: the application's layers refuse as for a native upgrade

def api_key_app():
    velder, chat = chat_velder()
    velder.with_auth(VelderAuthPlugin(api_key=ApiKeyConfig(["key-1"])))
    return velder, chat


def test_connect_passes_the_authentication_layer():
    velder, chat = api_key_app()
    engine = VelderAsgiEngine(velder)
    assert engine.ws_connect(scope()) == (False, 0, [])
    assert engine.ws_connect(scope(headers=[(b"x-api-key", b"key-2")])) == (False, 0, [])
    assert engine.ws_connect(scope(query_string=b"x=1", headers=[(b"x-api-key", b"key-1")])) == (True, 1, ["welcome"])
    assert len(chat.connects) == 1


def bearer(role="admin", sub="alice"):
    token = native.JwtConfig(secret=SECRET).create_jwt({"sub": sub, "role": role})
    return [(b"authorization", b"Bearer " + token.encode())]


def test_connect_passes_route_permissions_and_the_rate_limit():
    velder, chat = chat_velder()
    rbac = RbacConfig(roles={"admin": ["chat"], "viewer": ["read"]}, route_permissions={"GET /chat": "chat"})
    limit = AuthRateLimitConfig(authenticated_rpm=1, anonymous_rpm=1, burst_size=1, retry_after_secs=7)
    velder.with_auth(VelderAuthPlugin(native.JwtConfig(secret=SECRET), rbac=rbac, rate_limit=limit))
    engine = VelderAsgiEngine(velder)
    assert engine.ws_connect(scope(headers=bearer("viewer", sub="vic"))) == (False, 0, [])
    admitted = [engine.ws_connect(scope(headers=bearer(sub="bob")))[0] for _ in range(3)]
    assert admitted == [True, True, False]  # two per window, then 429
    assert len(chat.connects) == 2


# ---- VelderAsgiApp with hand-made receive/send

def drive(app, incoming, scope_=None, until=None):
    """Runs one websocket ASGI call; `incoming` is the list of received messages (a
    callable entry runs before the next message is given). Returns what was sent."""

    async def run():
        pending = list(incoming)
        sent = []
        changed = asyncio.Event()

        async def receive():
            while pending and callable(pending[0]):
                step = pending.pop(0)
                await step(sent, changed)
            if pending:
                return pending.pop(0)
            await asyncio.Event().wait()

        async def send(message):
            sent.append(message)
            changed.set()

        await asyncio.wait_for(app(scope_ or scope(), receive, send), 10)
        return sent

    return asyncio.run(run())


def until_sent(count):
    async def wait(sent, changed):
        while len(sent) < count:
            changed.clear()
            await asyncio.wait_for(changed.wait(), 10)
    return wait


def test_app_runs_a_session():
    velder, chat = chat_velder()
    app = VelderAsgiApp(velder)

    def push(text):
        async def step(sent, changed):
            chat.broadcaster.send_to(connection_id(chat), text)
        return step

    sent = drive(app, [
        {"type": "websocket.connect"},
        until_sent(2),
        {"type": "websocket.receive", "text": "hi"},
        {"type": "websocket.receive", "bytes": b"caf\xc3\xa9"},
        until_sent(4),
        push("pushed"),
        until_sent(5),
        {"type": "websocket.disconnect", "code": 1000},
    ])
    assert sent == [
        {"type": "websocket.accept"},
        {"type": "websocket.send", "text": "welcome"},
        {"type": "websocket.send", "text": "echo:hi"},
        {"type": "websocket.send", "text": "echo:café"},
        {"type": "websocket.send", "text": "pushed"},
    ]
    assert chat.disconnects == [(connection_id(chat), "disconnected")]
    assert chat.broadcaster.connection_count() == 0


def test_app_closes_on_a_binary_frame_without_text():
    velder, chat = chat_velder()
    sent = drive(VelderAsgiApp(velder), [
        {"type": "websocket.connect"},
        until_sent(2),
        {"type": "websocket.receive", "bytes": b"caf\xc3\xa9 \xff"},
        {"type": "websocket.receive", "text": "never read"},
    ])
    assert sent[2:] == [{"type": "websocket.close", "code": 1003, "reason": "binary messages must hold UTF-8 text"}]
    assert chat.disconnects == [(connection_id(chat), "disconnected")]
    assert chat.broadcaster.connection_count() == 0


@pytest.mark.parametrize("path, headers", [("/elsewhere", []), ("/chat", [(b"x-api-key", b"wrong")])])
def test_app_closes_a_refused_handshake(path, headers):
    velder, chat = api_key_app()
    sent = drive(VelderAsgiApp(velder), [{"type": "websocket.connect"}], scope(path, headers))
    assert sent == [{"type": "websocket.close", "code": 1008}]
    assert chat.connects == []


# ---- under uvicorn with a real client

def test_under_uvicorn_with_a_websocket_client():
    ws_client = pytest.importorskip("websockets.sync.client")
    from websockets.exceptions import ConnectionClosedError, InvalidStatus

    velder, chat = api_key_app()
    with uvicorn_serving(VelderAsgiApp(velder)) as port:
        url = f"ws://127.0.0.1:{port}/chat"
        with pytest.raises(InvalidStatus) as refused:
            ws_client.connect(url, open_timeout=10)
        assert refused.value.response.status_code == 403
        key = {"X-API-Key": "key-1"}
        with ws_client.connect(url, additional_headers=key, open_timeout=10) as first, \
                ws_client.connect(url, additional_headers=key, open_timeout=10) as second:
            assert first.recv(10) == "welcome" and second.recv(10) == "welcome"
            first.send("hi")
            assert first.recv(10) == "echo:hi"
            first.send("all:to everyone else")
            assert second.recv(10) == "to everyone else"
            assert chat.broadcaster.broadcast("server", "from python") == 2
            assert first.recv(10) == "from python" and second.recv(10) == "from python"
            second.send("café".encode())
            assert second.recv(10) == "echo:café"
            second.send(b"\xff")
            with pytest.raises(ConnectionClosedError) as closed:
                second.recv(10)
            assert (closed.value.rcvd.code, closed.value.rcvd.reason) == (1003, "binary messages must hold UTF-8 text")
        # The server closes each session once it sees the client leave: the connection
        # leaves the route, then on_disconnect runs.
        deadline = time.monotonic() + 10
        while len(chat.disconnects) < 2 or chat.broadcaster.connection_count():
            assert time.monotonic() < deadline, "the sessions were not closed"
            time.sleep(0.02)
