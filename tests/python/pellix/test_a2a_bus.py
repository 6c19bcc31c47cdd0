"""The in-memory message bus: per-agent FIFO queues, payloads through json, failures."""

import json
import math

import pytest

from verided._verided import InMemoryMessageBus

KEYS = ["id", "from_agent", "to_agent", "timestamp", "payload"]


def test_send_peek_receive_in_order_per_agent():
    bus = InMemoryMessageBus()
    assert (bus.peek("b"), bus.receive("b"), repr(bus)) == (0, [], "InMemoryMessageBus()")
    for n in range(3):
        bus.send("a", "b", {"n": n})
    bus.send(from_agent="a", to_agent="c", payload={"n": 9})
    assert bus.peek("b") == 3 and bus.peek(agent_id="b") == 3
    got = bus.receive("b")
    assert [m["payload"] for m in got] == [{"n": 0}, {"n": 1}, {"n": 2}]
    assert all(list(m) == KEYS for m in got) and all(m["timestamp"].endswith("+00:00") for m in got)
    assert len({m["id"] for m in got}) == 3 and {(m["from_agent"], m["to_agent"]) for m in got} == {("a", "b")}
    assert (bus.peek("b"), bus.receive("b"), bus.peek("c")) == (0, [], 1)
    assert repr(bus) == "InMemoryMessageBus()"


@pytest.mark.parametrize("payload, back", [
    ({"b": 1, "a": (1, 2)}, {"a": [1, 2], "b": 1}),
    ([1, "two", None], [1, "two", None]),
    ("é", "é"),
    (2.5, 2.5),
    (None, None),
    (True, True),
])
def test_payloads_come_back_as_json_reads_them(payload, back):
    bus = InMemoryMessageBus()
    bus.send("", "", payload)
    (message,) = bus.receive("")
    assert message["payload"] == back
    if isinstance(back, dict):
        assert list(message["payload"]) == sorted(back)


@pytest.mark.parametrize("payload, error, text", [
    (float("nan"), ValueError, "the value is NaN or an infinity"),
    ({"x": [math.inf]}, ValueError, "field 'x[0]' is NaN or an infinity"),
    ({1, 2}, TypeError, "the value is of Python type 'set'"),
    ({"k": 1, 2: "x"}, TypeError, "the value: dict keys must be strings"),
])
def test_refused_payloads_queue_nothing(payload, error, text):
    bus = InMemoryMessageBus()
    with pytest.raises(error) as raised:
        bus.send("a", "b", payload)
    assert str(raised.value).startswith(text) and bus.peek("b") == 0


def test_constructor_takes_no_arguments():
    with pytest.raises(TypeError):
        InMemoryMessageBus(1)
