"""Event deliveries to Python handlers: one dispatch thread for the process, whatever bus
published, handing each handler a dict of the event; a handler that raises is passed over
and never stops later deliveries."""

import os
import re
import threading
import time
import uuid

import pytest

from verided._verided import DomainEvent, InMemoryEventBus, NatsEventBus

NATS_URL = os.environ.get("VERIDED_TEST_NATS_URL", "nats://127.0.0.1:4222")
KEYS = ["id", "event_type", "topic", "actor", "schema_version", "correlation_id", "causation_id", "timestamp",
        "payload", "metadata"]
# UTC with "+00:00", and a fraction only of as many 3-digit groups as the value needs.
TIMESTAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$")


class Recorder:
    """Keeps every dict it is called with, the native thread of each call and how many calls
    overlapped; raises after recording when asked to."""

    def __init__(self, fail=None):
        self.calls, self.threads = [], set()
        self.active = self.overlap = 0
        self.fail = fail
        self._cond = threading.Condition()

    def __call__(self, event):
        with self._cond:
            self.active += 1
            self.overlap = max(self.overlap, self.active)
        time.sleep(0.001)
        with self._cond:
            self.active -= 1
            self.calls.append(event)
            self.threads.add(threading.get_native_id())
            self._cond.notify_all()
        if self.fail is not None:
            raise self.fail

    def wait_for(self, count, timeout=10.0):
        with self._cond:
            assert self._cond.wait_for(lambda: len(self.calls) >= count, timeout), (
                f"expected {count} deliveries, got {len(self.calls)}")
            return list(self.calls)


@pytest.fixture
def bus():
    b = InMemoryEventBus()
    yield b
    b.shutdown()


def thread_name(native_id):
    with open(f"/proc/self/task/{native_id}/comm") as f:
        return f.read().strip()


def well_formed_fraction(stamp):
    fraction = re.search(r"\.(\d+)\+", stamp)
    return fraction is None or not fraction.group(1).endswith("000")


def test_handler_gets_the_event_as_a_dict(bus):
    handler = Recorder()
    bus.subscribe("orders", handler)
    plain = DomainEvent("order.created", "orders", "api", {"n": [1, 2.5, None, "x", {"b": True}]}) \
        .with_metadata("zone", "eu").with_metadata("app", "shop")
    caused = DomainEvent("order.paid", "orders", "api").with_causation(plain.id)
    bus.publish(plain)
    bus.publish(caused)
    first, second = handler.wait_for(2)
    assert list(first) == KEYS and list(second) == KEYS
    assert first == {"id": plain.id, "event_type": "order.created", "topic": "orders", "actor": "api",
                     "schema_version": 1, "correlation_id": plain.id, "causation_id": None,
                     "timestamp": plain.timestamp, "payload": {"n": [1, 2.5, None, "x", {"b": True}]},
                     "metadata": {"app": "shop", "zone": "eu"}}
    assert list(first["metadata"]) == ["app", "zone"]
    assert second["causation_id"] == plain.id and str(uuid.UUID(second["id"])) == second["id"]
    for event in (first, second):
        assert TIMESTAMP.match(event["timestamp"]) and well_formed_fraction(event["timestamp"])


def test_handlers_run_one_at_a_time_in_queue_order_on_the_one_thread(bus):
    a, b = Recorder(), Recorder()
    bus.subscribe("t", a)
    bus.subscribe("t", b)
    other = InMemoryEventBus()
    try:
        other.subscribe("t", b)
        for n in range(20):
            bus.publish(DomainEvent("e", "t", "p", {"n": n}))
            other.publish(DomainEvent("e", "t", "q", {"n": n}))
        got_a = a.wait_for(20)
        got_b = b.wait_for(40)
    finally:
        other.shutdown()
    assert [e["payload"]["n"] for e in got_a] == list(range(20))
    assert [e["payload"]["n"] for e in got_b if e["actor"] == "q"] == list(range(20))
    assert [e["payload"]["n"] for e in got_b if e["actor"] == "p"] == list(range(20))
    assert (a.threads | b.threads) == {next(iter(a.threads))}
    assert max(a.overlap, b.overlap) == 1
    assert thread_name(next(iter(a.threads))) == "verided-evbus-d"
    assert threading.get_native_id() not in a.threads


class Unprintable(Exception):
    def __str__(self):
        raise RuntimeError("no text")


@pytest.mark.parametrize("failure", [ValueError("boom"), Unprintable(), KeyboardInterrupt()])
def test_a_raising_handler_gets_every_later_event(bus, failure):
    failing, healthy = Recorder(fail=failure), Recorder()
    bus.subscribe("t", failing)
    bus.subscribe("t", healthy)
    for n in range(5):
        bus.publish(DomainEvent("e", "t", "a", {"n": n}))  # the publisher never sees the failure
    assert [e["payload"]["n"] for e in failing.wait_for(5)] == list(range(5))
    assert [e["payload"]["n"] for e in healthy.wait_for(5)] == list(range(5))


def nats_reachable():
    import socket
    host, port = NATS_URL.rsplit("//", 1)[1].rsplit(":", 1)
    try:
        socket.create_connection((host, int(port)), timeout=1).close()
        return True
    except OSError:
        return False


@pytest.mark.skipif(not nats_reachable(), reason="no NATS server")
def test_nats_and_in_memory_deliveries_share_the_dispatch_thread(bus):
    handler = Recorder()
    nats = NatsEventBus(NATS_URL, allow_plaintext=True)
    topic = f"verided.events.pytest.delegate.{uuid.uuid4().hex[:8]}"
    try:
        nats.subscribe(topic, handler)
        bus.subscribe(topic, handler)
        nats.publish(DomainEvent("from.nats", topic, "a", {"k": 1}))
        bus.publish(DomainEvent("from.memory", topic, "a", {"k": 2}))
        got = handler.wait_for(2, timeout=20)
    finally:
        nats.shutdown(0)
    assert sorted(e["event_type"] for e in got) == ["from.memory", "from.nats"]
    assert all(list(e) == KEYS for e in got)
    assert len(handler.threads) == 1 and thread_name(next(iter(handler.threads))) == "verided-evbus-d"
