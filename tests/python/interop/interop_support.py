"""What the interop tests share: the peer scripts beside this file, the environment a spawned
server needs to import verided, a FastMCP server run in a subprocess on a free loopback port,
and a bounded run of an asyncio scenario."""

import asyncio
import contextlib
import json
import os
import socket
import subprocess
import sys
import threading
import time

import verided

HERE = os.path.dirname(os.path.abspath(__file__))
FASTMCP_PEER = os.path.join(HERE, "fastmcp_peer.py")
FASTMCP_PAGED_PEER = os.path.join(HERE, "fastmcp_paged_peer.py")
VERIDED_STDIO_SERVER = os.path.join(HERE, "verided_stdio_server.py")


def child_environment():
    """This environment with the directory that holds the verided package first on the path."""
    package_root = os.path.dirname(os.path.dirname(os.path.abspath(verided.__file__)))
    path = [package_root] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]
    return dict(os.environ, PYTHONPATH=os.pathsep.join(path))


def run_bounded(scenario, seconds=30):
    """Runs the coroutine to its end, failing the test when it takes longer than `seconds`."""
    return asyncio.run(asyncio.wait_for(scenario, seconds))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, process, seconds=30):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if process.poll() is not None:
            raise AssertionError(f"the peer server exited with {process.returncode} before listening")
        with contextlib.suppress(OSError), socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return
        time.sleep(0.05)
    raise AssertionError("the peer server did not start listening")


@contextlib.contextmanager
def fastmcp_http_server(handshake_delay=None, script=FASTMCP_PEER):
    """Yields (url, process) of a FastMCP server over streamable HTTP; stops it afterwards."""
    port = free_port()
    args = [sys.executable, script, "http", str(port)]
    if handshake_delay is not None:
        args.append(str(handshake_delay))
    process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, env=child_environment())
    try:
        wait_listening(port, process)
        yield f"http://127.0.0.1:{port}/mcp", process
    finally:
        if process.poll() is None:
            process.kill()
        process.wait(timeout=10)


class LineSession:
    """A raw line-delimited JSON-RPC session with a server process: lines as written (so a
    number keeps its lexical form and nesting is the test's to choose), replies read on a
    thread and handed out by id."""

    def __init__(self, args, env=None):
        import queue
        self._queue = queue.Queue()
        self.process = subprocess.Popen([sys.executable, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, env=env or child_environment())
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.seen = []

    def _read(self):
        for line in self.process.stdout:
            self._queue.put(line.decode())
        self._queue.put(None)

    def send(self, text):
        self.process.stdin.write(text.encode() + b"\n")
        self.process.stdin.flush()

    def request(self, message_id, method, params_text=None):
        params = "" if params_text is None else f',"params":{params_text}'
        self.send(f'{{"jsonrpc":"2.0","id":{json.dumps(message_id)},"method":"{method}"{params}}}')

    def reply(self, message_id, seconds=60):
        """The reply with that id (the others read meanwhile are kept in `seen`); fails when
        none comes within `seconds`, a limit that only catches a hang."""
        import queue
        end = time.monotonic() + seconds
        for message in self.seen:
            if message.get("id") == message_id:
                self.seen.remove(message)
                return message
        while True:
            try:
                line = self._queue.get(timeout=max(0.01, end - time.monotonic()))
            except queue.Empty:
                raise AssertionError(f"no reply to id {message_id!r}") from None
            if line is None:
                raise AssertionError(f"the server ended before answering id {message_id!r}")
            message = json.loads(line)
            if message.get("id") == message_id:
                return message
            self.seen.append(message)

    def initialize(self):
        self.request(0, "initialize", '{"protocolVersion":"2025-11-25","capabilities":{},'
                                      '"clientInfo":{"name":"raw","version":"1"}}')
        assert "result" in self.reply(0)
        self.send('{"jsonrpc":"2.0","method":"notifications/initialized"}')

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=10)
