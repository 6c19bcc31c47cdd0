"""A fake LLM provider on 127.0.0.1, for tests that reach providers from Python.

It speaks OpenAI chat completions (with SSE streaming when the body asks for
``"stream": true``), Ollama's native chat (``/api/chat``: one JSON reply only when the body
says ``"stream": false``, as Ollama streams newline-delimited JSON objects otherwise),
Anthropic messages, OpenAI-style embeddings (``/embeddings``), Ollama's native embeddings
(``/api/embed``) and the model listings (``/models``, ``/api/tags``), told apart by the
request path. Every request is recorded; scripted replies (status and
body) are served first, then the dialect's success reply. ``delay`` (seconds) holds every
reply back, for callers that must see a slow provider.

Bind it to an ephemeral port (``port=0``) and hand its URL to a client, or to a provider's
fixed local port so that ``LlmClient.from_env()`` finds it.
"""

import json
import sys
import threading
import time
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


@dataclass
class FakeRequest:
    method: str
    path: str
    headers: dict  # names lower-cased
    body: object  # the decoded JSON body, or None


@dataclass
class FakeLlmProvider:
    """The server's state, shared with its handler threads."""

    reply_text: str = "fake reply"
    models: list = field(default_factory=lambda: [{"id": "fake-model", "created": 1700000000}])
    requests: list = field(default_factory=list)
    scripted: list = field(default_factory=list)  # (status, body) pairs served first
    delay: float = 0.0  # seconds each reply is held back
    lock: threading.Lock = field(default_factory=threading.Lock)

    def script(self, status, body=""):
        with self.lock:
            self.scripted.append((status, body))

    def record(self, request):
        with self.lock:
            self.requests.append(request)
            return self.scripted.pop(0) if self.scripted else None


def _vector(text):
    return [float(len(text)), 0.5, -1.0]


def _chat_reply(state):
    return {
        "id": "chatcmpl-fake",
        "object": "chat.completion",
        "model": "fake-model",
        "choices": [{"index": 0, "message": {"role": "assistant", "content": state.reply_text},
                     "finish_reason": "stop"}],
        "usage": {"prompt_tokens": 3, "completion_tokens": 2, "total_tokens": 5},
    }


def _chat_chunks(state):
    for piece in (state.reply_text[: len(state.reply_text) // 2], state.reply_text[len(state.reply_text) // 2:]):
        yield {"id": "chatcmpl-fake", "object": "chat.completion.chunk", "model": "fake-model",
               "choices": [{"index": 0, "delta": {"content": piece}, "finish_reason": None}]}
    yield {"id": "chatcmpl-fake", "object": "chat.completion.chunk", "model": "fake-model",
           "choices": [{"index": 0, "delta": {}, "finish_reason": "stop"}],
           "usage": {"prompt_tokens": 3, "completion_tokens": 2, "total_tokens": 5}}


def _ollama_reply(state):
    return {"model": "fake-model", "created_at": "2026-01-01T00:00:00Z",
            "message": {"role": "assistant", "content": state.reply_text},
            "done": True, "done_reason": "stop", "prompt_eval_count": 3, "eval_count": 2}


def _ollama_chunks(state):
    for piece in (state.reply_text[: len(state.reply_text) // 2], state.reply_text[len(state.reply_text) // 2:]):
        yield {"model": "fake-model", "message": {"role": "assistant", "content": piece}, "done": False}
    yield dict(_ollama_reply(state), message={"role": "assistant", "content": ""})


def _anthropic_reply(state):
    return {"id": "msg_fake", "type": "message", "role": "assistant", "model": "fake-model",
            "content": [{"type": "text", "text": state.reply_text}], "stop_reason": "end_turn",
            "usage": {"input_tokens": 3, "output_tokens": 2}}


def _inputs(body):
    texts = (body or {}).get("input", [])
    return [texts] if isinstance(texts, str) else texts


def _success(state, path, body):
    """The dialect's success reply for a path, or None for a path the fake does not serve."""
    if path.endswith("/chat/completions"):
        return _chat_reply(state)
    if path.endswith("/api/chat"):
        return _ollama_reply(state)
    if path.endswith("/messages"):
        return _anthropic_reply(state)
    if path.endswith("/api/embed"):
        return {"model": (body or {}).get("model"), "embeddings": [_vector(t) for t in _inputs(body)]}
    if path.endswith("/embeddings"):
        return {"object": "list", "model": (body or {}).get("model"),
                "data": [{"object": "embedding", "index": i, "embedding": _vector(t)}
                         for i, t in enumerate(_inputs(body))]}
    if path.endswith("/api/tags"):
        return {"models": [{"name": m["id"]} for m in state.models]}
    if path.endswith("/models"):
        return {"object": "list", "data": [dict(m, object="model") for m in state.models]}
    return None


def _handler(state):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def _serve(self):
            length = int(self.headers.get("Content-Length", "0") or 0)
            raw = self.rfile.read(length) if length else b""
            try:
                body = json.loads(raw) if raw else None
            except ValueError:
                body = None
            path = self.path.split("?", 1)[0]
            scripted = state.record(FakeRequest(self.command, path, {k.lower(): v for k, v in self.headers.items()}, body))
            if state.delay:
                time.sleep(state.delay)
            if scripted is not None:
                status, text = scripted
                self._send(status, text if isinstance(text, str) else json.dumps(text))
                return
            if path.endswith("/chat/completions") and (body or {}).get("stream"):
                self._stream(_chat_chunks(state))
                return
            if path.endswith("/api/chat") and (body or {}).get("stream", True) is not False:
                self._ndjson(_ollama_chunks(state))
                return
            reply = _success(state, path, body)
            if reply is None:
                self._send(404, json.dumps({"error": {"message": "no such path"}}))
            else:
                self._send(200, json.dumps(reply))

        def _send(self, status, text):
            data = text.encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def _stream(self, chunks):
            data = "".join(f"data: {json.dumps(c)}\n\n" for c in chunks) + "data: [DONE]\n\n"
            encoded = data.encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/event-stream")
            self.send_header("Content-Length", str(len(encoded)))
            self.end_headers()
            self.wfile.write(encoded)

        def _ndjson(self, chunks):
            encoded = "".join(json.dumps(c) + "\n" for c in chunks).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/x-ndjson")
            self.send_header("Content-Length", str(len(encoded)))
            self.end_headers()
            self.wfile.write(encoded)

        do_GET = _serve  # noqa: N815 - the handler's fixed names
        do_POST = _serve  # noqa: N815

        def log_message(self, *args):
            pass

    return Handler


class _QuietServer(ThreadingHTTPServer):
    """Drops the report of a client that hung up before its (held back) reply was written."""

    def handle_error(self, request, client_address):
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


class LlmFakeServer:
    """The fake running on its own thread; use as a context manager."""

    def __init__(self, port=0):
        self.state = FakeLlmProvider()
        self._httpd = _QuietServer(("127.0.0.1", port), _handler(self.state))
        self._httpd.daemon_threads = True
        self._thread = threading.Thread(target=self._httpd.serve_forever, daemon=True)

    @property
    def port(self):
        return self._httpd.server_address[1]

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._httpd.shutdown()
        self._httpd.server_close()
        self._thread.join()
