"""What the interop tests share: the peer scripts beside this file, the environment a spawned
server needs to import verided, a FastMCP server run in a subprocess on a free loopback port,
and a bounded run of an asyncio scenario."""

import asyncio
import contextlib
import os
import socket
import subprocess
import sys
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
