import gc
import json
import os
import re
import socket
import subprocess
import sys
import textwrap
import threading
import time
import uuid

import pytest

from verided._verided import DomainEvent, NatsEventBus

NATS_URL = os.environ.get("VERIDED_TEST_NATS_URL", "nats://127.0.0.1:4222")


def unique_topic(what):
    return f"verided.events.pytest.{what}.{uuid.uuid4().hex[:8]}"


UUID_RE = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")


def test_new_bus_state_and_text_forms(nats_bus):
    bus = nats_bus()
    n = bus.max_payload_bytes()
    assert isinstance(n, int) and n > 0
    assert bus.subscription_count() == 0 and len(bus) == 0
    assert repr(bus) == f"NatsEventBus(subscriptions=0, max_payload=Some({n}))"
    assert NatsEventBus.__text_signature__ == (
        "(url, *, stream=None, allow_plaintext=False, publish_buffer=None, backpressure_timeout_secs=None, "
        "max_redeliveries=None, shutdown_drain_secs=None, connect_timeout_secs=None)")
    assert "verided.events.>" in NatsEventBus.__doc__
    assert "durable consumers" in NatsEventBus.__doc__


def test_round_trip_to_several_subscribers(nats_bus, collector):
    bus = nats_bus()
    topic = unique_topic("roundtrip")
    early = DomainEvent("order.created", topic, "api", {"id": 1, "items": [1.5, None, "x"]})
    bus.publish(early)  # before anyone subscribed: still delivered
    second = []
    sub1 = bus.subscribe(topic, collector)
    sub2 = bus.subscribe(topic, second.append)
    assert UUID_RE.match(sub1) and sub1 != sub2
    assert len(bus) == 2
    later = DomainEvent("order.paid", topic, "api").with_metadata("b", "2").with_metadata("a", "1")
    bus.publish(later)
    got = collector.wait_for(2)
    assert [e["event_type"] for e in got] == ["order.created", "order.paid"]
    first = got[0]
    assert list(first) == ["id", "event_type", "topic", "actor", "schema_version", "correlation_id",
                           "causation_id", "timestamp", "payload", "metadata"]
    assert first["id"] == early.id and first["correlation_id"] == early.correlation_id
    assert first["timestamp"] == early.timestamp
    assert first["payload"] == {"id": 1, "items": [1.5, None, "x"]}
    assert got[1]["metadata"] == {"a": "1", "b": "2"}
    deadline = time.monotonic() + 10
    while len(second) < 2 and time.monotonic() < deadline:
        time.sleep(0.02)
    assert [e["event_type"] for e in second] == ["order.created", "order.paid"]

    bus.unsubscribe(sub1)
    with pytest.raises(RuntimeError, match=f"^subscription not found: {sub1}$"):
        bus.unsubscribe(sub1)
    assert bus.subscription_count() == 1


def test_raising_callback_is_not_redelivered(nats_bus):
    bus = nats_bus()
    topic = unique_topic("raising")
    calls = []

    def boom(event):
        calls.append(event["id"])
        raise ValueError("no")

    bus.subscribe(topic, boom)
    bus.publish(DomainEvent("t", topic, "api"))
    bus.publish(DomainEvent("t", topic, "api"))
    deadline = time.monotonic() + 10
    while len(calls) < 2 and time.monotonic() < deadline:
        time.sleep(0.02)
    time.sleep(0.3)
    assert len(calls) == 2 and calls[0] != calls[1]


@pytest.mark.parametrize("kwargs, exc, message", [
    ({"allow_plaintext": None}, TypeError, "allow_plaintext"),
    ({"backpressure_timeout_secs": -1}, ValueError,
     r"^timeout seconds must be a finite, non-negative duration value representable as a Duration \(got -1\)$"),
    ({"shutdown_drain_secs": float("inf")}, ValueError, r"\(got inf\)$"),
    ({"connect_timeout_secs": float("nan")}, ValueError, r"\(got NaN\)$"),
    ({"publish_buffer": -1}, OverflowError, None),
    ({"max_redeliveries": 2**32}, OverflowError, None),
    ({"stream": 5}, TypeError, "stream"),
])
def test_constructor_argument_errors(kwargs, exc, message):
    with pytest.raises(exc, match=message) as info:
        NatsEventBus(NATS_URL, **{"allow_plaintext": True, **kwargs})
    if exc is TypeError:
        assert any(message in n for n in getattr(info.value, "__notes__", [])) or message in str(info.value)


