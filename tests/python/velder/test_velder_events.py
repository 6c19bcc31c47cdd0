"""The application's EventBus object: its representation counts the running listeners,
a listener whose callback fails (or is no callable at all) stays subscribed, and one that
falls behind the ring is told how many events it lost."""

import threading
import time

from verided._verided import EventBus, Velder, VelderConfig


class Collector:
    def __init__(self, n):
        self.events, self.done, self.n = [], threading.Event(), n

    def __call__(self, event):
        self.events.append(event)
        if len(self.events) >= self.n:
            self.done.set()


def test_repr_counts_listeners_and_doc():
    app = Velder()
    bus = app.event_bus()
    assert repr(bus) == "EventBus(subscribers=0)"
    bus.subscribe(print)
    assert repr(bus) == "EventBus(subscribers=1)"
    app.on("handler_called", print)
    bus.on("x", print)
    # Every holder of the bus sees every receiver, whoever subscribed it.
    assert repr(app.event_bus()) == "EventBus(subscribers=3)"
    assert EventBus.__doc__.startswith("Pub/sub event bus for the Velder platform.")
    assert "Velder.event_bus()" in EventBus.__doc__


def test_failing_listeners_stay_subscribed():
    app = Velder()
    bus = app.event_bus()
    bus.subscribe(42)
    bus.on("tick", lambda event: 1 / 0)
    after = Collector(5)
    bus.on("tick", after)
    for n in range(5):
        bus.publish("tick", {"n": n})
    assert after.done.wait(10)
    assert [e["payload"]["n"] for e in after.events] == list(range(5))
    assert repr(bus) == "EventBus(subscribers=3)"


def test_a_subscriber_that_falls_behind_is_told_by_count():
    # A ring of 4 events; the callback holds up on the first while 39 more are published.
    app = Velder(VelderConfig(event_bus_capacity=4))
    bus = app.event_bus()
    gate, entered, got = threading.Event(), threading.Event(), []

    def slow(event):
        if not entered.is_set():
            entered.set()
            gate.wait(30)
        got.append(event["payload"]["n"])

    bus.on("tick", slow)
    bus.publish("tick", {"n": 0})
    assert entered.wait(10)
    for n in range(1, 40):
        bus.publish("tick", {"n": n})
    gate.set()
    deadline = time.monotonic() + 30
    while len(got) - 1 + bus.lost_events() < 39 and time.monotonic() < deadline:
        time.sleep(0.01)
    # Every event is delivered or counted as lost; the lost ones are the oldest.
    lost = bus.lost_events()
    assert lost > 0 and len(got) - 1 + lost == 39
    assert got == [0] + list(range(40 - (len(got) - 1), 40))
    assert "loses the oldest events" in EventBus.__doc__ and "lost_events()" in EventBus.__doc__
