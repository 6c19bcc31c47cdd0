"""ASGI 3 application over a configured `Velder`.

`VelderAsgiApp(velder)` lets an ASGI server (uvicorn, hypercorn, ...) drive the
application's router, with its whole middleware, authentication and governance stack,
instead of the application's own listener. Building it consumes the `Velder` as
`start()` does.

The division of labour: the ASGI server owns the socket, the HTTP protocol and the event
loop; this wrapper answers `lifespan` scopes itself, gathers the `http.request` messages of
a request until the terminal one and hands them, with the scope and its running loop, to
the engine; then it sends the returned messages in order. Each loop gets one HTTP
channel of the engine, which runs the request on the loop's own thread (routing, parsing,
the native middleware, the response's encoding) and hands it to another thread only for
what must not block the loop: a Python handler runs on a blocking thread (an `async def`
handler scheduled back onto the loop needs it to keep running), native I/O on the
application's runtime. Such a request comes back through the channel's fd, whose reader
on the loop drains it and completes an asyncio future, so no thread waits on a request.
With an ``executor`` given, or on a loop without readers, the request goes instead to the
blocking `VelderAsgiEngine.dispatch` on that executor's thread. Either way the messages
sent, and any error raised, are the same.

A `websocket` scope runs one session of a WebSocket route the application registered: the
engine checks the connect against the application's authentication, route-permission and
rate-limit layers and opens the session (`ws_connect`), each received text goes to the
route's `on_message` (`ws_receive`) and frames the server pushes (broadcasts, `send_to`)
arrive through the engine's outbound pump on an `asyncio.Queue`; the disconnect closes the
session (`ws_disconnect`). The calls that run callbacks block, so they run on the executor.
Routes are text-based, as on the native listener: a binary frame holding UTF-8 text is
delivered as that text, any other binary frame closes the session with 1003 (unsupported
data).

A request body is bounded as the application's own listener bounds it
(`VelderAsgiEngine.max_body_bytes`): a declared `content-length` over the limit is answered
413 before any of the body is received, and a body without one (chunked) is counted as it
arrives and answered 413 once it passes the limit, what was gathered dropped. The ASGI
server reads and discards the rest of such a body.

Responses are whole, so each carries its Content-Length (a HEAD answer too, without the
body). An event-stream (SSE) route cannot be served through this wrapper: it is answered
501 with a plain-text reason, and the engine logs a warning naming its path.
"""

import asyncio
import logging
import weakref

from verided._verided import VelderAsgiEngine

__all__ = ["VelderAsgiApp"]

_log = logging.getLogger(__name__)

# Close code of a refused handshake (before the accept the server answers it with 403).
_POLICY_VIOLATION = 1008
# Close code and reason of a binary frame that holds no UTF-8 text.
_UNSUPPORTED_DATA = 1003
_BINARY_REFUSED = "binary messages must hold UTF-8 text"