def test_connection_failures(private_server):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    with pytest.raises(RuntimeError, match="^backend unavailable: NATS connect failed: "):
        NatsEventBus(f"nats://127.0.0.1:{port}", allow_plaintext=True, connect_timeout_secs=2)
    with pytest.raises(RuntimeError, match="^backend unavailable: NATS connection string segment 1 has "
                                           "unsupported scheme mqtt"):
        NatsEventBus("nats://127.0.0.1,mqtt://x", allow_plaintext=True)
    # TLS is required unless allow_plaintext is given; the test broker offers none.
    with pytest.raises(RuntimeError, match="^(TLS required: TLS handshake to NATS failed: |backend unavailable: )"):
        NatsEventBus(NATS_URL)
    server = private_server("--user", "alice", "--pass", "s3cret")
    with pytest.raises(RuntimeError, match="^backend unavailable: NATS connect failed: "):
        NatsEventBus(f"nats://alice@127.0.0.1:{server.port}", allow_plaintext=True, stream="PRIVATE")
    bus = NatsEventBus(f"nats://alice:s3cret@127.0.0.1:{server.port}", allow_plaintext=True, stream="PRIVATE")
    bus.shutdown()


def test_publish_errors(nats_bus):
    bus = nats_bus()
    topic = unique_topic("errors")
    limit = bus.max_payload_bytes()
    with pytest.raises(RuntimeError, match=r"^payload exceeds backend limit: \d+ > %d bytes$" % limit):
        bus.publish(DomainEvent("big", topic, "api", {"x": "a" * limit}))
    with pytest.raises(RuntimeError, match="^publish failed: JetStream ack: "):
        bus.publish(DomainEvent("t", "outside.the.stream", "api"))
    with pytest.raises(TypeError, match="event"):
        bus.publish({"not": "an event"})
    with pytest.raises(ValueError, match="^invalid UUID: "):
        bus.unsubscribe("abc")
    with pytest.raises(TypeError):
        bus.subscribe(5, print)

    zero = nats_bus(publish_buffer=0, backpressure_timeout_secs=0.1)
    with pytest.raises(RuntimeError, match=r"^backpressure: bounded buffer full \(0/0\)$"):
        zero.publish(DomainEvent("t", topic, "api"))


def test_shutdown_refuses_and_drains(nats_bus, collector):
    bus = nats_bus(shutdown_drain_secs=3600)
    topic = unique_topic("shutdown")
    bus.subscribe(topic, collector)
    bus.subscribe(topic, collector)
    # With nothing in flight the shutdown does not wait out its drain budget (the join only
    # guards against that).
    closer = threading.Thread(target=bus.shutdown, daemon=True)
    closer.start()
    closer.join(300)
    assert not closer.is_alive(), "an idle shutdown waited for its drain budget"
    assert bus.subscription_count() == 0 and len(bus) == 0
    with pytest.raises(RuntimeError, match="^bus shutdown$"):
        bus.publish(DomainEvent("t", topic, "api"))
    with pytest.raises(RuntimeError, match="^bus shutdown$"):
        bus.subscribe(topic, collector)
    bus.shutdown(0)  # again: nothing in flight
    with pytest.raises(ValueError, match=r"\(got -0.5\)$"):
        bus.shutdown(-0.5)
    assert repr(bus).startswith("NatsEventBus(subscriptions=0, max_payload=Some(")


def test_shutdown_times_out_on_unacknowledged_publish(nats_bus):
    # A plain subscriber that never answers stands in for a broker that never acknowledges.
    bus = nats_bus(backpressure_timeout_secs=1.0)
    silent = unique_topic("noack").replace("verided.events.", "verided_noack.")
    listener = socket.create_connection(("127.0.0.1", int(NATS_URL.rsplit(":", 1)[1])))
    listener.recv(4096)  # INFO
    listener.sendall(f"CONNECT {{}}\r\nSUB {silent} 1\r\nPING\r\n".encode())
    assert b"PONG" in listener.recv(4096)
    errors = []
    t = threading.Thread(target=lambda: errors.append(_publish_error(bus, silent)))
    t.start()
    time.sleep(0.2)
    with pytest.raises(RuntimeError, match=r"^shutdown timeout after 0ns with 1 events pending$"):
        bus.shutdown(0)
    t.join()
    listener.close()
    assert errors == ["backpressure: bounded buffer full (256/256)"]


