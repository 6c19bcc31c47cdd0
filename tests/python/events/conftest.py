import pytest

from verided import _verided

from event_support import Collector


@pytest.fixture
def collector():
    return Collector()


@pytest.fixture
def bus():
    b = _verided.InMemoryEventBus()
    yield b
    b.shutdown()
