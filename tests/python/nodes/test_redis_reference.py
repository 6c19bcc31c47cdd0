"""The Redis node family against the real Redis on 6379: the same commands sent to both, the
replies compared, so each command the in-process keyspace takes does what Redis documents (or
both refuse it). The family keeps its data in this process: a setting naming a server is
refused when the workflow is built, and the server never sees the key."""

import os
import socket
import time
import uuid

import pytest

import verided

REDIS = ("127.0.0.1", int(os.environ.get("VERIDED_TEST_REDIS_PORT", "6379")))


class Resp:
    """A plain RESP2 client over one socket: enough to ask the reference server."""

    def __init__(self):
        self.sock = socket.create_connection(REDIS, timeout=10)
        self.buf = b""

    def close(self):
        self.sock.close()

    def __call__(self, *args):
        parts = [str(a).encode() for a in args]
        self.sock.sendall(b"*%d\r\n" % len(parts) + b"".join(b"$%d\r\n%s\r\n" % (len(p), p) for p in parts))
        return self._reply()

    def _line(self):
        while b"\r\n" not in self.buf:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("the server closed the connection")
            self.buf += chunk
        line, self.buf = self.buf.split(b"\r\n", 1)
        return line

    def _reply(self):
        line = self._line()
        kind, rest = line[:1], line[1:]
        if kind == b"+":
            return rest.decode()
        if kind == b"-":
            return RedisError(rest.decode())
        if kind == b":":
            return int(rest)
        if kind == b"$":
            n = int(rest)
            if n < 0:
                return None
            while len(self.buf) < n + 2:
                self.buf += self.sock.recv(65536)
            data, self.buf = self.buf[:n], self.buf[n + 2:]
            return data.decode()
        if kind == b"*":
            n = int(rest)
            return None if n < 0 else [self._reply() for _ in range(n)]
        raise ValueError(f"unexpected reply {line!r}")


class RedisError(str):
    pass


@pytest.fixture
def server():
    try:
        client = Resp()
        client("PING")
    except OSError as err:
        pytest.skip(f"no Redis server on {REDIS[0]}:{REDIS[1]}: {err}")
    yield client
    client.close()


class Node:
    """The command node of one registry: every call is a workflow run on its in-process store."""

    def __init__(self):
        self.registry = verided.NodeRegistry()
        self.runtime = verided.Runtime(self.registry)

    def __call__(self, command, *args):
        builder = verided.WorkflowBuilder()
        builder.add_node("RedisCommandNode", "n", {"command": command, "args": list(args)})
        try:
            return self.runtime.execute(builder.build(self.registry), {})["results"]["n"]["result"]
        except RuntimeError as err:
            return RedisError(str(err))


def scalar(reply):
    return None if reply is None else str(reply)


def key_set(reply):
    return sorted(reply)


def server_entries(reply):
    """XRANGE's [[id, [field, value, ...]], ...], or XREAD's [[stream, entries]] (nil for none)."""
    if not reply:
        return []
    if isinstance(reply[0], list) and len(reply[0]) == 2 and isinstance(reply[0][1], list) and reply[0][1] \
            and isinstance(reply[0][1][0], list):
        reply = reply[0][1]
    return [dict(zip(fields[::2], fields[1::2])) for _, fields in reply]


def node_entries(reply):
    return [{k: str(v) for k, v in entry["fields"].items()} for entry in reply]


def error_word(reply):
    assert isinstance(reply, RedisError), f"expected an error, got {reply!r}"
    return reply


