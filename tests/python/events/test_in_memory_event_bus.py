import os
import subprocess
import sys
import textwrap
import threading
import time
import uuid

import pytest

from verided._verided import DomainEvent, EventBridge, InMemoryEventBus

EVENT_KEYS = ["id", "event_type", "topic", "actor", "schema_version", "correlation_id", "causation_id",
              "timestamp", "payload", "metadata"]


def settle(seconds=0.2):
    time.sleep(seconds)


def test_delivery_carries_the_event_dict(bus, collector):
    bus.subscribe("orders", collector)
    cause = DomainEvent("c", "c", "a")
    event = DomainEvent("order.created", "orders", "api", {"id": 1}).with_metadata("env", "prod") \
        .with_causation(cause.id)
    bus.publish(event)
    (got,) = collector.wait_for(1)
    assert list(got) == EVENT_KEYS
    assert got == {"id": event.id, "event_type": "order.created", "topic": "orders", "actor": "api",
                   "schema_version": 1, "correlation_id": event.id, "causation_id": cause.id,
                   "timestamp": event.timestamp, "payload": {"id": 1}, "metadata": {"env": "prod"}}


@pytest.mark.parametrize("topic, delivered", [("orders", True), ("orders.eu", False), ("Orders", False),
                                              ("order", False), ("", False)])
def test_topics_match_exactly(bus, collector, topic, delivered):
    bus.subscribe("orders", collector)
    bus.publish(DomainEvent("t", topic, "a"))
    bus.publish(DomainEvent("marker", "orders", "a"))
    events = collector.wait_for(2 if delivered else 1)
    settle(0.1)
    assert sorted(e["event_type"] for e in collector.events) == (["marker", "t"] if delivered else ["marker"])


def test_tenant_topics_keep_tenants_apart(bus):
    acme, globex = [], []
    bus.subscribe(DomainEvent.tenant_topic("acme", "order.created"), acme.append)
    bus.subscribe(DomainEvent.tenant_topic("a:b", "order.created"), globex.append)
    bus.publish(DomainEvent("order.created", DomainEvent.tenant_topic("acme", "order.created"), "api"))
    settle()
    assert len(acme) == 1 and globex == []


def test_subscription_bookkeeping(bus, collector):
    assert bus.subscription_count() == 0 and len(bus) == 0
    assert repr(bus) == "InMemoryEventBus(subscriptions=0, shutdown=false)"
    first = bus.subscribe("orders", collector)
    second = bus.subscribe(topic="orders", callback=collector)
    assert first != second and str(uuid.UUID(first)) == first
    assert bus.subscription_count() == len(bus) == 2
    assert repr(bus) == "InMemoryEventBus(subscriptions=2, shutdown=false)"
    event = DomainEvent("t", "orders", "a")
    bus.publish(event)
    bus.publish(event)  # the same object twice: two equal copies
    got = collector.wait_for(4)
    assert {e["id"] for e in got} == {event.id}
    bus.unsubscribe(first.upper())
    assert len(bus) == 1
    bus.unsubscribe(subscription_id=second)
    assert bus.subscription_count() == 0
    with pytest.raises(RuntimeError, match=f"^subscription not found: {first}$"):
        bus.unsubscribe(first)


@pytest.mark.parametrize("call, exc, match", [
    (lambda b: b.unsubscribe("abc"), ValueError, "^invalid UUID: "),
    (lambda b: b.unsubscribe(str(uuid.uuid4())), RuntimeError, "^subscription not found: "),
    (lambda b: b.unsubscribe(5), TypeError, "str"),
    (lambda b: b.subscribe(5, print), TypeError, "str"),
    (lambda b: b.publish({"topic": "x"}), TypeError, "DomainEvent"),
    (lambda b: EventBridge(object()), TypeError, "InMemoryEventBus"),
    (lambda b: EventBridge(DomainEvent("a", "b", "c")), TypeError, "InMemoryEventBus"),
    (lambda b: EventBridge(b).route_execution_event([("type", "NodeStarted")]), TypeError, "dict"),
    (lambda b: EventBridge(b).route_execution_event(None), TypeError, "^'None' is not an instance of 'dict'"),
])
def test_argument_errors(bus, call, exc, match):
    with pytest.raises(exc, match=match):
        call(bus)


