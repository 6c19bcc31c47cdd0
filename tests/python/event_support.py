"""A subscriber callback for the event-bus tests of every back end."""

import threading


class Collector:
    """Records every event dict it receives; `wait_for` blocks until enough arrived."""

    def __init__(self):
        self.events = []
        self._cond = threading.Condition()

    def __call__(self, event):
        with self._cond:
            self.events.append(event)
            self._cond.notify_all()

    def wait_for(self, count, timeout=10.0):
        with self._cond:
            assert self._cond.wait_for(lambda: len(self.events) >= count, timeout), (
                f"expected {count} deliveries, got {len(self.events)}")
            return list(self.events)