def _publish_error(bus, topic):
    try:
        bus.publish(DomainEvent("t", topic, "api"))
    except RuntimeError as e:
        return str(e)
    return None


def test_concurrent_publishers_release_the_interpreter(nats_bus, collector):
    bus = nats_bus()
    topic = unique_topic("threads")
    bus.subscribe(topic, collector)
    threads = [threading.Thread(target=lambda: [bus.publish(DomainEvent("t", topic, "api")) for _ in range(25)])
               for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(collector.wait_for(100)) == 100


def test_callback_may_publish_on_the_same_bus(nats_bus, collector):
    bus = nats_bus()
    topic = unique_topic("reentrant")
    echo = topic + ".echo"

    def relay(event):
        if event["event_type"] == "ping":
            bus.publish(DomainEvent("pong", echo, "relay"))

    bus.subscribe(topic, relay)
    bus.subscribe(echo, collector)
    bus.publish(DomainEvent("ping", topic, "api"))
    assert [e["event_type"] for e in collector.wait_for(1)] == ["pong"]


def test_release_does_not_block_and_stops_delivery(collector):
    held = [NatsEventBus(NATS_URL, allow_plaintext=True, shutdown_drain_secs=3600)]
    topic = unique_topic("release")
    held[0].subscribe(topic, collector)
    publisher = NatsEventBus(NATS_URL, allow_plaintext=True)
    # The last reference goes on a thread of its own, so that a release waiting out the drain
    # budget shows as a thread still alive (the join only guards against that).
    releaser = threading.Thread(target=lambda: (held.clear(), gc.collect()), daemon=True)
    releaser.start()
    releaser.join(300)
    assert not releaser.is_alive(), "releasing the bus waited for its drain budget"
    time.sleep(0.3)
    publisher.publish(DomainEvent("after", topic, "api"))
    time.sleep(0.5)
    assert collector.events == []
    publisher.shutdown()


def test_interpreter_exit_with_a_live_subscription():
    script = textwrap.dedent(f"""
        import time
        from verided._verided import DomainEvent, NatsEventBus
        got = []
        bus = NatsEventBus({NATS_URL!r}, allow_plaintext=True)
        topic = "verided.events.pytest.exit." + str(time.monotonic_ns())
        bus.subscribe(topic, got.append)
        for _ in range(50):
            bus.publish(DomainEvent("t", topic, "api"))
        deadline = time.monotonic() + 10
        while len(got) < 50 and time.monotonic() < deadline:
            time.sleep(0.01)
        print(len(got))
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "50"


@pytest.mark.parametrize("publish_buffer", [
    256,  # a free slot: the publish runs on the calling thread
    1,    # slots taken: most publishes wait on the bus's runtime
])
def test_interpreter_exit_with_threads_inside_publish(publish_buffer):
    script = textwrap.dedent(f"""
        import threading
        import time
        from verided._verided import DomainEvent, NatsEventBus
        bus = NatsEventBus({NATS_URL!r}, allow_plaintext=True, publish_buffer={publish_buffer})
        topic = "verided.events.pytest.exitloop." + str(time.monotonic_ns())
        published = [0]

        def loop():
            while True:
                bus.publish(DomainEvent("t", topic, "api"))
                published[0] += 1

        for _ in range(8):
            threading.Thread(target=loop, daemon=True).start()
        deadline = time.monotonic() + 10
        while published[0] < 200 and time.monotonic() < deadline:
            time.sleep(0.01)
        print(published[0] >= 200)
    """)
    for _ in range(3):
        done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
        assert done.returncode == 0, done.stderr
        assert "terminate called" not in done.stderr
        assert done.stdout.strip() == "True"


def consumer_info(durable, stream="VERIDED_EVENTS"):
    """The broker's own view of a durable consumer, asked over the NATS wire."""
    host, port = NATS_URL.rsplit("//", 1)[1].rsplit(":", 1)
    with socket.create_connection((host, int(port)), timeout=10) as s:
        reader = s.makefile("rb")
        reader.readline()  # INFO
        s.sendall(b'CONNECT {"verbose":false}\r\nSUB _INBOX.info 1\r\n'
                  + f"PUB $JS.API.CONSUMER.INFO.{stream}.{durable} _INBOX.info 0\r\n\r\n".encode())
        while True:
            line = reader.readline()
            if line.startswith(b"MSG "):
                size = int(line.split()[-1])
                return json.loads(reader.read(size + 2)[:size])
            if line.startswith(b"PING"):
                s.sendall(b"PONG\r\n")


def wait_until(predicate, what):
    deadline = time.monotonic() + 60  # a hang guard only
    while not predicate():
        assert time.monotonic() < deadline, what
        time.sleep(0.02)


def test_an_event_is_acknowledged_only_after_its_callback_ran(nats_bus):
    bus = nats_bus()
    topic = unique_topic("ackafter")
    inside, release, seen = threading.Event(), threading.Event(), []

    def slow(event):
        seen.append(event["id"])
        inside.set()
        release.wait(60)

    durable = "verided-sub-" + bus.subscribe(topic, slow).replace("-", "")
    for _ in range(3):
        bus.publish(DomainEvent("t", topic, "api"))
    assert inside.wait(60)
    held = consumer_info(durable)
    assert held["ack_floor"]["consumer_seq"] == 0 and held["num_ack_pending"] >= 1
    release.set()
    wait_until(lambda: len(seen) == 3, "the callback did not see every event")
    wait_until(lambda: consumer_info(durable)["ack_floor"]["consumer_seq"] == 3, "the events were not acknowledged")
    assert consumer_info(durable)["num_ack_pending"] == 0 and len(set(seen)) == 3


@pytest.mark.parametrize("capacity", ["1", "2"])
def test_a_slow_callback_behind_a_small_dispatch_queue_loses_nothing(capacity):
    script = textwrap.dedent(f"""
        import threading, time
        from verided._verided import DomainEvent, NatsEventBus
        bus = NatsEventBus({NATS_URL!r}, allow_plaintext=True)
        topic = "verided.events.pytest.smallqueue." + str(time.monotonic_ns())
        got = {{"a": [], "b": []}}
        for name in got:
            bus.subscribe(topic, lambda e, name=name: (time.sleep(0.01), got[name].append(e["id"])))
        for i in range(30):
            bus.publish(DomainEvent("t", topic, "api"))
        deadline = time.monotonic() + 60
        while min(len(v) for v in got.values()) < 30 and time.monotonic() < deadline:
            time.sleep(0.02)
        print(len(got["a"]), len(set(got["a"])), len(got["b"]), len(set(got["b"])))
    """)
    env = dict(os.environ, VERIDED_EVENTBUS_CHANNEL_CAPACITY=capacity)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120, env=env)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["30"] * 4
    assert "shedding event" not in done.stderr


class _BrokerLink:
    """A loopback TCP relay to the real broker: the bus connects through it, and cutting it
    takes the broker away from the bus while the broker itself keeps running."""

    def __init__(self):
        host, port = NATS_URL.rsplit("//", 1)[-1].rsplit(":", 1)
        self._broker = (host, int(port))
        self._listener = socket.socket()
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(8)
        self.url = f"nats://127.0.0.1:{self._listener.getsockname()[1]}"
        self._sockets = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self._listener.accept()
            except OSError:
                return
            upstream = socket.create_connection(self._broker)
            self._sockets += [client, upstream]
            for a, b in ((client, upstream), (upstream, client)):
                threading.Thread(target=self._pump, args=(a, b), daemon=True).start()

    @staticmethod
    def _pump(source, sink):
        try:
            while data := source.recv(65536):
                sink.sendall(data)
        except OSError:
            pass

    def cut(self):
        self._listener.close()
        for s in self._sockets:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()


def test_a_publish_while_the_broker_is_out_of_reach_names_the_lost_connection(nats_bus):
    link = _BrokerLink()
    bus = nats_bus(link.url, backpressure_timeout_secs=1.0)
    topic = unique_topic("lost")
    bus.publish(DomainEvent("t", topic, "api"))  # through the link: acknowledged
    link.cut()
    with pytest.raises(RuntimeError) as info:
        bus.publish(DomainEvent("t", topic, "api"))
    text = str(info.value)
    assert text.startswith("backend unavailable: the connection to the NATS server is lost ("), text
    assert f"the event on {topic} got no JetStream acknowledgement within 1000 ms and may not be stored" in text
    assert "bounded buffer full" not in text
