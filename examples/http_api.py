"""An HTTP API with Velder: typed routes with JSON in and out, a WebSocket echo, a stream of
server-sent events, and JWT authentication in front of all of them. The server runs in a
thread; the same script then talks to it with plain clients (http.client and `websockets`)
and stops it.

    make build && PYTHONPATH=build/release/python python3 examples/http_api.py
"""

import http.client
import itertools
import json
import socket
import threading
import time

from websockets.sync.client import connect

import verided
from verided import HttpMethod
from verided.velder.extractors import Path, TypedHeader, VelderHandlerError

GET, POST = HttpMethod.get(), HttpMethod.post()
jwt = verided.JwtConfig(secret="an-example-secret-of-at-least-32-bytes")  # HS256 wants >= 32 bytes
tasks = {}
next_id = itertools.count(1)


def create_task(task, authorization: TypedHeader):
    """POST /tasks: the JSON body arrives as a dict (an unannotated parameter); the
    `authorization` header is already checked, so it only says who is calling."""
    owner = jwt.decode_jwt(authorization.split()[1])["sub"]
    task_id = next(next_id)
    tasks[task_id] = {"id": task_id, "title": task["title"], "owner": owner}
    return 201, tasks[task_id]


def get_task(task_id: Path[int]):
    """GET /tasks/{task_id}: the capture converted to int (400 when it is not one)."""
    if task_id not in tasks:
        raise VelderHandlerError(404, {"error": f"no task {task_id}"})
    return tasks[task_id]


def task_events(ctx):
    """GET /events: one event per task, then the stream ends."""
    for task in list(tasks.values()):
        yield {"event": "task", "id": str(task["id"]), "data": json.dumps(task)}


def make_app(port):
    app = verided.Velder(verided.VelderConfig(host="127.0.0.1", port=port))
    app.endpoint_extract("create_task", "/tasks", [POST], create_task)
    app.endpoint_extract("get_task", "/tasks/{task_id}", [GET], get_task)
    app.register_websocket("/ws", lambda connection_id, text: f"echo: {text}")
    app.register_sse("/events", task_events)
    # A longer request body is answered 413 (without it: 2 MiB, 16 MiB with typed routes).
    app.add_middleware(verided.MiddlewareConfig().with_body_limit(1 << 20))
    # Every route (/health too) now wants "Authorization: Bearer <token>".
    app.with_auth(verided.VelderAuthPlugin.basic_auth(jwt))
    return app


# ---- a small client, for the tour below

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port):
    for _ in range(500):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.02)
    raise SystemExit("the server did not start")


def call(port, method, path, body=None, token=None):
    """(status, body text) of one request; a body that is not bytes is sent as JSON."""
    headers = {"Content-Type": "application/json"}
    if token:
        headers["Authorization"] = f"Bearer {token}"
    if body is not None and not isinstance(body, bytes):
        body = json.dumps(body)
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        conn.request(method, path, body, headers)
        response = conn.getresponse()
        return response.status, response.read().decode()
    finally:
        conn.close()


def read_events(port, token):
    """The data of each event of GET /events, read until the stream ends."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        conn.request("GET", "/events", headers={"Authorization": f"Bearer {token}"})
        lines = [line.decode().rstrip("\r\n") for line in conn.getresponse()]
        return [line.removeprefix("data: ") for line in lines if line.startswith("data: ")]
    finally:
        conn.close()


def main():
    port = free_port()
    app = make_app(port)
    server = threading.Thread(target=app.start)
    server.start()
    try:
        wait_listening(port)
        token = jwt.create_jwt({"sub": "ada", "role": "admin"})
        bearer = {"Authorization": f"Bearer {token}"}

        print("no token:     ", *call(port, "POST", "/tasks", {"title": "write the README"}))
        print("create:       ", *call(port, "POST", "/tasks", {"title": "write the README"}, token))
        print("read:         ", *call(port, "GET", "/tasks/1", token=token))
        print("missing:      ", *call(port, "GET", "/tasks/9", token=token))
        print("not a number: ", *call(port, "GET", "/tasks/one", token=token))
        print("not an object:", *call(port, "POST", "/tasks", [{"title": "a list"}], token))
        print("2 MB body:    ", *call(port, "POST", "/tasks", {"title": "x" * 2_000_000}, token))
        with connect(f"ws://127.0.0.1:{port}/ws", additional_headers=bearer) as ws:
            ws.send("hello")
            print("websocket:    ", ws.recv(10))
        print("events:       ", read_events(port, token))
    finally:
        app.shutdown()
        server.join()


if __name__ == "__main__":
    main()
