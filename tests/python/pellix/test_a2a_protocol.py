"""A2AProtocol messaging over a shared registry and bus: FIFO, shared queues, refusals."""

import gc
import os
import re
import threading
import time

import pytest

from verided._verided import A2AProtocol, AgentCard, AgentRegistry, InMemoryMessageBus

KEYS = ["id", "from_agent", "to_agent", "timestamp", "payload"]


def make():
    bus = InMemoryMessageBus()
    return A2AProtocol(AgentRegistry(), bus), bus


def test_send_and_receive_one_message():
    proto, _ = make()
    assert proto.receive_message("b") is None and repr(proto) == "A2AProtocol(...)"
    proto.send_message("a", "b", "hi")
    assert proto.receive_message("a") is None
    msg = proto.receive_message(agent_id="b")
    assert list(msg) == KEYS and (msg["from_agent"], msg["to_agent"], msg["payload"]) == ("a", "b", {"content": "hi"})
    assert re.fullmatch(r"[0-9a-f-]{36}", msg["id"]) and msg["timestamp"].endswith("+00:00")
    assert proto.receive_message("b") is None


def test_messages_come_one_per_call_in_order_and_keep_their_identity():
    proto, bus = make()
    for text in ["1", "2", "3"]:
        proto.send_message("a", "b", text)
    first = proto.receive_message("b")
    assert bus.peek("b") == 2
    rest = bus.receive("b")
    assert [first["payload"]["content"]] + [m["payload"]["content"] for m in rest] == ["1", "2", "3"]
    assert len({first["id"], *(m["id"] for m in rest)}) == 3


@pytest.mark.parametrize("sender, receiver", [("a", "nobody-knows"), ("", ""), ("same", "same")])
def test_any_ids_are_accepted(sender, receiver):
    proto, bus = make()
    proto.send_message(sender, receiver, "x")
    assert bus.peek(receiver) == 1 and bus.peek(receiver.upper() + "?") == 0


def test_objects_share_registry_and_queues():
    registry, bus = AgentRegistry(), InMemoryMessageBus()
    one, two = A2AProtocol(registry=registry, bus=bus), A2AProtocol(registry, bus)
    bus.send("x", "b", {"k": 1})
    one.send_message("a", "b", "via protocol")
    assert two.receive_message("b")["payload"] == {"k": 1}
    assert bus.receive("b")[0]["payload"] == {"content": "via protocol"}
    card = AgentCard("n", "d")
    registry.register(card)
    del registry
    assert one.receive_message("Agent") is None


def test_concurrent_senders_never_overtake_waiting_messages():
    proto, bus = make()
    for n in range(50):
        proto.send_message("a", "b", f"early-{n}")
    stop = threading.Event()

    def late_sender():
        n = 0
        while not stop.is_set():
            bus.send("c", "b", {"late": n})
            n += 1

    sender = threading.Thread(target=late_sender)
    sender.start()
    try:
        early = [proto.receive_message("b")["payload"] for _ in range(50)]
    finally:
        stop.set()
        sender.join()
    assert early == [{"content": f"early-{n}"} for n in range(50)]


def test_constructor_refuses_wrong_arguments():
    registry, bus = AgentRegistry(), InMemoryMessageBus()
    for args in [(bus, registry), ("r", bus)]:
        with pytest.raises(TypeError) as raised:
            A2AProtocol(*args)
        assert "registry" in str(raised.value) + "".join(getattr(raised.value, "__notes__", []))
    with pytest.raises(TypeError) as raised:
        A2AProtocol(registry, registry)
    assert "bus" in str(raised.value) + "".join(getattr(raised.value, "__notes__", []))
    with pytest.raises(TypeError):
        make()[0].send_message("a", "b", 1)


def test_discovery_and_registration_share_the_registry():
    registry, bus = AgentRegistry(), InMemoryMessageBus()
    proto = A2AProtocol(registry, bus)
    assert proto.discover("x") == [] and proto.discover_agents(capability="x") == []
    card = AgentCard("w", "d").with_capability("x")
    assert proto.register_agent(card) is None
    proto.register_agent(card=card.with_capability("y"))
    mine = AgentCard("m", "d").with_capability("")
    registry.register(mine)
    assert [c.id for c in registry.discover("x")] == [card.id]
    assert [c.capabilities for c in proto.discover("x")] == [["x", "y"]]
    assert [c.id for c in proto.discover_agents("")] == [mine.id]
    with pytest.raises(TypeError):
        proto.register_agent("card")


def test_delegate_sends_the_task_unwrapped_to_one_agent():
    registry, bus = AgentRegistry(), InMemoryMessageBus()
    proto = A2AProtocol(registry, bus)
    with pytest.raises(RuntimeError) as raised:
        proto.delegate("x", {}, "a")
    assert str(raised.value) == "delegate failed: tool not found: no agent with capability: x"
    with pytest.raises(TypeError):
        proto.delegate("x", {1, 2}, "a")
    worker = AgentCard("w", "d").with_capability("compute")
    registry.register(worker)
    sent = proto.delegate(capability="compute", task="plain text", from_agent="boss")
    assert (sent["to_agent"], sent["from_agent"], sent["payload"]) == (worker.id, "boss", "plain text")
    assert [m["id"] for m in bus.receive(worker.id)] == [sent["id"]]


def test_discover_and_delegate_reaches_every_matching_agent_once():
    registry, bus = AgentRegistry(), InMemoryMessageBus()
    proto = A2AProtocol(registry, bus)
    assert proto.discover_and_delegate("a", "compute", "hi") == 0
    workers = [AgentCard(f"w{n}", "d").with_capability("compute") for n in range(2)]
    workers.append(AgentCard("w2", "d").with_capability("compute").with_capability("compute"))
    for worker in workers:
        registry.register(worker)
    assert proto.discover_and_delegate(from_agent="boss", capability="compute", content="go") == 3
    got = [bus.receive(w.id) for w in workers]
    assert all(len(q) == 1 and q[0]["payload"] == {"content": "go"} and q[0]["from_agent"] == "boss" for q in got)
    assert len({q[0]["id"] for q in got}) == 3


def _native_threads():
    return len(os.listdir("/proc/self/task")) - threading.active_count()


def test_released_buses_and_protocols_leave_no_thread():
    def build_and_use():
        registry, bus = AgentRegistry(), InMemoryMessageBus()
        proto = A2AProtocol(registry, bus)
        proto.send_message("a", "b", "x")
        assert proto.receive_message("b") is not None and bus.peek("b") == 0

    build_and_use()  # whatever the process keeps for good starts here
    gc.collect()
    time.sleep(0.2)
    before = _native_threads()
    for _ in range(3):
        build_and_use()
    gc.collect()
    deadline = time.monotonic() + 60  # only a hang reaches this limit
    while _native_threads() > before and time.monotonic() < deadline:
        time.sleep(0.02)
    assert _native_threads() <= before