# (command, arguments with {k} for this run's key prefix, how to compare the replies)
TABLE = [
    ("SET", ["{k}a", 1], "scalar"),
    ("GET", ["{k}a"], "scalar"),
    ("SET", ["{k}a", 2, "NX"], "scalar"),
    ("SET", ["{k}b", 1, "XX"], "scalar"),
    ("SET", ["{k}a", 3, "XX", "GET"], "scalar"),
    ("EXISTS", ["{k}a", "{k}b", "{k}a"], "scalar"),
    ("MSET", ["{k}ab", 1, "{k}axb", 2, "{k}a?b", 3, "{k}hello", 4, "{k}hallo", 5], "scalar"),
    ("KEYS", ["{k}a*b"], "keys"),
    ("KEYS", ["{k}a\\?b"], "keys"),
    ("KEYS", ["{k}a[x?]b"], "keys"),
    ("KEYS", ["{k}h[^e]llo"], "keys"),
    ("KEYS", ["{k}h[a-e]llo"], "keys"),
    ("KEYS", ["{k}?????"], "keys"),
    ("MGET", ["{k}a", "{k}missing", "{k}ab"], "list"),
    ("EXPIRE", ["{k}a", 100], "scalar"),
    ("TTL", ["{k}a"], "scalar"),
    ("EXPIRE", ["{k}a", 50, "GT"], "scalar"),
    ("EXPIRE", ["{k}a", 50, "LT"], "scalar"),
    ("TTL", ["{k}a"], "scalar"),
    ("EXPIRE", ["{k}a", 10, "NX"], "scalar"),
    ("SET", ["{k}a", 9, "KEEPTTL"], "scalar"),
    ("TTL", ["{k}a"], "scalar"),
    ("EXPIRE", ["{k}a", 0], "scalar"),
    ("EXISTS", ["{k}a"], "scalar"),
    ("TTL", ["{k}a"], "scalar"),
    ("TTL", ["{k}ab"], "scalar"),
    ("EXPIRE", ["{k}missing", 10], "scalar"),
    ("SET", ["{k}t", "v", "EX", 30], "scalar"),
    ("TTL", ["{k}t"], "scalar"),
    ("SET", ["{k}t", "v", "PX", 100000], "scalar"),
    ("TTL", ["{k}t"], "scalar"),
    ("XADD", ["{k}s", "*", "f", 1], "ignore"),
    ("XADD", ["{k}s", "*", "f", 2], "ignore"),
    ("XLEN", ["{k}s"], "scalar"),
    ("XREAD", ["COUNT", 10, "STREAMS", "{k}s", "$"], "entries"),
    ("XREAD", ["STREAMS", "{k}s", "0"], "entries"),
    ("XREAD", ["COUNT", 0, "STREAMS", "{k}s", "0"], "entries"),
    ("XREAD", ["COUNT", 1, "STREAMS", "{k}s", "0"], "entries"),
    ("XRANGE", ["{k}s", "-", "+"], "entries"),
    ("XRANGE", ["{k}s", "-", "+", "COUNT", 1], "entries"),
    ("XRANGE", ["{k}s", "-", "+", "COUNT", 0], "entries"),
    ("EXISTS", ["{k}s"], "scalar"),
    ("KEYS", ["{k}s"], "keys"),
    ("XGROUP", ["CREATE", "{k}s", "g", "$"], "scalar"),
    ("XADD", ["{k}s", "*", "f", 3], "ignore"),
    ("XREADGROUP", ["GROUP", "g", "c", "COUNT", 5, "STREAMS", "{k}s", ">"], "entries"),
    ("XREADGROUP", ["GROUP", "g", "c", "COUNT", 5, "STREAMS", "{k}s", ">"], "entries"),
    ("XGROUP", ["CREATE", "{k}new", "g", "$", "MKSTREAM"], "scalar"),
    ("EXISTS", ["{k}new"], "scalar"),
    ("XLEN", ["{k}new"], "scalar"),
    ("DEL", ["{k}s", "{k}new", "{k}ab", "{k}missing"], "scalar"),
    ("EXISTS", ["{k}s", "{k}new"], "scalar"),
    # Refused by both, with the same kind of error.
    ("GET", ["{k}axb", "extra"], "error"),
    ("SET", ["{k}x", 1, "NX", "XX"], "error"),
    ("SET", ["{k}x", 1, "EX", 0], "error"),
    ("SET", ["{k}x", 1, "EX", "soon"], "error"),
    ("EXPIRE", ["{k}axb", "1.5"], "error"),
    ("EXPIRE", ["{k}axb", 10, "SOON"], "error"),
    ("XRANGE", ["{k}s2", "x", "+"], "error"),
    ("XREAD", ["COUNT", 1, "STREAMS", "{k}s2", "later"], "error"),
    ("XGROUP", ["CREATE", "{k}none", "g", "$"], "error"),
]


