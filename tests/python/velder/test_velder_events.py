"""The application's EventBus object: its representation counts the running listeners,
and a listener whose callback fails (or is no callable at all) stays subscribed."""

import threading

from verided._verided import EventBus, Velder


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