def test_shutdown_is_final(bus, collector):
    sid = bus.subscribe("orders", collector)
    bridge = EventBridge(bus)
    bus.shutdown()
    assert bus.is_shutdown() and len(bus) == 0
    assert repr(bus) == "InMemoryEventBus(subscriptions=0, shutdown=true)"
    assert repr(bridge) == "EventBridge { bus_subscriptions: 0 }"
    for call in (lambda: bus.publish(DomainEvent("t", "orders", "a")),
                 lambda: bus.subscribe("orders", collector),
                 lambda: bridge.route_execution_event({"type": "NodeStarted", "node_id": "n", "type_name": "T"})):
        with pytest.raises(RuntimeError, match="^bus shutdown$"):
            call()
    with pytest.raises(RuntimeError, match="^subscription not found: "):
        bus.unsubscribe(sid)
    bus.shutdown()
    assert len(bus) == 0


ROUTES = [
    ({"type": "WorkflowStarted", "run_id": "r1", "node_count": 5}, "workflow.started",
     {"run_id": "r1", "node_count": 5}),
    ({"type": "NodeStarted", "node_id": "n", "type_name": "NoOpNode", "extra": object()}, "node.started",
     {"node_id": "n", "type_name": "NoOpNode"}),
    ({"type": "NodeCompleted", "node_id": "step1", "type_name": "NoOpNode", "duration_ms": 12}, "node.completed",
     {"duration_ms": 12, "node_id": "step1", "type_name": "NoOpNode"}),
    ({"type": "NodeFailed", "node_id": "n", "type_name": "T", "error": "boom"}, "node.failed",
     {"error": "boom", "node_id": "n", "type_name": "T"}),
    # Far beyond what a nanosecond clock holds, the count still passes unchanged.
    ({"type": "WorkflowCompleted", "run_id": "r1", "duration_ms": 2 ** 62 + 1, "nodes_executed": 3},
     "workflow.completed", {"duration_ms": 2 ** 62 + 1, "nodes_executed": 3, "run_id": "r1"}),
]


def test_bridge_routes_each_kind(bus, collector):
    bridge = EventBridge(bus)
    for _, name, _ in ROUTES:
        bus.subscribe(name, collector)
    assert repr(bridge) == f"EventBridge {{ bus_subscriptions: {len(ROUTES)} }}"

    class Dict(dict):
        pass

    for event_dict, _, _ in ROUTES:
        bridge.route_execution_event(Dict(event_dict))
    got = {e["event_type"]: e for e in collector.wait_for(len(ROUTES))}
    for _, name, payload in ROUTES:
        e = got[name]
        assert (e["topic"], e["actor"], e["payload"]) == (name, "verided-runtime", payload)
        assert e["correlation_id"] == e["id"] and e["causation_id"] is None and e["metadata"] == {}


@pytest.mark.parametrize("event_dict, exc, message", [
    ({}, ValueError, "event dict must have a 'type' key"),
    ({"run_id": "r1"}, ValueError, "event dict must have a 'type' key"),
    ({"type": "Bogus"}, ValueError, 'unknown execution event type: "Bogus"'),
    ({"type": 'say "hi"'}, ValueError, 'unknown execution event type: "say \\"hi\\""'),
    ({"type": "WorkflowStarted", "run_id": "r1"}, ValueError, 'missing required key: "node_count"'),
    ({"type": "NodeCompleted", "node_id": "a", "duration_ms": 1}, ValueError, 'missing required key: "type_name"'),
    ({"type": 1}, TypeError, None),
    ({"type": "NodeStarted", "node_id": 1, "type_name": "T"}, TypeError, None),
    ({"type": "WorkflowStarted", "run_id": "r", "node_count": "5"}, TypeError, None),
    ({"type": "WorkflowStarted", "run_id": "r", "node_count": -1}, OverflowError, None),
])
def test_bridge_refuses_bad_dicts(bus, collector, event_dict, exc, message):
    bus.subscribe("workflow.started", collector)
    with pytest.raises(exc) as info:
        EventBridge(bus).route_execution_event(event_dict)
    if message is not None:
        assert str(info.value) == message
    settle(0.1)
    assert collector.events == []


def test_bridge_keeps_the_bus_alive(collector):
    bus = InMemoryEventBus()
    bus.subscribe("node.started", collector)
    bridge = EventBridge(bus)
    del bus
    bridge.route_execution_event({"type": "NodeStarted", "node_id": "n", "type_name": "T"})
    assert collector.wait_for(1)[0]["event_type"] == "node.started"