class VelderAsgiApp:
    """ASGI 3 application serving a `Velder` application's routes.

    ``executor`` is the `concurrent.futures.Executor` that runs the blocking engine calls
    (WebSocket callbacks, and HTTP dispatch when given); None uses the event loop's default
    executor for the WebSocket calls and the engine's HTTP channel for requests.
    """

    def __init__(self, velder, *, executor=None):
        self._engine = VelderAsgiEngine(velder)
        self._executor = executor
        # The HTTP channel of each loop serving this application (None: the loop has no
        # readers, its requests use the executor).
        self._channels = weakref.WeakKeyDictionary()

    @property
    def engine(self):
        """The native engine this application dispatches to."""
        return self._engine

    async def __call__(self, scope, receive, send):
        kind = scope.get("type")
        if kind == "http":
            await self._serve_http(scope, receive, send)
        elif kind == "lifespan":
            await self._serve_lifespan(receive, send)
        elif kind == "websocket":
            await self._serve_websocket(scope, receive, send)
        else:
            raise ValueError(f"VelderAsgiApp cannot serve ASGI scope type {kind!r}")

    async def _serve_http(self, scope, receive, send):
        limit = self._engine.max_body_bytes
        if _declared_length(scope) > limit:
            messages = _TOO_LARGE  # refused before any of the body is read
        else:
            messages = await _request_messages(receive, limit)
        if messages is None:
            return
        if messages is _TOO_LARGE:
            for message in self._engine.body_too_large(scope.get("method") == "HEAD"):
                await send(message)
            return
        loop = asyncio.get_running_loop()
        channel = self._http_channel(loop)
        if channel is None:
            response = await loop.run_in_executor(self._executor, self._engine.dispatch, scope, messages, loop)
        else:
            response = channel.submit(scope, messages, loop)
            if not isinstance(response, list):  # it waits on another thread
                response = await response
        for message in response:
            await send(message)

    def _http_channel(self, loop):
        if self._executor is not None:
            return None
        try:
            return self._channels[loop]
        except KeyError:
            pass
        except TypeError:  # a loop that cannot be weakly referenced keeps to the executor
            return None
        channel = self._engine._http_channel()
        try:
            loop.add_reader(channel.fileno(), channel.drain)
        except NotImplementedError:
            channel = None
        self._channels[loop] = channel
        return channel

    async def _serve_lifespan(self, receive, send):
        while True:
            message = await receive()
            kind = message.get("type")
            if kind == "lifespan.startup":
                await send({"type": "lifespan.startup.complete"})
            elif kind == "lifespan.shutdown":
                await send({"type": "lifespan.shutdown.complete"})
                return

    async def _serve_websocket(self, scope, receive, send):
        message = await receive()
        if message.get("type") != "websocket.connect":
            return
        loop = asyncio.get_running_loop()
        accepted, session_id, welcome = await loop.run_in_executor(self._executor, self._engine.ws_connect, scope)
        if not accepted:
            await send({"type": "websocket.close", "code": _POLICY_VIOLATION})
            return
        send = _serialised(send)
        drain = None
        try:
            await send({"type": "websocket.accept"})
            for frame in welcome:
                await send({"type": "websocket.send", "text": frame})
            outbound = asyncio.Queue()
            self._engine.ws_start_outbound_pump(session_id, loop, outbound.put_nowait)
            drain = loop.create_task(_drain_outbound(outbound, send))
            await self._receive_frames(session_id, receive, send)
        finally:
            await loop.run_in_executor(self._executor, self._engine.ws_disconnect, session_id)
            if drain is not None:
                # The disconnect closed the session's direct queue: the pump hands over its
                # closed sentinel and the drain ends.
                await drain

    async def _receive_frames(self, session_id, receive, send):
        loop = asyncio.get_running_loop()
        while True:
            message = await receive()
            kind = message.get("type")
            if kind == "websocket.disconnect":
                return
            if kind != "websocket.receive":
                continue
            text = message.get("text")
            if text is None:
                try:
                    text = (message.get("bytes") or b"").decode("utf-8")
                except UnicodeDecodeError:
                    await send({"type": "websocket.close", "code": _UNSUPPORTED_DATA, "reason": _BINARY_REFUSED})
                    return
            replies = await loop.run_in_executor(self._executor, self._engine.ws_receive, session_id, text)
            for frame in replies:
                await send({"type": "websocket.send", "text": frame})


def _serialised(send):
    """`send` for two tasks at once (the receive loop and the outbound drain): one message
    at a time, in the order the calls were made."""
    lock = asyncio.Lock()

    async def send_one(message):
        async with lock:
            await send(message)

    return send_one


async def _drain_outbound(queue, send):
    """Sends each batch the outbound pump delivers until its closed sentinel (None). Once a
    send fails (the client has gone) the rest is read and dropped, so the pump's queue
    never holds frames nobody reads."""
    sending = True
    while True:
        batch = await queue.get()
        if batch is None:
            return
        for frame in batch if sending else ():
            try:
                await send({"type": "websocket.send", "text": frame})
            except Exception as error:  # the connection is gone; the session closes on its disconnect
                _log.debug("websocket frame not sent: %s", error)
                sending = False
                break


# What `_request_messages` gives for a body over the limit.
_TOO_LARGE = object()


def _declared_length(scope):
    """The largest `content-length` the request declares, 0 without one (a chunked body is
    counted as it arrives). The ASGI server has checked the value's form already; one it
    passed that is not a number is left to the count as well."""
    declared = 0
    for name, value in scope.get("headers") or ():
        if bytes(name).lower() == b"content-length" and bytes(value).strip().isdigit():
            declared = max(declared, int(value))
    return declared


async def _request_messages(receive, limit):
    """The received messages of one request, up to the terminal `http.request`; None when
    the client disconnected before the body ended (nothing is left to answer); `_TOO_LARGE`
    as soon as the bodies gathered pass `limit` bytes, the messages dropped at once so no
    more than the limit and one message is ever held."""
    messages = []
    gathered = 0
    while True:
        message = await receive()
        kind = message.get("type")
        if kind == "http.disconnect":
            return None
        if kind == "http.request":
            gathered += len(message.get("body") or b"")
            if gathered > limit:
                messages.clear()
                return _TOO_LARGE
        messages.append(message)
        if kind != "http.request" or not message.get("more_body", False):
            return messages