def compare(how, node_reply, server_reply):
    if how == "ignore":
        return
    if how == "error":
        # Both refuse; an error of a kind callers tell apart carries the same word.
        assert isinstance(server_reply, RedisError), server_reply
        first = server_reply.split()[0]
        text = error_word(node_reply)
        assert first not in ("WRONGTYPE", "BUSYGROUP", "NOGROUP") or first in text, (node_reply, server_reply)
        return
    assert not isinstance(node_reply, RedisError), node_reply
    assert not isinstance(server_reply, RedisError), server_reply
    if how == "scalar":
        assert scalar(node_reply) == scalar(server_reply)
    elif how == "list":
        assert [scalar(r) for r in node_reply] == [scalar(r) for r in server_reply]
    elif how == "keys":
        assert key_set(node_reply) == key_set(server_reply)
    elif how == "entries":
        assert node_entries(node_reply) == server_entries(server_reply)


def test_each_command_answers_as_the_server_does(server):
    prefix = f"verided:{uuid.uuid4().hex[:12]}:"
    node = Node()
    try:
        for command, args, how in TABLE:
            given = [a.format(k=prefix) if isinstance(a, str) else a for a in args]
            node_reply, server_reply = node(command, *given), server(command, *given)
            # The BUSYGROUP refusal and its twin, once the group exists on both sides.
            try:
                compare(how, node_reply, server_reply)
            except AssertionError as err:
                raise AssertionError(f"{command} {given}: node {node_reply!r}, server {server_reply!r}") from err
        again = [node("XGROUP", "CREATE", prefix + "grp", "g", "$", "MKSTREAM"),
                 server("XGROUP", "CREATE", prefix + "grp", "g", "$", "MKSTREAM")]
        assert again == ["OK", "OK"]
        compare("error", node("XGROUP", "CREATE", prefix + "grp", "g", "$"),
                server("XGROUP", "CREATE", prefix + "grp", "g", "$"))
        compare("error", node("GET", prefix + "grp"), server("GET", prefix + "grp"))
        compare("error", node("XADD", prefix + "axb", "*", "f", 1), server("XADD", prefix + "axb", "*", "f", 1))
    finally:
        leftovers = server("KEYS", prefix + "*")
        if leftovers:
            server("DEL", *leftovers)


def test_a_key_given_a_second_expires_on_both(server):
    key = f"verided:{uuid.uuid4().hex[:12]}:e"
    node = Node()
    for side in (node, server):
        assert scalar(side("SET", key, "v")) == "OK"
        assert side("EXPIRE", key, 1) == 1
        assert side("TTL", key) == 1
    # The event, not a clock: each side is asked until the key is gone; the outer limit only
    # catches a key that never expires.
    deadline = time.monotonic() + 30
    gone = {"node": False, "server": False}
    while not all(gone.values()):
        assert time.monotonic() < deadline, f"still there: {gone}"
        gone["node"] = gone["node"] or node("GET", key) is None
        gone["server"] = gone["server"] or server("GET", key) is None
        time.sleep(0.05)
    assert node("EXISTS", key) == server("EXISTS", key) == 0
    assert node("TTL", key) == server("TTL", key) == -2


@pytest.mark.parametrize("node_type, config", [
    ("RedisCommandNode", {"command": "SET", "args": ["{key}", "v"]}),
    ("RedisPubSubNode", {"mode": "publish", "channel": "{key}"}),
    ("RedisStreamNode", {"operation": "xadd", "stream": "{key}"}),
])
@pytest.mark.parametrize("setting", ["url", "redis_url", "host", "port", "password"])
def test_a_server_setting_is_refused_and_the_server_never_sees_the_key(server, node_type, config, setting):
    key = f"verided:{uuid.uuid4().hex[:12]}:refused"
    config = {k: (v.format(key=key) if isinstance(v, str) else [a.format(key=key) for a in v])
              for k, v in config.items()}
    config[setting] = "redis://:hunter2@127.0.0.1:6379/0" if setting in ("url", "redis_url") else "6379"
    registry = verided.NodeRegistry()
    builder = verided.WorkflowBuilder()
    builder.add_node(node_type, "n", config)
    with pytest.raises(RuntimeError) as refused:
        workflow = builder.build(registry)
        verided.Runtime(registry).execute(workflow, {"message": "m", "entries": {"f": 1}})
    text = str(refused.value) + "".join(f": {c}" for c in [refused.value.__cause__] if c)
    assert "keeps its data in this process" in text and f"'{setting}'" in text, text
    assert "hunter2" not in text
    assert server("EXISTS", key) == 0
