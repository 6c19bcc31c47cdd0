import threading

import pytest

from verided import _verided


class Collector:
    """A subscriber callback that records every event dict it receives."""

    def __init__(self):
        self.events = []
        self._cond = threading.Condition()

    def __call__(self, event):
        with self._cond:
            self.events.append(event)
            self._cond.notify_all()

    def wait_for(self, count, timeout=5.0):
        with self._cond:
            assert self._cond.wait_for(lambda: len(self.events) >= count, timeout), (
                f"expected {count} deliveries, got {len(self.events)}")
        return self.events


@pytest.fixture
def collector():
    return Collector()


@pytest.fixture
def bus():
    b = _verided.InMemoryEventBus()
    yield b
    b.shutdown()