# ---- callback delivery ----

def test_callbacks_run_one_at_a_time_on_the_dispatch_thread(bus):
    names, active, overlaps = [], [0], [0]
    lock = threading.Lock()
    done = threading.Event()

    def cb(event):
        with lock:
            active[0] += 1
            overlaps[0] = max(overlaps[0], active[0])
        with open(f"/proc/self/task/{threading.get_native_id()}/comm") as f:
            names.append(f.read().strip())
        time.sleep(0.002)
        with lock:
            active[0] -= 1
        if len(names) == 40:
            done.set()

    for i in range(4):
        bus.subscribe("t", cb)
    other = InMemoryEventBus()
    other.subscribe("t", cb)
    threads = [threading.Thread(target=lambda b=b: [b.publish(DomainEvent("e", "t", "a")) for _ in range(8)])
               for b in (bus, other)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert done.wait(10)
    assert overlaps[0] == 1
    assert set(names) == {"verided-evbus-d"}
    other.shutdown()


def test_failing_and_odd_callbacks_do_not_stop_delivery(bus, collector):
    calls = []

    def failing(event):
        calls.append(event["payload"]["n"])
        raise ValueError("boom")

    ran = []

    async def coroutine_callback(event):
        ran.append(event)

    bus.subscribe("t", failing)
    bus.subscribe("t", "not callable")
    bus.subscribe("t", coroutine_callback)
    bus.subscribe("t", collector)
    with pytest.warns(RuntimeWarning, match="never awaited"):
        for n in range(3):
            bus.publish(DomainEvent("e", "t", "a", {"n": n}))
        collector.wait_for(3)
        settle()
        import gc
        gc.collect()
    assert sorted(calls) == [0, 1, 2]
    assert ran == []


def test_callback_may_publish_and_subscribe_on_its_own_bus(bus, collector):
    def relay(event):
        if event["event_type"] == "first":
            bus.subscribe("late", collector)
            bus.publish(DomainEvent("second", "t", "relay"))
            bus.publish(DomainEvent("late", "late", "relay"))
            collector(event)
        else:
            collector(event)

    bus.subscribe("t", relay)
    bus.publish(DomainEvent("first", "t", "a"))
    got = collector.wait_for(3)
    assert [e["event_type"] for e in got][0] == "first"
    assert sorted(e["event_type"] for e in got) == ["first", "late", "second"]


def test_queued_events_outlive_their_subscription(bus, collector):
    gate = threading.Event()
    entered = threading.Event()

    def blocker(event):
        entered.set()
        gate.wait(10)

    bus.subscribe("block", blocker)
    sid = bus.subscribe("t", collector)
    bus.publish(DomainEvent("b", "block", "a"))
    assert entered.wait(5)
    bus.publish(DomainEvent("e", "t", "a"))
    bus.publish(DomainEvent("e", "t", "a"))
    settle()
    bus.unsubscribe(sid)
    bus.shutdown()
    gate.set()
    assert len(collector.wait_for(2)) == 2


def run_script(body, env_extra=None, timeout=60):
    env = dict(os.environ)
    env.pop("VERIDED_EVENTBUS_CHANNEL_CAPACITY", None)
    env.update(env_extra or {})
    return subprocess.run([sys.executable, "-c", textwrap.dedent(body)], capture_output=True, text=True,
                          timeout=timeout, env=env)


SHED_SCRIPT = """
    import threading, time
    from verided._verided import DomainEvent, InMemoryEventBus
    bus = InMemoryEventBus()
    gate, entered, got = threading.Event(), threading.Event(), []
    def cb(event):
        if event["event_type"] == "block":
            entered.set()
            gate.wait(30)
        got.append(event)
    bus.subscribe("t", cb)
    bus.publish(DomainEvent("block", "t", "a"))
    assert entered.wait(10)
    refused = 0
    for _ in range({count}):
        try:
            bus.publish(DomainEvent("e", "t", "a"))
        except RuntimeError as e:
            assert "1 subscription(s) of topic \\"t\\" did not receive event" in str(e), str(e)
            refused += 1
    time.sleep(1.0)
    gate.set()
    deadline = time.time() + 10
    while time.time() < deadline and len(got) < {expected}:
        time.sleep(0.01)
    time.sleep(0.3)
    print(len(got) - 1, refused)
"""


@pytest.mark.parametrize("setting, capacity", [(None, 1024), ("0", 1024), ("abc", 1024), ("-5", 1024),
                                               ("+3", 3), ("7", 7)])
def test_full_queue_drops_the_newest_and_the_publish_says_so(setting, capacity):
    env = {} if setting is None else {"VERIDED_EVENTBUS_CHANNEL_CAPACITY": setting}
    count = capacity + 40
    out = run_script(SHED_SCRIPT.format(count=count, expected=capacity + 1), env)
    assert out.returncode == 0, out.stderr
    delivered, refused = map(int, out.stdout.split())
    # Every event is either delivered or refused to its publisher: none is shed in silence.
    assert (delivered, refused) == (capacity, 40)


def test_interpreter_exit_runs_queued_callbacks_and_stops_the_thread():
    out = run_script("""
        import time
        from verided._verided import DomainEvent, InMemoryEventBus
        bus = InMemoryEventBus()
        def slow(event):
            time.sleep(0.05)
            print("got", event["payload"]["n"], flush=True)
        bus.subscribe("t", slow)
        for n in range(5):
            bus.publish(DomainEvent("e", "t", "a", {"n": n}))
        time.sleep(0.05)
    """)
    assert out.returncode == 0, out.stderr
    assert sorted(out.stdout.split("\n")[:-1]) == [f"got {n}" for n in range(5)]


def test_interpreter_exit_while_publishing_from_other_threads():
    out = run_script("""
        import threading
        from verided._verided import DomainEvent, InMemoryEventBus
        bus = InMemoryEventBus()
        bus.subscribe("t", lambda event: None)
        def spam():
            while True:
                bus.publish(DomainEvent("e", "t", "a"))
        for _ in range(3):
            threading.Thread(target=spam, daemon=True).start()
        import time; time.sleep(0.2)
        print("bye")
    """)
    assert out.returncode == 0, out.stderr
    assert out.stdout == "bye\n"


def test_one_bus_shared_by_many_threads(bus):
    counts = {}
    lock = threading.Lock()

    def count(event):
        with lock:
            counts[event["topic"]] = counts.get(event["topic"], 0) + 1

    def worker(n):
        topic = f"t{n}"
        sid = bus.subscribe(topic, count)
        for _ in range(50):
            bus.publish(DomainEvent("e", topic, "a"))
        deadline = time.time() + 10
        while time.time() < deadline:
            with lock:
                if counts.get(topic) == 50:
                    break
            time.sleep(0.005)
        bus.unsubscribe(sid)

    threads = [threading.Thread(target=worker, args=(n,)) for n in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert counts == {f"t{n}": 50 for n in range(8)}
    assert len(bus) == 0


ROADS_SCRIPT = """
    import threading, time
    from verided._verided import DomainEvent, EventBridge, InMemoryEventBus
    bus = InMemoryEventBus()
    bridge = EventBridge(bus)
    gate, entered, got = threading.Event(), threading.Event(), []
    def cb(event):
        if not entered.is_set():
            entered.set()
            gate.wait(30)
        got.append(event)
    bus.subscribe("node.started", cb)
    send = {send}
    send(0)
    assert entered.wait(10)
    refused = 0
    for i in range(1, 21):
        try:
            send(i)
        except RuntimeError as e:
            assert 'subscription(s) of topic "node.started" did not receive event' in str(e), str(e)
            refused += 1
    gate.set()
    deadline = time.time() + 10
    while time.time() < deadline and len(got) < 1 + 20 - refused:
        time.sleep(0.01)
    print(len(got) - 1, refused)
"""
ROADS = {
    "publish": "lambda i: bus.publish(DomainEvent('node.started', 'node.started', 'a', {'i': i}))",
    "route_execution_event": "lambda i: bridge.route_execution_event("
                             "{'type': 'NodeStarted', 'node_id': f'n{i}', 'type_name': 'T'})",
}


@pytest.mark.parametrize("road", sorted(ROADS))
def test_every_road_onto_the_bus_says_which_events_were_shed(road):
    # 20 events behind a callback that blocks, with room for 2: each is delivered or refused.
    out = run_script(ROADS_SCRIPT.format(send=ROADS[road]), {"VERIDED_EVENTBUS_CHANNEL_CAPACITY": "2"})
    assert out.returncode == 0, out.stderr
    delivered, refused = map(int, out.stdout.split())
    assert (delivered, refused) == (2, 18)
