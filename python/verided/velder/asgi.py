"""ASGI 3 application over a configured `Velder`.

`VelderAsgiApp(velder)` lets an ASGI server (uvicorn, hypercorn, ...) drive the
application's router, with its whole middleware, authentication and governance stack,
instead of the application's own listener. Building it consumes the `Velder` as
`start()` does.

The division of labour: the ASGI server owns the socket, the HTTP protocol and the event
loop; this wrapper answers `lifespan` scopes itself, gathers the `http.request` messages of
a request until the terminal one and hands them, with the scope and its running loop, to
`VelderAsgiEngine.dispatch` on a worker thread (dispatch blocks until the whole response is
read, and an `async def` handler scheduled back onto the loop needs the loop to keep
running meanwhile); then it sends the returned messages in order.

Responses are whole: an event-stream (SSE) route cannot be served through this wrapper.
"""

import asyncio

from verided._verided import VelderAsgiEngine

__all__ = ["VelderAsgiApp"]


class VelderAsgiApp:
    """ASGI 3 application serving a `Velder` application's routes.

    ``executor`` is the `concurrent.futures.Executor` that runs the blocking dispatch
    calls; None uses the event loop's default executor.
    """

    def __init__(self, velder, *, executor=None):
        self._engine = VelderAsgiEngine(velder)
        self._executor = executor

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
            await self._refuse_websocket(receive, send)
        else:
            raise ValueError(f"VelderAsgiApp cannot serve ASGI scope type {kind!r}")

    async def _serve_http(self, scope, receive, send):
        messages = await _request_messages(receive)
        if messages is None:
            return
        loop = asyncio.get_running_loop()
        response = await loop.run_in_executor(self._executor, self._engine.dispatch, scope, messages, loop)
        for message in response:
            await send(message)

    async def _serve_lifespan(self, receive, send):
        while True:
            message = await receive()
            kind = message.get("type")
            if kind == "lifespan.startup":
                await send({"type": "lifespan.startup.complete"})
            elif kind == "lifespan.shutdown":
                await send({"type": "lifespan.shutdown.complete"})
                return

    async def _refuse_websocket(self, receive, send):
        # WebSocket sessions are not served through this wrapper yet: closing before the
        # accept makes the ASGI server answer the handshake with 403.
        message = await receive()
        if message.get("type") == "websocket.connect":
            await send({"type": "websocket.close", "code": 1008})


async def _request_messages(receive):
    """The received messages of one request, up to the terminal `http.request`; None when
    the client disconnected before the body ended (nothing is left to answer)."""
    messages = []
    while True:
        message = await receive()
        kind = message.get("type")
        if kind == "http.disconnect":
            return None
        messages.append(message)
        if kind != "http.request" or not message.get("more_body", False):
            return messages
