import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

import pytest

from verided import _verided

from event_support import Collector

NATS_URL = os.environ.get("VERIDED_TEST_NATS_URL", "nats://127.0.0.1:4222")


@pytest.fixture
def collector():
    return Collector()


@pytest.fixture
def nats_bus():
    buses = []

    def make(url=NATS_URL, **kwargs):
        kwargs.setdefault("allow_plaintext", True)
        b = _verided.NatsEventBus(url, **kwargs)
        buses.append(b)
        return b

    yield make
    for b in buses:
        try:
            b.shutdown(0)
        except RuntimeError:
            pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class PrivateServer:
    """A nats-server of the test's own on a free port, stopped by its pid."""

    def __init__(self, *extra):
        binary = shutil.which("nats-server") or "/usr/sbin/nats-server"
        self.port = free_port()
        self.dir = tempfile.mkdtemp(prefix="verided-nats-")
        self.proc = subprocess.Popen(
            [binary, "-a", "127.0.0.1", "-p", str(self.port), "-js", "-sd", self.dir, *extra],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.2).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("private nats-server did not start")

    @property
    def url(self):
        return f"nats://127.0.0.1:{self.port}"

    def stop(self):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGTERM)
            self.proc.wait(10)
        shutil.rmtree(self.dir, ignore_errors=True)


@pytest.fixture
def private_server():
    servers = []

    def start(*extra):
        s = PrivateServer(*extra)
        servers.append(s)
        return s

    yield start
    for s in servers:
        s.stop()
